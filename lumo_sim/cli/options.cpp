/*
 * Builds the simulator's command line and turns it into Options. The add_ functions register the
 * options with CLI11, which during the parse writes some values straight into Options and the rest
 * into OptionTexts. Once the parse has succeeded, take_texts moves the latter into Options and
 * makes the checks that need a value interpreted or two options compared. Refusals from either
 * stage end alike, as one line on the error stream and an exit code with no Options.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "catalog/map_source.h"
#include "catalog/shipped_maps.h"
#include "cli/command_line.h"
#include "host/clock_speed.h"

namespace lumo_sim {

namespace {

// "X,Y,HEADING" in cm, cm and degrees, or "random"; an empty answer is the error message.
std::string read_start(const std::string& text, StartChoice& start) {
    // The pose fields keep their zeros here; kind alone says that they do not count.
    if (text == "random") {
        start.kind = StartChoice::Kind::Random;
        return {};
    }
    std::istringstream in(text);
    char comma1 = 0;
    char comma2 = 0;
    // The pose is read into a local, so a refused text leaves `start` as it was.
    StartChoice pose{StartChoice::Kind::Pose};
    // "120,80,90" fills x 120, y 80 and heading 90. "120;80;90" also reads as number, character,
    // number, so the separators are compared afterwards. Blanks around the parts pass, since >>
    // skips them, but std::ws stops at any other character left over, which refuses "120,80,90x".
    if (in >> pose.x_cm >> comma1 >> pose.y_cm >> comma2 >> pose.heading_deg && comma1 == ',' &&
        comma2 == ',' && (in >> std::ws).eof() && std::isfinite(pose.x_cm) &&
        std::isfinite(pose.y_cm) && std::isfinite(pose.heading_deg)) {
        start = pose;
        return {};
    }
    return "--start takes X,Y,HEADING (cm, cm, degrees; e.g. 120,80,90) or random, not \"" + text +
           "\"";
}

// What the command line gives as text, or as a wider number, before it goes into Options.
struct OptionTexts {
    // Empty stands for an option that was not given, and take_texts then leaves the default in
    // Options alone.
    std::string map;
    std::string start;
    std::string controller;
    // The defaults come from Options, so the help text and a run without the option both show the
    // value declared there.
    int port = Options{}.port;
    int http_port = Options{}.http_port;
    double duration = 0.0;
    std::string trace;
    std::string summary;
    std::string console_log;
    // Must stay one of the words that --clock accepts, and agree with virtual_clock being false by
    // default.
    std::string clock = "real";
};

// The room and the robot in it: the map, where the robot starts, the dust and the sensors.
void add_world_options(CLI::App& app, Options& options, OptionTexts& texts) {
    // The check runs during the parse. An empty string means accepted to CLI11, so "no reason
    // against it" is turned into one. A file that exists but holds a bad map passes here and fails
    // only in load_map.
    app.add_option("--map", texts.map,
                   "A built-in map (" + shipped_map_names_text() +
                       "), a generated home (home-N, N a seed), an occupancy map (FILE.yaml) or a "
                       "map file (default: " +
                       std::string(kDefaultMapName) + ")")
        ->check([](const std::string& name) { return why_not_a_map(name).value_or(""); });
    app.add_option("--start", texts.start,
                   "Where the robot starts: X,Y,HEADING (cm, cm, degrees) or random (a free pose "
                   "drawn from the seed); default the map's R");
    // Goes straight into options, as the number options with a matching field do; the check sees
    // the text before it is converted.
    app.add_option("--dust-density", options.dust_density,
                   "Share of the floor (0 to 1) given dust on an occupancy map (.yaml) or a "
                   "generated home, which carry none of their own; the same on every run")
        ->check(number_from(0.0, 1.0))
        ->capture_default_str();
    app.add_option("--beam", options.beam_deg,
                   "Width of each distance sensor's beam in degrees (0: a single ray)")
        ->check(number_from(0.0, 90.0))
        ->capture_default_str();
    app.add_option("--sensor-noise", options.sensor_noise_cm,
                   "Spread (standard deviation, cm) of seeded noise on the distance readings")
        ->check(number_from(0.0, 50.0))
        ->capture_default_str();
}

// The controller program run beside the simulator.
void add_controller_options(CLI::App& app, Options& options, OptionTexts& texts) {
    // Goes through texts because Options::app is optional, and it must stay none when no
    // controller is asked for.
    app.add_option("--app", texts.controller,
                   "Run this controller program beside the simulator, show its console and end "
                   "it with lumo_sim")
        ->check(CLI::ExistingFile);
    // needs() looks its option up by name at once, so --app has to be registered before this line.
    app.add_option("--app-arg", options.app_args, "An argument for the --app program (repeatable)")
        ->needs("--app");
}

// The run: its seed and noise, its ports, how it starts and ends, its priority and its clock.
void add_run_options(CLI::App& app, Options& options, OptionTexts& texts) {
    // With the largest 64-bit number as the upper bound, no value can exceed it;
    // 18446744073709551616 is refused because from_chars reports an overflow.
    app.add_option("--seed", options.seed, "Seed for the speed and sensor noise and a random start")
        ->check(whole_number(0, std::numeric_limits<std::uint64_t>::max()))
        ->capture_default_str();
    app.add_option("--noise", options.noise, "Relative spread of speeds and turn rate, 0..0.5")
        ->check(number_from(0.0, 0.5))
        ->capture_default_str();
    app.add_option("--port", texts.port, "TCP port on 127.0.0.1 (0: any free port)")
        ->check(whole_number(0, 65535))
        ->capture_default_str();
    app.add_option("--http-port", texts.http_port,
                   "The web view's TCP port on 127.0.0.1 (0: any free port)")
        ->check(whole_number(0, 65535))
        ->capture_default_str();
    app.add_flag("--headless", options.headless,
                 "Run without the web view (state changes are printed either way)");
    app.add_flag("--autostart", options.autostart,
                 "Press POWER ON once a controller has connected");
    app.add_flag("--realtime", options.realtime,
                 "Run the simulation loop and the --app program at the lowest round-robin "
                 "real-time priority (needs root or CAP_SYS_NICE); a thread of either that "
                 "computes for 200 ms without waiting ends its program (SIGXCPU)");
    // The limit in the help text and the one in the check come from the same constant, so they
    // cannot drift apart.
    app.add_option("--speed", options.speed,
                   "Run the world and the --app program on a clock this many times faster than "
                   "real time (1 to " +
                       std::to_string(clock_speed::kMaxSpeed) +
                       "): both sleep, wait and time out on it, so that a minute of cleaning "
                       "takes a minute / SPEED; needs libfaketime and a dynamically linked "
                       "controller")
        ->check(whole_number(1, clock_speed::kMaxSpeed))
        ->capture_default_str();
    // excludes() finds options by name as needs() does, so --speed and --realtime must already be
    // registered above.
    app.add_option("--clock", texts.clock,
                   "real: the run and the --app program live on the host's clock (sped up by "
                   "--speed); virtual: on lumo_sim's alone, which moves only while every thread of "
                   "the program waits, so that a seed gives the same run on any machine under any "
                   "load, as fast as the two programs compute (reactions are then not measured)")
        ->check(CLI::IsMember({"real", "virtual"}))
        ->excludes("--speed")
        ->excludes("--realtime")
        ->capture_default_str();
    // The lower bound refuses a duration of zero; a run without a set end is had by leaving the
    // option out.
    app.add_option("--duration", texts.duration,
                   "Press POWER OFF after this many seconds, print the summary and exit")
        ->check(number_from(0.001, 1e6));
}

// What the run writes besides the console: its trace, its summary and the controller's console.
void add_output_options(CLI::App& app, OptionTexts& texts) {
    app.add_option("--trace", texts.trace,
                   "Record the run to FILE as JSON lines (every wire and console line, the robot's "
                   "pose 10 times a second, each change of state), to replay with lumo_sim replay");
    // "-" is stored as a path like any other, so whoever reads Options::summary has to tell it
    // from a file name.
    app.add_option("--summary", texts.summary,
                   "Write the run's whole summary as JSON to FILE (-: standard output); the "
                   "console gets it in short. Default: a file in the temporary folder, named "
                   "at the end");
    // Relies on --app as well, so add_controller_options must run before this function.
    app.add_option("--console-log", texts.console_log,
                   "Also write the --app program's console to FILE, stamped like lumo_sim's")
        ->needs("--app");
}

// Puts what the parsed line gave as text into `options`; an empty answer, or why it cannot.
std::string take_texts(const CLI::App& app, const OptionTexts& texts, Options& options) {
    // The casts lose nothing only because the options' checks hold both ports to 0 to 65535; 65536
    // would wrap to 0, which asks for any free port.
    options.port = static_cast<std::uint16_t>(texts.port);
    options.http_port = static_cast<std::uint16_t>(texts.http_port);
    if (!texts.map.empty()) options.map = texts.map;
    if (!texts.controller.empty()) options.app = texts.controller;
    if (!texts.start.empty()) {
        // `error` lives only within this if, and a start that cannot be read ends the function
        // before the fields below are set.
        if (std::string error = read_start(texts.start, options.start); !error.empty()) {
            return error;
        }
    }
    if (!texts.trace.empty()) options.trace = texts.trace;
    if (!texts.summary.empty()) options.summary = texts.summary;
    if (!texts.console_log.empty()) options.console_log = texts.console_log;
    // A double has no empty state as the texts do, so the option's count tells whether it was
    // given; otherwise duration_s stays none.
    if (app.count("--duration") > 0) options.duration_s = texts.duration;
    options.virtual_clock = texts.clock == "virtual";
    // Checked here because it hangs on the value: needs("--app") on the option would demand a
    // controller for --clock real too.
    if (options.virtual_clock && !options.app) {
        return "--clock virtual: the controller must be the --app program, started on the clock";
    }
    return {};
}

}  // namespace

ParsedOptions parse_options(int argc, const char* const* argv, std::ostream& out,
                            std::ostream& err) {
    // The second string is the app's name, which refuse_usage puts at the start of its line.
    CLI::App app{
        "lumo_sim: the simulated robot vacuum and its room. Serves a LUMO controller on "
        "127.0.0.1 (one JSON object per line), runs the world in real time and shows it in a web "
        "view.",
        "lumo_sim"};
    Options options;
    OptionTexts texts;
    // CLI11 keeps references to the fields of options and texts, so both have to stay in place
    // until the parse is done. The calls' order counts too, since later options name earlier ones.
    add_world_options(app, options, texts);
    add_controller_options(app, options, texts);
    add_run_options(app, options, texts);
    add_output_options(app, texts);
    app.footer(
        "lumo_sim sweep --help: many headless runs side by side, each beside its own "
        "controller.\nlumo_sim compare --help: whether one sweep's controller cleans worse than "
        "another's.\nlumo_sim replay --help: play recorded runs (--trace) in the web "
        "view.\nlumo_sim "
        "map --help: write a map as a standard occupancy map (YAML and PGM).");

    // Tests whether there is a status, not whether it is zero: after --help it holds 0 and the
    // program still ends.
    if (const std::optional<int> status = parse_command_line(app, argc, argv, out, err)) {
        return {std::nullopt, *status};
    }
    // Must follow the parse, as the texts hold only their defaults before it.
    if (const std::string error = take_texts(app, texts, options); !error.empty()) {
        return {std::nullopt, refuse_usage(app, error, err)};
    }
    return {options, 0};
}

}  // namespace lumo_sim
