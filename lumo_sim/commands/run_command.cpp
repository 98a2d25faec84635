#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "catalog/map_catalog.h"
#include "catalog/map_source.h"
#include "cli/command_line.h"
#include "cli/options.h"
#include "commands/commands.h"
#include "dilation/dilatable.h"
#include "host/clock_libraries.h"
#include "host/clock_speed.h"
#include "host/controller_process.h"
#include "host/namespace_init.h"
#include "host/realtime.h"
#include "live/simulation.h"
#include "live/trace_writer.h"
#include "results/console_summary.h"
#include "server/controller_port.h"
#include "vclock/virtual_clock.h"
#include "web/http_server.h"
#include "world/map.h"
#include "world/reach.h"

namespace lumo_sim::commands {

namespace {

std::atomic<Simulation*> running{nullptr};
std::atomic<int> stop_signals{0};
// Set on the loop's thread when the controller turns out to run on the real clock.
std::atomic<bool> controller_off_the_clock{false};

extern "C" void on_signal(int sig) {
    // A second one ends the program the hard way, should the first not get through.
    if (stop_signals.fetch_add(1) > 0) ::_exit(128 + sig);
    if (Simulation* sim = running.load()) sim->request_stop();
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
    let_stop_signals_in();
}

// The room the options name, added to the page's choice when it is not built in.
LoadedMap choose_map(const Options& options, MapCatalog& maps) {
    const std::string wanted = options.map.value_or(std::string(kDefaultMapName));
    if (const MapCatalog::Entry* built_in = maps.find(wanted)) {
        return {built_in->name, "the built-in map " + built_in->name, built_in->map, std::nullopt};
    }
    LoadedMap chosen = load_map(wanted, {.dust_density = options.dust_density});
    maps.add(chosen.name, std::filesystem::path(chosen.source).filename().string(), chosen.map);
    return chosen;
}

std::optional<Pose> start_pose(const StartChoice& start, const Map& map, std::uint64_t seed) {
    switch (start.kind) {
        case StartChoice::Kind::Map:
            return std::nullopt;
        case StartChoice::Kind::Pose:
            return Pose{start.x_cm, start.y_cm, radians(start.heading_deg)};
        case StartChoice::Kind::Random:
            return random_start(map, seed);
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

// Whether the run can go on the sped-up clock: refuses a controller that would stay on the real
// one, and warns in a line of one that may read it around the libraries. Then starts this program
// again on the sped-up clock, unless it already runs on it. Returns why not.
std::string check_for_speed(const Options& options, char** argv, std::ostream& say) {
    if (options.app && clock_speed::current() != options.speed) {
        const dilation::Dilatability can = dilation::check_program(*options.app);
        if (can.refusal) return "the controller cannot run on a sped-up clock: " + *can.refusal;
        if (can.warning) {
            say << "lumo_sim: warning: the controller may not run on the sped-up clock: "
                << *can.warning << std::endl;
        }
    }
    return clock_speed::run_at(options.speed, argv);
}

// The library that puts the controller on the virtual clock, where this program finds it; empty,
// and `why` saying where it looked, when it is missing.
std::filesystem::path virtual_clock_library(std::string& why) {
    return clock_libraries::find(vclock::kLibraryFile, clock_libraries::own_folder(), why)
        .value_or(std::filesystem::path());
}

// Whether the controller can run on the virtual clock; why not.
std::string check_for_virtual_clock(const Options& options) {
    if (std::string why; virtual_clock_library(why).empty()) return why;
    const dilation::Dilatability can = dilation::check_program(*options.app);
    if (can.refusal) return "the controller cannot run on it: " + *can.refusal;
    return {};
}

// The run as the options set it up: the world, what it reports and records, and when it ends.
SimulationConfig simulation_config(const Options& options, const LoadedMap& chosen) {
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
    config.run.virtual_clock = options.virtual_clock;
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
    return config;
}

// The run's first lines: where it listens, on what, and where it is recorded.
void announce(const Options& options, const std::string& map, std::uint16_t port,
              std::ostream& say) {
    say << "lumo_sim " << LUMO_SIM_VERSION << ": listening on 127.0.0.1:" << port << ", map " << map
        << ", seed " << options.seed << ", noise " << options.noise << ", beam " << options.beam_deg
        << " deg, sensor noise " << options.sensor_noise_cm << " cm"
        << (options.speed > 1 ? ", clock " + std::to_string(options.speed) + " times real time"
                              : std::string())
        << (options.virtual_clock ? ", virtual clock" : "") << std::endl;
    if (options.trace) {
        say << "lumo_sim: recording the run to " << options.trace->string() << " (lumo_sim replay "
            << options.trace->string() << " watches it again)" << std::endl;
    }
}

// The controller program beside the run, started once the port listens, so that it connects at
// its first try. `exit_how` is written on its reader thread and read once it is joined.
std::unique_ptr<ControllerProcess> start_controller(const Options& options, Simulation& sim,
                                                    vclock::VirtualClock* clock,
                                                    std::string& exit_how, std::ostream& say) {
    if (sim.port() != kControllerPort) {
        say << "lumo_sim: note: a LUMO controller dials " << controller_address()
            << ", and this run listens on " << sim.port() << std::endl;
    }
    ControllerProcess::Launch launch;
    if (clock != nullptr) {
        std::string missing;  // checked before the run began
        launch.environment = clock->environment(virtual_clock_library(missing));
        launch.keep_open = clock->descriptor();
        launch.read_when_asked = true;
        clock->expect_program();
    }
    auto controller = std::make_unique<ControllerProcess>(
        *options.app, options.app_args,
        [&sim](auto at, ConsoleStream stream, std::string text) {
            sim.controller_console(at, stream, std::move(text));
        },
        [&sim, &exit_how](auto at, std::string how) {
            exit_how = how;
            sim.controller_ended(at, std::move(how));
        },
        std::move(launch));
    if (clock != nullptr) clock->program_started(controller->pid());
    say << "lumo_sim: started " << options.app->string() << " (pid " << controller->pid() << ")"
        << std::endl;
    return controller;
}

// The run's summary, as JSON to its file, or alone on standard output for "-", or else to a file
// of its own; then in a dozen lines for a person.
class SummaryOutput {
  public:
    explicit SummaryOutput(const std::optional<std::filesystem::path>& wanted) : wanted_(wanted) {
        if (to_file()) file_ = open_for_writing(*wanted_);
    }

    // "-": the summary alone on standard output, so every line for a person goes elsewhere.
    static bool to_stdout(const std::optional<std::filesystem::path>& wanted) {
        return wanted && *wanted == "-";
    }

    // A run that ends without a summary leaves no file that would pass for one.
    void discard() {
        if (!file_.is_open()) return;
        file_.close();
        std::filesystem::remove(*wanted_);
    }

    void write(const nlohmann::ordered_json& json, std::ostream& say) {
        std::string where;
        if (to_file()) {
            file_ << json.dump(2) << '\n';
            file_.close();
            if (!file_) throw std::runtime_error("cannot write " + wanted_->string());
            where = wanted_->string();
        } else if (to_stdout(wanted_)) {
            std::cout << (::isatty(STDOUT_FILENO) ? dump_for_terminal(json) : json.dump(2))
                      << std::endl;
        } else {
            where = write_default(json);
        }
        print_console_summary(json, where, say);
        say.flush();
    }

  private:
    bool to_file() const { return wanted_ && !to_stdout(wanted_); }

    static std::string write_default(const nlohmann::ordered_json& json) {
        const std::filesystem::path file = default_summary_file();
        std::ofstream out(file);
        out << json.dump(2) << '\n';
        out.close();
        if (out) return file.string();
        std::cerr << "lumo_sim: cannot write the summary to " << file.string() << '\n';
        return {};
    }

    std::optional<std::filesystem::path> wanted_;
    std::ofstream file_;
};

// Runs the room the options describe with its web view and controller, until its end or a stop
// signal, and writes its summary. `say` takes every line for a person.
int run_room(const Options& options, std::ostream& say, std::string& map_source) {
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
    SummaryOutput summary_out(options.summary);

    std::ostringstream map_said;
    map_said << chosen.source << " (" << chosen.map.width_cm() << " x " << chosen.map.height_cm()
             << " cm)";
    SimulationConfig config = simulation_config(options, chosen);
    std::unique_ptr<vclock::VirtualClock> clock;
    std::unique_ptr<ControllerProcess> controller;
    if (options.virtual_clock) {
        clock = std::make_unique<vclock::VirtualClock>(options.port);
        config.virtual_clock = clock.get();
        config.read_controller = [&controller](Simulation::Clock::time_point at) {
            return controller && controller->read_now(at);
        };
    }
    Simulation sim(std::move(chosen.map), std::move(config), &say, trace.get());
    if (clock) clock->wire_port(sim.port());
    if (console_log.is_open()) sim.log_console_to(&console_log);
    map_source.clear();  // map errors from here on are the page's, and answered there

    running.store(&sim);
    struct Unregister {
        ~Unregister() { running.store(nullptr); }
    } unregister;
    if (stop_signals.load() > 0) sim.request_stop();
    announce(options, map_said.str(), sim.port(), say);

    std::unique_ptr<web::WebServer> web_view;
    if (!options.headless) {
        web_view = std::make_unique<web::WebServer>(
            sim, maps, web::WebConfig{.port = options.http_port, .trace = options.trace});
        say << "lumo_sim: web view on http://127.0.0.1:" << web_view->port()
            << "/ (open it in a browser)" << std::endl;
    }
    // The web view's threads stay ordinary; the loop and the controller started next take the
    // priority.
    if (options.realtime) {
        if (const std::string why = realtime::enter(); !why.empty()) {
            std::cerr << "lumo_sim: --realtime: " << why << '\n';
            return kBadUsage;
        }
    }
    std::string controller_exit;
    if (options.app) {
        controller = start_controller(options, sim, clock.get(), controller_exit, say);
    }

    Summary summary = sim.run();
    controller.reset();  // ends the controller before the summary says the run is over
    if (web_view) web_view->stop();
    if (const auto& why = sim.clock_failure()) {
        summary_out.discard();
        std::cerr << "lumo_sim: the virtual clock cannot go on: " << *why << '\n';
        return 1;
    }
    if (controller_off_the_clock.load()) {
        summary_out.discard();  // it would pass for a run on the sped-up clock
        std::cerr << "lumo_sim: --speed " << options.speed
                  << ": the controller runs on the real clock: the program that connected "
                     "was started without the clock libraries\n";
        return kBadUsage;
    }
    if (!controller_exit.empty()) {
        // Ended by lumo_sim after the run, which the simulation no longer saw.
        summary = sim.controller_ended_after_run(Simulation::Clock::now(), controller_exit);
    }
    if (chosen.frame && summary.map == chosen.name) summary.map_frame = chosen.frame;
    summary_out.write(to_json(summary), say);
    return 0;
}

}  // namespace

int run_main(int argc, char** argv) {
    install_signal_handlers();
    const ParsedOptions parsed = parse_options(argc, argv, std::cout, std::cerr);
    if (!parsed.options) return parsed.exit_code;
    const Options& options = *parsed.options;
    std::ostream& say = SummaryOutput::to_stdout(options.summary) ? std::cerr : std::cout;
    if (options.virtual_clock) {
        if (const std::string why = check_for_virtual_clock(options); !why.empty()) {
            std::cerr << "lumo_sim: --clock virtual: " << why << '\n';
            return kBadUsage;
        }
    }
    if (options.speed != 1) {
        if (const std::string why = check_for_speed(options, argv, say); !why.empty()) {
            std::cerr << "lumo_sim: --speed " << options.speed << ": " << why << '\n';
            return kBadUsage;
        }
    }
    std::string map_source;  // named in a map error, unless the error names it
    try {
        return run_room(options, say, map_source);
    } catch (const MapError& e) {
        std::cerr << "lumo_sim: " << (map_source.empty() ? "" : map_source + ": ") << e.what()
                  << '\n';
        return kBadUsage;
    } catch (const std::exception& e) {
        std::cerr << "lumo_sim: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace lumo_sim::commands
