#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "mapio/dust.h"
#include "server/controller_port.h"
#include "world/robot.h"

namespace lumo_sim {

// Where the robot starts: the map's 'R', a pose, or one drawn from the seed.
struct StartChoice {
    enum class Kind { Map, Pose, Random } kind = Kind::Map;
    double x_cm = 0.0;
    double y_cm = 0.0;
    double heading_deg = 0.0;
};

struct Options {
    std::optional<std::string> map;  // a built-in map's name or a map file; none: the default
    std::uint64_t seed = 1;
    double noise = 0.02;
    double beam_deg = robot::kBeamDeg;
    double sensor_noise_cm = 0.0;
    StartChoice start;
    double dust_density = kDefaultDustDensity;  // for an occupancy map or a generated home
    std::uint16_t port = kControllerPort;
    std::uint16_t http_port = 8080;  // the web view's
    bool headless = false;           // no web view
    bool autostart = false;
    bool realtime = false;  // the run loop and the controller at a real-time priority
    int speed = 1;          // the clock of the run and its controller, times real time
    // The run's time is lumo_sim's alone, moved when the controller waits: the same run every
    // time. Otherwise it is the host's (sped up by `speed`).
    bool virtual_clock = false;
    std::optional<double> duration_s;
    std::optional<std::filesystem::path> trace;
    std::optional<std::filesystem::path> summary;      // the summary, also written here
    std::optional<std::filesystem::path> console_log;  // the controller's console, also here
    std::optional<std::filesystem::path> app;          // the controller program to run beside
    std::vector<std::string> app_args;
};

struct ParsedOptions {
    std::optional<Options> options;  // none: the program should end with exit_code
    int exit_code = 0;
};

// Reads the command line. --help and errors are written to `out` and `err`.
ParsedOptions parse_options(int argc, const char* const* argv, std::ostream& out,
                            std::ostream& err);

}  // namespace lumo_sim
