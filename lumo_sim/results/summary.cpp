/*
 * Builds the JSON views of a run from the bottom up: small figure types first, then a room made of
 * them, then the whole run. The run's object is flat, with its facts and its last room merged into
 * one level, while earlier rooms are nested in a list. Keys come out in the order they are
 * inserted, so the order of statements here is the order in the output. Room figures and times are
 * rounded on the way out, and a value that is not known is written as null so that its key stays
 * present.
 */
#include "results/summary.h"

#include <array>
#include <cmath>

namespace lumo_sim {

double rounded(double value, int decimals) {
    static constexpr std::array<double, 7> kScale = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
    // at() throws std::out_of_range for `decimals` outside 0 to 6; a negative one becomes a huge
    // index and throws as well. For 30.0783 and 2 places, 3007.83 rounds to 3008 and gives 30.08.
    const double scale = kScale.at(static_cast<std::size_t>(decimals));
    // Dividing by the power of ten, rather than multiplying by its inverse, is what lands on the
    // double nearest to the decimal.
    return std::round(value * scale) / scale;
}

namespace {

nlohmann::ordered_json seconds_or_null(const std::optional<double>& seconds) {
    // The explicit ordered_json on one branch gives the conditional its type, and nullptr then
    // converts to a JSON null.
    return seconds ? nlohmann::ordered_json(rounded(*seconds, 3)) : nullptr;
}

nlohmann::ordered_json percent_or_null(const std::optional<double>& percent) {
    return percent ? nlohmann::ordered_json(rounded(*percent, 2)) : nullptr;
}

nlohmann::ordered_json count_or_null(const std::optional<int>& count) {
    return count ? nlohmann::ordered_json(*count) : nullptr;
}

}  // namespace

nlohmann::ordered_json to_json(const Figures& f) {
    return {
        // Of the floor the robot can reach from its start: comparable across maps.
        {"reachable_coverage_percent", rounded(f.reachable_coverage_percent(), 2)},
        {"coverage_percent", rounded(f.coverage_percent(), 2)},
        {"swept_cells", f.swept_cells},
        {"floor_cells", f.floor_cells},
        {"reachable_cells", f.reachable_cells},
        {"swept_reachable_cells", f.swept_reachable_cells},
        {"dust_collected", rounded(f.dust_collected, 3)},
        {"dust_initial", rounded(f.dust_initial, 3)},
        {"dusty_floor_percent", rounded(f.dusty_percent(), 2)},
        {"distance_m", rounded(f.distance_cm / 100.0, 3)},
        {"bumps", f.bumps},
        {"interrupts", f.interrupts},
        // The home's figures; each null when it cannot be known, never 0.
        {"rooms", count_or_null(f.rooms)},
        {"rooms_entered", count_or_null(f.entered_rooms())},
        {"rooms_entered_percent", percent_or_null(f.rooms_entered_percent())},
        {"wall_coverage_percent", percent_or_null(f.wall_coverage_percent())},
        {"corner_coverage_percent", percent_or_null(f.corner_coverage_percent())},
        {"repeat_coverage_percent", percent_or_null(f.repeat_coverage_percent())},
        {"missed_percent", percent_or_null(f.missed_percent())},
    };
}

nlohmann::ordered_json to_json(const WireCounts& w) {
    return {
        {"connections", w.connections},
        {"lines_in", w.lines_in},
        {"lines_out", w.lines_out},
        {"commands", w.commands},
        {"sensor_requests", w.sensor_requests},
        {"invalid_lines", w.invalid_lines},
        {"interrupts_sent", w.interrupts_sent},
        {"power_on_presses", w.power_on_presses},
        {"power_on_repeats", w.power_on_repeats},
        {"dropped_connections", w.dropped_connections},
    };
}

nlohmann::ordered_json to_json(const ReactionStats& r) {
    // Unmeasured times become null under the same keys, so a reader finds one shape either way and
    // cannot take a default 0.0 for an instant reaction.
    if (!r.measured) {
        return {{"answered", r.answered}, {"unanswered", r.unanswered},
                {"last", nullptr},        {"p50", nullptr},
                {"p99", nullptr},         {"max", nullptr}};
    }
    return {
        {"answered", r.answered},        {"unanswered", r.unanswered},
        {"last", rounded(r.last_ms, 3)}, {"p50", rounded(r.p50_ms, 3)},
        {"p99", rounded(r.p99_ms, 3)},   {"max", rounded(r.max_ms, 3)},
    };
}

nlohmann::ordered_json to_json(const Pose& pose) {
    return {{"x_cm", rounded(pose.x_cm, 2)},
            {"y_cm", rounded(pose.y_cm, 2)},
            {"heading_deg", rounded(degrees(pose.heading_rad), 2)}};
}

nlohmann::ordered_json to_json(const RunInfo& r) {
    return {
        {"lumo_sim", r.version},
        {"seed", r.seed},
        {"noise", r.noise},
        {"beam_deg", r.beam_deg},
        {"sensor_noise_cm", r.sensor_noise_cm},
        {"duration_s", r.duration_s ? nlohmann::ordered_json(*r.duration_s) : nullptr},
        {"app", r.app.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.app)},
        {"speed", r.speed},
        {"clock", r.virtual_clock ? "virtual" : "real"},
    };
}

