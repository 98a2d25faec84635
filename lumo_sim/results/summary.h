#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mapio/map_frame.h"
#include "results/cleaned_cells.h"
#include "results/coverage_timeline.h"
#include "results/reaction_stats.h"
#include "results/run_ending.h"
#include "world/figures.h"
#include "world/geometry.h"

namespace lumo_sim {

// What went over the wire during a run.
struct WireCounts {
    std::size_t connections = 0;
    std::size_t lines_in = 0;
    std::size_t lines_out = 0;
    std::size_t commands = 0;  // valid SET_CONTROL lines
    std::size_t sensor_requests = 0;
    std::size_t invalid_lines = 0;  // includes overlong ones
    std::size_t interrupts_sent = 0;
    std::size_t power_on_presses = 0;  // all that reached the controller, repeats included
    std::size_t power_on_repeats = 0;  // POWER ON pressed again because nothing answered it
    // Connections that ended before the run's time was up, ended neither by lumo_sim nor by the
    // controller program's end: the controller lost them, and then dialled again or not.
    std::size_t dropped_connections = 0;
};

// What a run was: the same for every room it had.
struct RunInfo {
    std::string version;  // lumo_sim's
    std::uint64_t seed = 0;
    double noise = 0.0;
    double beam_deg = 0.0;
    double sensor_noise_cm = 0.0;
    std::optional<double> duration_s;
    std::string app;  // the controller program lumo_sim ran, if it ran one
    int speed = 1;    // of the clock both ran on, times real time; every time here is on it
    // lumo_sim's own clock, which moves only while the controller waits: its computing took no
    // time, so that reaction times are not measured.
    bool virtual_clock = false;
};

// One room's figures: from a reset or a change of map to the next, or to the end.
struct RoomSummary {
    std::string map;
    Pose start;
    double seconds = 0.0;
    Figures figures;
    bool started = false;  // the controller switched suction on or drove after a POWER ON
    std::optional<double> self_power_off_s;         // when the controller switched itself off
    std::optional<Pose> self_power_off_at;          // and where the robot stood then
    std::optional<std::string> self_power_off_why;  // and why, in a sentence
    std::vector<double> coverage_curve;             // reachable coverage % at each whole second
    std::vector<double> dust_curve;  // dust collected, % of the room's, at each second
    CleanedCells cleaned_cells;      // at the end
    std::array<std::optional<double>, CoverageTimeline::kMilestones.size()> time_to_coverage_s{};
    WireCounts wire;
    ReactionStats reactions;
    std::vector<double> reaction_samples_ms;  // every answered interrupt, in order
};

// The run: the room at the end, with the rooms left before it.
struct Summary : RoomSummary {
    RunInfo run;
    // How the controller program ended, when lumo_sim ran one, and when, if before the run did.
    std::optional<std::string> controller_exit;
    std::optional<double> controller_ended_s;
    RunEnding end = RunEnding::RanFullTime;
    std::optional<Pose> end_at;  // where the robot stood when the run ended
    // The motion the controller had last commanded then, as the wire names it ("FORWARD", ...).
    std::optional<std::string> end_motion;
    double no_progress_s = 0.0;  // how long, at the end, the robot had been on without progress
    std::vector<RoomSummary> earlier_rooms;
    // Where the room at the end lies in the occupancy map it was read from, if it was one.
    std::optional<mapio::MapFrame> map_frame;
};

// `value` to `decimals` places, as the nearest double to the decimal text, so that it prints as
// 30.08 and not 30.080000000000002.
double rounded(double value, int decimals);

// The JSON views of each figure type, shared by the summary and the web view.
nlohmann::ordered_json to_json(const Figures& figures);
nlohmann::ordered_json to_json(const WireCounts& wire);
nlohmann::ordered_json to_json(const ReactionStats& reactions);

nlohmann::ordered_json to_json(const Pose& pose);
nlohmann::ordered_json to_json(const RunInfo& run);
nlohmann::ordered_json to_json(const CleanedCells& cells);
// {"map", "start", "seconds", "started", the figures, "self_power_off_s", "self_power_off_at",
//  "self_power_off_why", "coverage_curve", "dust_curve", "cleaned_cells": {"cols", "rows",
//  "lengths"}, "time_to_coverage_s": {"25": s or null, …}, "wire": {…}, "reaction_ms": {…},
//  "reaction_samples_ms": […]}
nlohmann::ordered_json to_json(const RoomSummary& room);
// The run's facts, then the room at the end as above, then "controller": {"exit", "ended_s"},
// "end", "end_at", "end_motion", "no_progress_s", "earlier_rooms": [rooms] and, for an occupancy
// map, "map_frame".
nlohmann::ordered_json to_json(const Summary& summary);

}  // namespace lumo_sim
