#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sweep/sweep_options.h"
#include "world/map.h"

namespace lumo_sim::sweep {

// One run of a sweep: a room, a seed and where the robot starts, chosen before any run begins
// so that the same sweep always runs the same rooms.
struct PlannedRun {
    int index = 0;
    std::string id;        // "bedroom-s3": names its folder
    std::string map_name;  // as reports name it
    std::string map_arg;   // what lumo_sim's --map is given
    std::uint64_t seed = 0;
    Pose start;
};

// Every map with every seed, map by map. Loads each map once; throws MapError naming the map
// that cannot be used.
std::vector<PlannedRun> build_matrix(const std::vector<std::string>& maps,
                                     const std::vector<std::uint64_t>& seeds, StartMode start);

// The runs of `shard`: every run of the matrix is in exactly one of its n shards, and each map's
// runs are dealt in turn, so that every shard gets its share of every map.
std::vector<PlannedRun> shard_of(const std::vector<PlannedRun>& runs, const Shard& shard);

// The lumo_sim command line of one run of a sweep: headless, pressing POWER ON, on the sweep's
// clock, writing its files under `out_dir` (files_of).
std::vector<std::string> run_command_line(const std::filesystem::path& lumo_sim,
                                          const SweepOptions& options, const PlannedRun& run,
                                          const std::filesystem::path& out_dir);

// The shortest text that reads back to the same double.
std::string shortest(double value);

// "X,Y,HEADING" that lumo_sim's --start reads back to the same pose.
std::string start_argument(const Pose& pose);

}  // namespace lumo_sim::sweep
