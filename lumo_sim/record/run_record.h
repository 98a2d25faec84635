#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results/cleaned_cells.h"
#include "results/coverage_timeline.h"
#include "results/json_fields.h"
#include "results/run_ending.h"
#include "world/geometry.h"

namespace lumo_sim::record {

// The version of the records a sweep writes and its report reads: each line of runs.jsonl
// ("lumo_run"), sweep.json ("lumo_sweep") and the report's summary.json ("lumo_sweep_summary").
// Version 1 is what lumo_sim wrote before records carried a version. docs/records.schema.json
// describes every field.
inline constexpr int kRecordVersion = 4;

// Checks the version key of a record that `where` names: a record of another version is refused
// in one line, never read as this one.
void check_version(const Fields& record, const char* key);

// The milestones of reachable coverage a run reports the time to, in percent: the live run's.
inline constexpr auto kMilestones = CoverageTimeline::kMilestones;

struct Reactions {
    std::size_t answered = 0;  // interrupts the controller answered with a STOP
    double p50_ms = 0.0;
    double p99_ms = 0.0;
    double max_ms = 0.0;
    bool measured = true;  // false on the virtual clock: the times are then 0 and not figures
};

// What lumo_sim's summary says of a run, as far as a sweep keeps it.
struct RunFigures {
    double seconds = 0.0;  // how long the room ran
    bool started = false;  // the controller switched suction on or drove after a POWER ON
    std::size_t presses = 0;
    double coverage_percent = 0.0;
    double reachable_coverage_percent = 0.0;
    std::vector<double> coverage_curve;  // reachable coverage % at each whole second, from 0 s
    std::vector<double> dust_curve;      // dust collected, % of the room's, likewise
    std::optional<CleanedCells> cleaned_cells;  // none in a record from before runs kept them
    std::array<std::optional<double>, kMilestones.size()> time_to_coverage_s{};
    double dust_collected = 0.0;
    double dust_initial = 0.0;
    std::optional<double> dusty_floor_percent;  // none in a record from before runs kept it
    double distance_m = 0.0;
    std::int64_t bumps = 0;
    std::int64_t interrupts = 0;
    // The home's figures (world/floor.h defines them); each none when it cannot be known.
    std::optional<std::int64_t> rooms;  // as the map names them or as they could be derived
    std::optional<std::int64_t> rooms_entered;
    std::optional<double> rooms_entered_percent;
    std::optional<double> wall_coverage_percent;    // of the reachable floor along walls
    std::optional<double> corner_coverage_percent;  // of the reachable floor in corners
    std::optional<double> repeat_coverage_percent;  // of the swept reachable floor
    std::optional<double> missed_percent;           // of the reachable floor
    Reactions reactions;
    std::vector<double> reaction_samples_ms;
    std::optional<double> self_power_off_s;
    std::optional<Pose> self_power_off_at;
    std::optional<std::string> self_power_off_why;
    RunEnding end = RunEnding::RanFullTime;
    // Where the robot stood when the run ended; none in a record from before runs kept it.
    std::optional<Pose> end_at;
    std::optional<std::string> end_motion;  // the last motion commanded: "FORWARD", ...
    double no_progress_s = 0.0;  // how long, at the end, the robot had been on without progress
    double beam_deg = 0.0;
    double noise = 0.0;
    double sensor_noise_cm = 0.0;
    std::size_t connections = 0;
    std::size_t invalid_lines = 0;
    // Connections the controller lost before the run's time was up (results/summary.h); none in a
    // record from before runs kept them.
    std::optional<std::size_t> dropped_connections;
    std::optional<std::string> controller_exit;
    std::optional<double> controller_ended_s;

    // The controller lost its connection on the way, or dialled again: it connected more than
    // once, or dropped one it did not replace.
    bool lost_connection() const { return connections > 1 || dropped_connections.value_or(0) > 0; }

    // Reachable coverage at `t_s` seconds: the curve's value at that whole second, or its last
    // value for a run whose curve is shorter. Half-way coverage is this at half the duration.
    double coverage_at(double t_s) const;
};

// Reads the summary `lumo_sim --summary` writes; RecordError names the field it cannot read.
RunFigures figures_from_summary(const nlohmann::json& summary, const std::string& where);

// One line of runs.jsonl: a run of the sweep's matrix and what became of it.
struct RunRecord {
    std::string id;   // "bedroom-s3", also its folder's name
    std::string map;  // as reports name it
    std::uint64_t seed = 0;
    Pose start;
    double duration_s = 0.0;
    // None when lumo_sim wrote no summary; `error` then says why.
    std::optional<RunFigures> figures;
    std::optional<std::string> error;
    std::string lumo_sim_exit;  // how lumo_sim ended
    // Cut short by the sweep's Ctrl-C: its figures, if any, cover only the time up to it.
    bool interrupted = false;
    double wall_s = 0.0;
    double cpu_s = 0.0;
    long max_rss_kb = 0;
    // Whether the record holds the three above: not on the virtual clock, where they are the
    // host's and the rest is the same on every machine (the sweep keeps them in costs.jsonl).
    bool costs_kept = true;
    // The run's files, relative to the folder of the sweep that ran it.
    std::string trace;
    std::string console_log;
    std::string log;

    // A run that has nothing to show: it failed, or its controller never started.
    bool lost() const { return !figures || !figures->started; }
    // Why it is lost, in a few words; empty when it is not.
    std::string why_lost() const;
    // How it ended: a RunEnding's word, or "failed" for a run without figures.
    std::string end() const;
};

nlohmann::ordered_json to_json(const RunRecord& run);
RunRecord read_run_record(const nlohmann::json& line, const std::string& where);

// A pose as to_json(Pose) writes it.
Pose read_pose(const Fields& pose);

}  // namespace lumo_sim::record