nlohmann::ordered_json to_json(const CleanedCells& cells) {
    return {{"cols", cells.cols}, {"rows", cells.rows}, {"lengths", cells.lengths()}};
}

nlohmann::ordered_json to_json(const RoomSummary& r) {
    nlohmann::ordered_json room = {{"map", r.map},
                                   {"start", to_json(r.start)},
                                   {"seconds", rounded(r.seconds, 3)},
                                   {"started", r.started}};
    // update() merges the figures into the room's own level and overwrites a key already there, so
    // no figure may share a name with a room field.
    room.update(to_json(r.figures));
    room["self_power_off_s"] = seconds_or_null(r.self_power_off_s);
    room["self_power_off_at"] =
        r.self_power_off_at ? to_json(*r.self_power_off_at) : nlohmann::ordered_json(nullptr);
    room["self_power_off_why"] = r.self_power_off_why
                                     ? nlohmann::ordered_json(*r.self_power_off_why)
                                     : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json curve = nlohmann::ordered_json::array();
    // The position in the list is the second it stands for, so each value is written and none may
    // be skipped.
    for (const double percent : r.coverage_curve) curve.push_back(rounded(percent, 2));
    room["coverage_curve"] = std::move(curve);
    nlohmann::ordered_json dust = nlohmann::ordered_json::array();
    for (const double percent : r.dust_curve) dust.push_back(rounded(percent, 2));
    room["dust_curve"] = std::move(dust);
    room["cleaned_cells"] = to_json(r.cleaned_cells);
    nlohmann::ordered_json time_to = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < CoverageTimeline::kMilestones.size(); ++i) {
        // The cast to int makes the key "25", where to_string on the double would give
        // "25.000000". Two milestones with the same whole part would therefore land on one key.
        time_to[std::to_string(static_cast<int>(CoverageTimeline::kMilestones[i]))] =
            seconds_or_null(r.time_to_coverage_s[i]);
    }
    room["time_to_coverage_s"] = std::move(time_to);
    room["wire"] = to_json(r.wire);
    room["reaction_ms"] = to_json(r.reactions);
    nlohmann::ordered_json samples = nlohmann::ordered_json::array();
    for (const double ms : r.reaction_samples_ms) samples.push_back(rounded(ms, 3));
    room["reaction_samples_ms"] = std::move(samples);
    return room;
}

nlohmann::ordered_json to_json(const Summary& s) {
    nlohmann::ordered_json summary = to_json(s.run);
    // The cast picks the RoomSummary overload. Without it the call would choose this same function
    // again and recurse without end.
    summary.update(to_json(static_cast<const RoomSummary&>(s)));
    // The keys from here on are added after the room's, so they follow them in the output.
    summary["controller"] = {
        {"exit", s.controller_exit ? nlohmann::ordered_json(*s.controller_exit) : nullptr},
        {"ended_s", seconds_or_null(s.controller_ended_s)}};
    summary["end"] = to_string(s.end);
    summary["end_at"] = s.end_at ? to_json(*s.end_at) : nlohmann::ordered_json(nullptr);
    summary["end_motion"] = s.end_motion ? nlohmann::ordered_json(*s.end_motion) : nullptr;
    summary["no_progress_s"] = rounded(s.no_progress_s, 1);
    nlohmann::ordered_json earlier = nlohmann::ordered_json::array();
    // Earlier rooms are plain RoomSummary values, so their objects carry no run facts and no
    // ending.
    for (const RoomSummary& room : s.earlier_rooms) earlier.push_back(to_json(room));
    summary["earlier_rooms"] = std::move(earlier);
    // Unlike the optional fields above, this key is left out altogether when there is no frame.
    if (s.map_frame) summary["map_frame"] = mapio::to_json(*s.map_frame);
    return summary;
}

}  // namespace lumo_sim
