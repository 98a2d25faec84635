#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "record/sweep_record.h"

namespace lumo_sim::sweep {

enum class StartMode { Map, Random };

// The k-th (1..n) of n slices of a sweep's runs, for running one sweep on many machines.
struct Shard {
    int k = 1;
    int n = 1;
};

// The fastest clock whose sweeps the gate cannot tell from the same sweeps in real time, measured
// on a 2-core machine with the sweep's default runs at once.
inline constexpr int kDefaultSpeed = 5;
// Runs at once per CPU on the virtual clock: a run, its two programs kept to one CPU, computes
// all the time; a second run there only takes turns with it, at more switches. On 2 CPUs (make
// bench-sweep, runs of 120 s): 2 at once 586 robot-minutes per wall-minute, 4 at once 495, 8 441.
inline constexpr int kVirtualRunsPerCpu = 1;
// Robot-seconds a CPU runs each second once the clock is sped up: at 5 times real time 32 runs
// at once on 2 CPUs reached a p99 of 47 ms and 16 of 19 ms; 8 lost one connection a round.
inline constexpr int kRobotSecondsPerCpu = 20;

struct SweepOptions {
    std::vector<std::string> maps;  // built-in names, home-N or map files, as given
    std::vector<std::uint64_t> seeds;
    StartMode start = StartMode::Random;
    double duration_s = 120.0;
    // Every run's speed noise, beam width and sensor noise: lumo_sim's own defaults, passed to
    // each run and kept in the sweep's record, so that sweeps compare only when they agree.
    double noise = Options{}.noise;
    double beam_deg = Options{}.beam_deg;
    double sensor_noise_cm = Options{}.sensor_noise_cm;
    double dust_density = Options{}.dust_density;  // passed to each run; for occupancy maps
    int jobs = 0;
    bool realtime = false;  // each run's loop and controller at a real-time priority
    // The runs' clock: the virtual one, which lumo_sim alone moves (the same runs on any machine
    // under any load, as fast as they compute), or the host's, `speed` times real time.
    bool virtual_clock = true;
    int speed = 1;
    std::filesystem::path app;  // the controller program
    std::filesystem::path out;
    bool force = false;
    std::filesystem::path junit;  // the runs as JUnit XML, written once the sweep ends; or none
    bool mcap = false;            // each run's trace also written as MCAP beside it
    Shard shard;
    std::string command;  // the command line, for the record
};

struct ParsedSweepOptions {
    std::optional<SweepOptions> options;  // none: the program should end with exit_code
    int exit_code = 0;
};

// How many runs this machine holds at once when --jobs is not given.
int default_jobs(bool realtime, int speed, bool virtual_clock = false);

// The line a sweep prints on standard error before it starts when `runs_at_once` are more than
// this machine holds with their timing kept on the clock `options` asks for (default_jobs()):
// their controllers may then lose their connection, and their reactions are the host's. Empty
// when they are not, and on the virtual clock, whose runs no load on the host disturbs.
std::string overload_warning(const SweepOptions& options, int runs_at_once);

// Reads `lumo_sim sweep ...` (argv[0] is "sweep"). `beside` is the folder of the running lumo_sim,
// where the default controller is looked for. Every refusal is one line on `err` and exit code 2.
ParsedSweepOptions parse_sweep_options(int argc, const char* const* argv,
                                       const std::filesystem::path& beside, std::ostream& out,
                                       std::ostream& err);

// "K/N" with 1 <= K <= N; none otherwise.
std::optional<Shard> parse_shard(const std::string& text);

// A --maps list with each "homes:A-B" replaced by home-A ... home-B, in order; none, with the
// reason in `why`, when a range is malformed, backwards or names more than kMostHomes homes.
inline constexpr std::uint64_t kMostHomes = 100000;
std::optional<std::vector<std::string>> expand_maps(const std::vector<std::string>& names,
                                                    std::string& why);

// "1-8", "3,7" or "1-4,9" as the seeds they name, in order, each once; none when malformed.
std::optional<std::vector<std::uint64_t>> parse_seeds(const std::string& text);

}  // namespace lumo_sim::sweep
