/*
 * Declares the command line to CLI11, parses it and hands back either the filled options or an
 * exit code. Most values are bound straight to the options, so their defaults there also show in
 * the help. The ones that are optional or narrower than an int go through local variables and are
 * copied over once parsing has succeeded.
 */
#include "app/options.h"

#include <CLI/CLI.hpp>
#include <string>

namespace lumo_sim {

ParsedOptions parse_options(int argc, const char* const* argv, std::ostream& out,
                            std::ostream& err) {
    CLI::App app{
        "lumo_sim: the simulated robot vacuum and its room. Serves a LUMO controller on "
        "127.0.0.1 (one JSON object per line), runs the world in real time and shows it in a web "
        "view.",
        "lumo_sim"};
    Options options;
    std::string map;
    std::string trace;
    // Ports are parsed as int so that the range check sees the number as typed; the cast to 16
    // bits below then cannot lose anything.
    int port = options.port;
    int http_port = options.http_port;
    double duration = 0.0;

    app.add_option("--map", map, "Room map file (default: the built-in living room)")
        ->check(CLI::ExistingFile);
    app.add_option("--seed", options.seed, "Seed for the speed noise")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--noise", options.noise, "Relative spread of speeds and turn rate, 0..0.5")
        ->check(CLI::Range(0.0, 0.5))
        ->capture_default_str();
    app.add_option("--port", port, "TCP port on 127.0.0.1 (0: any free port)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--http-port", http_port,
                   "The web view's TCP port on 127.0.0.1 (0: any free port)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_flag("--headless", options.headless,
                 "Run without the web view (state changes are printed either way)");
    app.add_flag("--autostart", options.autostart,
                 "Press POWER ON once a controller has connected");
    app.add_option("--duration", duration,
                   "Press POWER OFF after this many seconds, print a JSON summary and exit")
        ->check(CLI::Range(0.001, 1e6));
    app.add_option("--trace", trace,
                   "Write every wire line and the robot's pose (10/s) to FILE as JSON lines");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 throws for --help as well as for errors; exit() prints the fitting text and gives
        // the status, 0 for help.
        return {std::nullopt, app.exit(e, out, err)};
    }
    options.port = static_cast<std::uint16_t>(port);
    options.http_port = static_cast<std::uint16_t>(http_port);
    if (!map.empty()) options.map = map;
    if (!trace.empty()) options.trace = trace;
    // Asks whether the option was given, since the local starts at 0.0 and cannot say so itself.
    if (app.count("--duration") > 0) options.duration_s = duration;
    return {options, 0};
}

}  // namespace lumo_sim
