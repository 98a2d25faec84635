#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "app/clock_speed.h"
#include "app/console_summary.h"
#include "app/controller_process.h"
#include "app/map_catalog.h"
#include "app/map_main.h"
#include "app/map_source.h"
#include "app/namespace_init.h"
#include "app/options.h"
#include "app/realtime.h"
#include "app/simulation.h"
#include "app/trace_writer.h"
#include "dilation/dilatable.h"
#include "report/compare_main.h"
#include "report/report_main.h"
#include "sweep/sweep_main.h"
#include "web/http_server.h"
#include "web/replay_main.h"
#include "world/map.h"
#include "world/reach.h"

namespace {

std::atomic<lumo_sim::Simulation*> running{nullptr};
std::atomic<int> stop_signals{0};
// Set on the loop's thread when the controller turns out to run on the real clock.
std::atomic<bool> controller_off_the_clock{false};

extern "C" void on_signal(int sig) {
    // A second one ends the program the hard way, should the first not get through.
    if (stop_signals.fetch_add(1) > 0) ::_exit(128 + sig);
    if (lumo_sim::Simulation* sim = running.load()) sim->request_stop();
}

// In place before anything else, so that a stop asked for while the room is still being set up
// ends the run as soon as it starts.
void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    lumo_sim::let_stop_signals_in();
}

// The room the options name, added to the page's choice when it is not built in.
lumo_sim::LoadedMap choose_map(const lumo_sim::Options& options, lumo_sim::MapCatalog& maps) {
    using namespace lumo_sim;
    const std::string wanted = options.map.value_or(std::string(kDefaultMapName));
    if (const MapCatalog::Entry* built_in = maps.find(wanted)) {
        return {built_in->name, "the built-in map " + built_in->name, built_in->map, std::nullopt};
    }
    LoadedMap chosen = load_map(wanted, {.dust_density = options.dust_density});
    maps.add(chosen.name, std::filesystem::path(chosen.source).filename().string(), chosen.map);
    return chosen;
}

std::optional<lumo_sim::Pose> start_pose(const lumo_sim::StartChoice& start,
                                         const lumo_sim::Map& map, std::uint64_t seed) {
    using Kind = lumo_sim::StartChoice::Kind;
    switch (start.kind) {
        case Kind::Map:
            return std::nullopt;
        case Kind::Pose:
            return lumo_sim::Pose{start.x_cm, start.y_cm, lumo_sim::radians(start.heading_deg)};
        case Kind::Random:
            return lumo_sim::random_start(map, seed);
    }
    return std::nullopt;
}

std::ofstream open_for_writing(const std::filesystem::path& file) {
    std::ofstream out(file);
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return out;
}

// Where the summary goes as JSON when --summary names no file: the temporary folder, named by
// the time the run ended and this process, so that no run overwrites another's.
std::filesystem::path default_summary_file() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return std::filesystem::temp_directory_path() /
           ("lumo_sim-summary-" + std::string(stamp) + "-" + std::to_string(::getpid()) + ".json");
}

// The whole summary as JSON: to --summary's file exactly as sweeps read it, to standard output
// for "-", else to a file of its own. Answers where it went, or "" when it could not be written.
std::string write_json_summary(const nlohmann::ordered_json& json,
                               const std::optional<std::filesystem::path>& wanted,
                               std::ofstream& summary_file) {
    if (summary_file.is_open()) {
        summary_file << json.dump(2) << '\n';
        summary_file.close();
        if (!summary_file) throw std::runtime_error("cannot write " + wanted->string());
        return wanted->string();
    }
    if (wanted) {  // "-"
        std::cout << (::isatty(STDOUT_FILENO) ? lumo_sim::dump_for_terminal(json) : json.dump(2))
                  << std::endl;
        return {};
    }
    const std::filesystem::path file = default_summary_file();
    std::ofstream out(file);
    out << json.dump(2) << '\n';
    out.close();
    if (out) return file.string();
    std::cerr << "lumo_sim: cannot write the summary to " << file.string() << '\n';
    return {};
}

