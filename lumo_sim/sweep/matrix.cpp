/*
 * Turns a sweep's maps and seeds into a fixed list of runs, picks one shard's part of it, and
 * writes a run's lumo_sim command line. build_matrix takes the maps in the order given and
 * add_runs appends one run per seed, so a run's index is its place in the whole list. shard_of
 * deals by that index and so needs runs numbered this way. run_command_line writes a planned run
 * out as arguments, with shortest and start_argument carrying the start pose over exactly.
 */
#include "sweep/matrix.h"

#include <charconv>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "catalog/map_source.h"
#include "server/controller_port.h"
#include "sweep/finished_run.h"
#include "world/reach.h"
#include "world/world.h"

namespace lumo_sim::sweep {

// to_chars without a precision gives the fewest digits that read back exactly, whatever the
// locale: 0.1 gives "0.1" and 20.0 gives "20". It writes no terminating zero, so the string must
// end at result.ptr.
std::string shortest(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

namespace {

void add_runs(const std::string& map_arg, const std::vector<std::uint64_t>& seeds, StartMode start,
              std::vector<PlannedRun>& runs) {
    const LoadedMap loaded = load_map(map_arg);
    std::optional<StartDraw> starts;
    // One StartDraw serves all the map's seeds. In the other mode `starts` stays empty and each
    // seed gets the map's own start pose.
    if (start == StartMode::Random) starts.emplace(loaded.map);
    for (const std::uint64_t seed : seeds) {
        PlannedRun run;
        // Read before the push, so it equals the run's position in the list: with 3 seeds, the
        // second map's runs get 3, 4 and 5.
        run.index = static_cast<int>(runs.size());
        run.id = loaded.name + "-s" + std::to_string(seed);
        run.map_name = loaded.name;
        run.map_arg = map_arg;
        run.seed = seed;
        run.start = starts ? starts->draw(seed) : loaded.map.start_pose();
        runs.push_back(std::move(run));
    }
}

}  // namespace

std::vector<PlannedRun> shard_of(const std::vector<PlannedRun>& runs, const Shard& shard) {
    // Runs are listed map by map, so dealing them in turn over the whole list deals each map's
    // runs in turn too.
    std::vector<PlannedRun> slice;
    for (const PlannedRun& run : runs) {
        // k counts from 1: shard 2 of 3 keeps indexes 1, 4, 7 and so on. The copies keep their
        // index in the whole matrix, not their place in the slice.
        if (run.index % shard.n == shard.k - 1) slice.push_back(run);
    }
    return slice;
}

// The pose holds its heading in radians and the argument is in degrees, so only the heading is
// converted.
std::string start_argument(const Pose& pose) {
    return shortest(pose.x_cm) + "," + shortest(pose.y_cm) + "," +
           shortest(degrees(pose.heading_rad));
}

std::vector<PlannedRun> build_matrix(const std::vector<std::string>& maps,
                                     const std::vector<std::uint64_t>& seeds, StartMode start) {
    std::vector<PlannedRun> runs;
    for (const std::string& map_arg : maps) {
        // One unusable map ends the whole build, so a caller never gets a matrix with a map left
        // out.
        try {
            add_runs(map_arg, seeds, start, runs);
        } catch (const MapError& e) {
            // A map file's errors name it already.
            const std::string what = e.what();
            throw std::runtime_error(what.starts_with(map_arg + ": ") ? what
                                                                      : map_arg + ": " + what);
        }
    }
    return runs;
}

}  // namespace lumo_sim::sweep

namespace lumo_sim::sweep {

std::vector<std::string> run_command_line(const std::filesystem::path& lumo_sim,
                                          const SweepOptions& options, const PlannedRun& run,
                                          const std::filesystem::path& out_dir) {
    const RunFiles files = files_of(run);
    std::vector<std::string> argv = {lumo_sim.string(),
                                     "--headless",
                                     "--autostart",
                                     "--duration",
                                     std::to_string(options.duration_s),
                                     "--app",
                                     options.app.string(),
                                     "--map",
                                     run.map_arg,
                                     "--seed",
                                     std::to_string(run.seed),
                                     "--noise",
                                     shortest(options.noise),
                                     "--beam",
                                     shortest(options.beam_deg),
                                     "--sensor-noise",
                                     shortest(options.sensor_noise_cm),
                                     "--dust-density",
                                     shortest(options.dust_density),
                                     "--start",
                                     start_argument(run.start),
                                     "--port",
                                     std::to_string(kControllerPort),
                                     "--trace",
                                     (out_dir / files.trace).string(),
                                     "--summary",
                                     (out_dir / files.summary).string(),
                                     "--console-log",
                                     (out_dir / files.console_log).string()};
    if (options.realtime) argv.emplace_back("--realtime");
    if (options.virtual_clock) {
        argv.emplace_back("--clock");
        argv.emplace_back("virtual");
    }
    // At speed 1 the option is left out altogether.
    if (options.speed != 1) {
        argv.emplace_back("--speed");
        argv.emplace_back(std::to_string(options.speed));
    }
    return argv;
}

}  // namespace lumo_sim::sweep
