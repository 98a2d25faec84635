#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/run_record.h"

namespace lumo_sim::record {

// A run as the sweep planned it, before any run began.
struct PlannedRunRecord {
    std::string id;
    std::string map;
    std::uint64_t seed = 0;
    Pose start;  // as sweep.json keeps it (to 0.01 cm and 0.01°)
    bool operator==(const PlannedRunRecord&) const = default;
};

// Everything that makes two sweeps the same experiment.
struct SweepMatrix {
    std::vector<std::string> maps;  // as given: built-in names or map files
    std::vector<std::uint64_t> seeds;
    std::string start;  // "map" or "random"
    double duration_s = 0.0;
    double beam_deg = 0.0;
    double noise = 0.0;
    double sensor_noise_cm = 0.0;
    double dust_density = 0.0;           // an occupancy map's or a home's share of dusty floor
    std::vector<PlannedRunRecord> runs;  // map by map, in the order the maps were given
    bool operator==(const SweepMatrix&) const = default;

    // The maps' names in the order of the runs.
    std::vector<std::string> map_names() const;
};

// The first way in which two matrices are not the same experiment, as a clause ("their seeds
// differ (1-8 and 1-5)"); empty when they are. The maps as given are not compared, only the
// rooms they name and the starts drawn in them: one map may be given by name or by file.
std::string difference(const SweepMatrix& a, const SweepMatrix& b);

// What a sweep's runs came to, over the runs it recorded.
struct SweepTotals {
    std::size_t runs = 0;  // in the matrix (of this shard)
    int finished = 0;      // with figures
    int started = 0;
    int self_power_offs = 0;
    int lost_connection = 0;  // connected more than once
    double worst_reaction_p99_ms = 0.0;
    double wall_s = 0.0;
    double robot_s = 0.0;
    double cpu_s = 0.0;
    long max_rss_kb = 0;
};
SweepTotals totals_of(const std::vector<RunRecord>& runs, std::size_t planned);

// The clock a sweep's runs and their controllers kept time by: the host's, in real time or sped
// up by --speed, whose load can make a controller lose its connection; or a virtual one, which no
// load on the host reaches.
enum class SweepClock { Real, Virtual };
std::string_view to_string(SweepClock clock);  // "real", "virtual"
std::optional<SweepClock> sweep_clock_from(std::string_view word);

// sweep.json.
struct SweepRecord {
    std::string command;
    std::string lumo_sim;  // its version
    std::string app;
    unsigned cores = 0;  // CPUs the sweep could use
    std::string isolation;
    int jobs = 0;
    // Runs at a real-time priority (absent from older sweeps: they were not).
    bool realtime = false;
    // Runs on a clock this many times real time (absent from older sweeps: they ran at 1).
    int speed = 1;
    // Absent from older sweeps: they ran on the host's clock.
    SweepClock clock = SweepClock::Real;
    int shard_k = 1;
    int shard_n = 1;
    std::string started;
    std::optional<std::string> ended;
    bool interrupted = false;
    SweepMatrix matrix;
    std::optional<SweepTotals> totals;  // once it ended
};

nlohmann::ordered_json to_json(const SweepRecord& sweep);
SweepRecord read_sweep_record(const nlohmann::json& sweep, const std::string& where);

}  // namespace lumo_sim::record