// Whether the run can go on the sped-up clock: refuses a controller that would stay on the real
// one, and warns in a line of one that may read it around the libraries. Then starts this program
// again on the sped-up clock, unless it already runs on it. Returns why not.
std::string check_for_speed(const lumo_sim::Options& options, char** argv) {
    using namespace lumo_sim;
    if (options.app && clock_speed::current() != options.speed) {
        const dilation::Dilatability can = dilation::check_program(*options.app);
        if (can.refusal) return "the controller cannot run on a sped-up clock: " + *can.refusal;
        if (can.warning) {
            std::cout << "lumo_sim: warning: the controller may not run on the sped-up clock: "
                      << *can.warning << std::endl;
        }
    }
    return clock_speed::run_at(options.speed, argv);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumo_sim;
    serve_as_init_when_first();
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "sweep" || command == "report" || command == "compare" || command == "replay" ||
        command == "map") {
        let_stop_signals_in();  // each watches for them its own way
        if (command == "map") return map_main(argc - 1, argv + 1);
        if (command == "sweep") return sweep::sweep_main(argc - 1, argv + 1, LUMO_SIM_BUILD);
        if (command == "report") return report::report_main(argc - 1, argv + 1);
        if (command == "compare") return report::compare_main(argc - 1, argv + 1);
        return web::replay_main(argc - 1, argv + 1);
    }
    install_signal_handlers();
    const ParsedOptions parsed = parse_options(argc, argv, std::cout, std::cerr);
    if (!parsed.options) return parsed.exit_code;
    const Options& options = *parsed.options;
    if (options.speed != 1) {
        if (const std::string why = check_for_speed(options, argv); !why.empty()) {
            std::cerr << "lumo_sim: --speed " << options.speed << ": " << why << '\n';
            return 2;
        }
    }

    std::string map_source;  // named in a map error, unless the error names it
    try {
        MapCatalog maps = MapCatalog::shipped();
        LoadedMap chosen = choose_map(options, maps);
        map_source = chosen.source;
        std::unique_ptr<TraceWriter> trace;
        // The page hands the trace out as the run goes on: a pose (0.1 s) behind at most. Headless
        // a second behind is enough to show where a run that hung was, with nine writes a second
        // fewer for each of a sweep's runs.
        if (options.trace) {
            trace = std::make_unique<TraceWriter>(*options.trace, options.headless ? 10 : 1);
        }
        std::ofstream console_log;
        if (options.console_log) console_log = open_for_writing(*options.console_log);
        std::ofstream summary_file;
        if (options.summary && *options.summary != "-") {
            summary_file = open_for_writing(*options.summary);
        }

        SimulationConfig config;
        config.world.seed = options.seed;
        config.world.noise = options.noise;
        config.world.beam_deg = options.beam_deg;
        config.world.sensor_noise_cm = options.sensor_noise_cm;
        config.world.start = start_pose(options.start, chosen.map, options.seed);
        config.run.version = LUMO_SIM_VERSION;
        config.run.beam_deg = options.beam_deg;
        config.run.sensor_noise_cm = options.sensor_noise_cm;
        config.run.duration_s = options.duration_s;
        config.run.speed = options.speed;
        if (options.app) config.run.app = options.app->string();
        config.map_name = chosen.name;
        config.port = options.port;
        config.autostart = options.autostart;
        config.live_view = !options.headless;
        // The real-time priority is the loop's alone: the summary is no one's reaction, and may
        // take a large map longer than the priority's CPU bound.
        if (options.realtime) config.loop_ended = [] { realtime::leave(); };
        // A program that starts the real controller without the clock libraries (a wrapper that
        // cleans its environment) gets past the check of the file; by its first connection the
        // program that dials has started, and shows whether it has them.
        if (options.speed != 1 && options.app) {
            config.connected = [checked = false]() mutable {
                if (std::exchange(checked, true) || clock_speed::children_on_it() != false) return;
                controller_off_the_clock.store(true);
                if (Simulation* sim = running.load()) sim->request_stop();
            };
        }
        if (options.duration_s) {
            config.duration = std::chrono::milliseconds(
                static_cast<std::chrono::milliseconds::rep>(*options.duration_s * 1000.0));
        }
        const double width_cm = chosen.map.width_cm();
        const double height_cm = chosen.map.height_cm();
        Simulation sim(std::move(chosen.map), config, &std::cout, trace.get());
        if (console_log.is_open()) sim.log_console_to(&console_log);
        map_source.clear();  // map errors from here on are the page's, and answered there

        running.store(&sim);
        struct Unregister {
            ~Unregister() { running.store(nullptr); }
        } unregister;
        if (stop_signals.load() > 0) sim.request_stop();
        std::cout << "lumo_sim " << LUMO_SIM_VERSION << ": listening on 127.0.0.1:" << sim.port()
                  << ", map " << chosen.source << " (" << width_cm << " x " << height_cm
                  << " cm), seed " << options.seed << ", noise " << options.noise << ", beam "
                  << options.beam_deg << " deg, sensor noise " << options.sensor_noise_cm << " cm"
                  << (options.speed > 1
                          ? ", clock " + std::to_string(options.speed) + " times real time"
                          : std::string())
                  << std::endl;
        if (options.trace) {
            std::cout << "lumo_sim: recording the run to " << options.trace->string()
                      << " (lumo_sim replay " << options.trace->string() << " watches it again)"
                      << std::endl;
        }

        std::unique_ptr<web::WebServer> web_view;
        if (!options.headless) {
            web::WebConfig web_config;
            web_config.port = options.http_port;
            web_config.trace = options.trace;
            web_view = std::make_unique<web::WebServer>(sim, maps, web_config);
            std::cout << "lumo_sim: web view on http://127.0.0.1:" << web_view->port()
                      << "/ (open it in a browser)" << std::endl;
        }

        // The web view's threads stay ordinary; the loop and the controller started next take
        // the priority.
        if (options.realtime) {
            if (const std::string why = realtime::enter(); !why.empty()) {
                std::cerr << "lumo_sim: --realtime: " << why << '\n';
                return 2;
            }
        }

        // Started once the port listens, so that it connects at its first try.
        std::unique_ptr<ControllerProcess> controller;
        std::string controller_exit;  // written on its reader thread, read once it is joined
        if (options.app) {
            if (sim.port() != 12345) {
                std::cout << "lumo_sim: note: a LUMO controller dials 127.0.0.1:12345, and this "
                             "run listens on "
                          << sim.port() << std::endl;
            }
            controller = std::make_unique<ControllerProcess>(
                *options.app, options.app_args,
                [&sim](auto at, ConsoleStream stream, std::string text) {
                    sim.controller_console(at, stream, std::move(text));
                },
                [&sim, &controller_exit](auto at, std::string how) {
                    controller_exit = how;
                    sim.controller_ended(at, std::move(how));
                });
            std::cout << "lumo_sim: started " << options.app->string() << " (pid "
                      << controller->pid() << ")" << std::endl;
        }

        Summary summary = sim.run();
        controller.reset();  // ends the controller before the summary says the run is over
        if (web_view) web_view->stop();
        if (controller_off_the_clock.load()) {
            // A summary would pass for a run on the sped-up clock; there is none.
            if (summary_file.is_open()) {
                summary_file.close();
                std::filesystem::remove(*options.summary);
            }
            std::cerr << "lumo_sim: --speed " << options.speed
                      << ": the controller runs on the real clock: the program that connected "
                         "was started without the clock libraries\n";
            return 2;
        }
        if (!controller_exit.empty()) {
            // Ended by lumo_sim after the run, which the simulation no longer saw.
            summary = sim.controller_ended_after_run(Simulation::Clock::now(), controller_exit);
        }

        if (chosen.frame && summary.map == chosen.name) summary.map_frame = chosen.frame;
        const nlohmann::ordered_json json = to_json(summary);
        const std::string json_file = write_json_summary(json, options.summary, summary_file);
        print_console_summary(json, json_file, std::cout);
        std::cout.flush();
        return 0;
    } catch (const MapError& e) {
        std::cerr << "lumo_sim: " << (map_source.empty() ? "" : map_source + ": ") << e.what()
                  << '\n';
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "lumo_sim: " << e.what() << '\n';
        return 1;
    }
}
