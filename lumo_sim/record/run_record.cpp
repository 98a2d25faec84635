/*
 * Turns a run into one JSON record and back, and takes the same figures from a run's summary. Keys
 * that summary and record share go through one reader; what the two place differently is filled in
 * afterwards by their own functions. Writing merges the figures, or the same keys as nulls, into
 * one ordered object. Reading checks the version first, lets the error field decide whether
 * figures are expected, and then compares the stored ending with the one the rebuilt record gives.
 * A changed key has to change in both writer and reader.
 */
#include "record/run_record.h"

#include <algorithm>
#include <cmath>

#include "results/summary.h"
#include "world/map.h"

namespace lumo_sim::record {

namespace {

// Writes null for a time that was not measured, so that its 0 is not taken for a reaction of 0 ms.
// The reader relies on this null to set `measured` again.
nlohmann::ordered_json measured_or_null(const Reactions& reactions, double ms) {
    return reactions.measured ? nlohmann::ordered_json(ms) : nlohmann::ordered_json(nullptr);
}

// Both branches are wrapped in the JSON type because the conditional operator needs one common
// type for a value and a null.
nlohmann::ordered_json or_null(const std::optional<double>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json or_null(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json or_null(const std::optional<std::int64_t>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Null gives none, while 0 stays a count of 0: a home with unknown rooms differs from one where
// none was entered. A stored count is read as unsigned, then widened to the signed type the
// figures use.
std::optional<std::int64_t> optional_count(const Fields& fields, const char* key) {
    if (fields.is_null(key)) return std::nullopt;
    return static_cast<std::int64_t>(fields.unsigned_integer(key));
}

nlohmann::ordered_json numbers(const std::vector<double>& values) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const double v : values) list.push_back(v);
    return list;
}

// Drops any fraction, so a milestone of 90 gives the key "90". Writer and reader both build their
// keys here and so agree; two milestones with the same whole part would share one key.
std::string milestone_key(std::size_t i) {
    return std::to_string(static_cast<int>(kMilestones[i]));
}

// Lists every milestone, with null where there is no time, so the set of keys does not depend on
// how far the run got.
nlohmann::ordered_json milestones_json(
    const std::array<std::optional<double>, kMilestones.size()>& times) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < kMilestones.size(); ++i) {
        json[milestone_key(i)] = or_null(times[i]);
    }
    return json;
}

// Times are matched to milestones by position in kMilestones, the same order milestones_json
// walks.
std::array<std::optional<double>, kMilestones.size()> read_milestones(const Fields& times) {
    std::array<std::optional<double>, kMilestones.size()> read{};
    for (std::size_t i = 0; i < kMilestones.size(); ++i) {
        read[i] = times.optional_number(milestone_key(i).c_str());
    }
    return read;
}

std::size_t count(const Fields& fields, const char* key) {
    return static_cast<std::size_t>(fields.unsigned_integer(key));
}

// The figure fields, in the order runs.jsonl lists them.
nlohmann::ordered_json figures_json(const RunFigures& f) {
    // Three optional figures are left to all_figures_json, which omits them when absent. The run's
    // ending and the controller's exit are not here either: to_json writes them. Keys keep the
    // order of this list because the JSON type is the ordered one.
    return {{"started", f.started},
            {"seconds", f.seconds},
            {"presses", f.presses},
            {"coverage_percent", f.coverage_percent},
            {"reachable_coverage_percent", f.reachable_coverage_percent},
            {"coverage_curve", numbers(f.coverage_curve)},
            {"dust_curve", numbers(f.dust_curve)},
            {"cleaned_cells", f.cleaned_cells ? lumo_sim::to_json(*f.cleaned_cells)
                                              : nlohmann::ordered_json(nullptr)},
            {"time_to_coverage_s", milestones_json(f.time_to_coverage_s)},
            {"dust_collected", f.dust_collected},
            {"dust_initial", f.dust_initial},
            {"dusty_floor_percent", or_null(f.dusty_floor_percent)},
            {"distance_m", f.distance_m},
            {"bumps", f.bumps},
            {"interrupts", f.interrupts},
            {"rooms", or_null(f.rooms)},
            {"rooms_entered", or_null(f.rooms_entered)},
            {"rooms_entered_percent", or_null(f.rooms_entered_percent)},
            {"wall_coverage_percent", or_null(f.wall_coverage_percent)},
            {"corner_coverage_percent", or_null(f.corner_coverage_percent)},
            {"repeat_coverage_percent", or_null(f.repeat_coverage_percent)},
            {"missed_percent", or_null(f.missed_percent)},
            {"reaction_ms",
             {{"answered", f.reactions.answered},
              {"p50", measured_or_null(f.reactions, f.reactions.p50_ms)},
              {"p99", measured_or_null(f.reactions, f.reactions.p99_ms)},
              {"max", measured_or_null(f.reactions, f.reactions.max_ms)}}},
            {"reaction_samples_ms", numbers(f.reaction_samples_ms)},
            {"self_power_off_s", or_null(f.self_power_off_s)},
            {"self_power_off_at",
             f.self_power_off_at ? to_json(*f.self_power_off_at) : nlohmann::ordered_json(nullptr)},
            {"self_power_off_why", or_null(f.self_power_off_why)},
            {"no_progress_s", f.no_progress_s},
            {"beam_deg", f.beam_deg},
            {"noise", f.noise},
            {"sensor_noise_cm", f.sensor_noise_cm},
            {"connections", f.connections},
            {"invalid_lines", f.invalid_lines}};
}

// The figures as runs.jsonl lists them: a record from before runs kept their dropped connections
// or where they ended goes on without them, so that it reads back as it was.
nlohmann::ordered_json all_figures_json(const RunFigures& f) {
    nlohmann::ordered_json figures = figures_json(f);
    if (f.dropped_connections) figures["dropped_connections"] = *f.dropped_connections;
    if (f.end_at) figures["end_at"] = to_json(*f.end_at);
    if (f.end_motion) figures["end_motion"] = *f.end_motion;
    return figures;
}

// A run without figures lists the same keys, each null, and was never started.
nlohmann::ordered_json no_figures_json() {
    // Default figures supply the key names, so a key added to figures_json appears here by itself.
    // The three that all_figures_json adds only when present must be named by hand.
    nlohmann::ordered_json none = figures_json(RunFigures{});
    none["dropped_connections"] = nullptr;
    none["end_at"] = nullptr;
    none["end_motion"] = nullptr;
    // Replaces whole values, so nested objects such as reaction_ms become a single null too.
    // `started` has to be set after this loop, or it would be null as well.
    for (auto& value : none) value = nullptr;
    none["started"] = false;
    return none;
}

CleanedCells read_cleaned_cells(const Fields& cells) {
    const std::int64_t cols = cells.integer("cols");
    const std::int64_t rows = cells.integer("rows");
    // The range is checked on the 64-bit values, before they are narrowed to int, so that an
    // oversized number cannot wrap into a plausible side. Zero is accepted, and a bad row count is
    // also reported under "cols".
    if (cols < 0 || rows < 0 || cols > Map::kMaxSide || rows > Map::kMaxSide) {
        cells.fail("cols", "is not the side of a map");
    }
    try {
        return CleanedCells::from_lengths(static_cast<int>(cols), static_cast<int>(rows),
                                          cells.string("lengths"));
    } catch (const std::invalid_argument& e) {
        // Lengths that do not fit the grid are reported as a fault of this field, with the
        // decoder's own words, instead of leaving as a bare invalid_argument.
        cells.fail("lengths", e.what());
    }
}

// The figures a run record and lumo_sim's summary both hold under the same keys.
RunFigures read_shared_figures(const Fields& r) {
    // Leaves presses, the connection counts, invalid lines, the controller's exit and the ending
    // at their defaults: summary and record keep these in different places or treat them
    // differently, so each caller fills them in.
    RunFigures f;
    f.seconds = r.number("seconds");
    f.started = r.boolean("started");
    f.coverage_percent = r.number("coverage_percent");
    f.reachable_coverage_percent = r.number("reachable_coverage_percent");
    f.coverage_curve = r.numbers("coverage_curve");
    f.time_to_coverage_s = read_milestones(r.object("time_to_coverage_s"));
    // Records from before runs kept their dust curve and cleaned cells lack them.
    f.dust_curve = r.numbers("dust_curve");
    if (!r.is_null("cleaned_cells")) {
        f.cleaned_cells = read_cleaned_cells(r.object("cleaned_cells"));
    }
    f.dust_collected = r.number("dust_collected");
    f.dust_initial = r.number("dust_initial");
    // Records from before runs kept the dusty share of their floor lack it.
    if (r.has("dusty_floor_percent"))
        f.dusty_floor_percent = r.optional_number("dusty_floor_percent");
    f.distance_m = r.number("distance_m");
    f.bumps = r.integer("bumps");
    f.interrupts = r.integer("interrupts");
    // Present in every record, null when the run could not know them.
    f.rooms = optional_count(r, "rooms");
    f.rooms_entered = optional_count(r, "rooms_entered");
    f.rooms_entered_percent = r.optional_number("rooms_entered_percent");
    f.wall_coverage_percent = r.optional_number("wall_coverage_percent");
    f.corner_coverage_percent = r.optional_number("corner_coverage_percent");
    f.repeat_coverage_percent = r.optional_number("repeat_coverage_percent");
    f.missed_percent = r.optional_number("missed_percent");
    const Fields reactions = r.object("reaction_ms");
    // Null times: a run on the virtual clock, whose reactions are not measured.
    const std::optional<double> p50 = reactions.optional_number("p50");
    f.reactions.answered = count(reactions, "answered");
    // The median alone decides for all three times. When it is null the other two are not read and
    // stay 0; when it is a number they must be numbers too.
    f.reactions.measured = p50.has_value();
    if (f.reactions.measured) {
        f.reactions.p50_ms = *p50;
        f.reactions.p99_ms = reactions.number("p99");
        f.reactions.max_ms = reactions.number("max");
    }
    f.reaction_samples_ms = r.numbers("reaction_samples_ms");
    f.self_power_off_s = r.optional_number("self_power_off_s");
    if (const auto at = r.optional_object("self_power_off_at"))
        f.self_power_off_at = read_pose(*at);
    f.self_power_off_why = r.optional_string("self_power_off_why");
    // Absent from records and summaries written before runs kept it.
    if (r.has("end_at")) {
        // A missing key and a null one both leave the pose empty, but writing it back omits the
        // key in either case.
        if (const auto at = r.optional_object("end_at")) f.end_at = read_pose(*at);
    }
    if (r.has("end_motion")) f.end_motion = r.optional_string("end_motion");
    f.no_progress_s = r.number("no_progress_s");
    f.beam_deg = r.number("beam_deg");
    f.noise = r.number("noise");
    f.sensor_noise_cm = r.number("sensor_noise_cm");
    return f;
}

// The word must be one that run_ending_from knows. "interrupted" and "failed" come from
// RunRecord::end instead, which is why read_run_record calls this only for a run that has figures
// and was not cut short.
RunEnding read_ending(const Fields& r) {
    const std::string word = r.string("end");
    const std::optional<RunEnding> end = run_ending_from(word);
    if (!end) r.fail("end", "is not a way a run ends");
    return *end;
}

}  // namespace

// Only an exact match passes. With kRecordVersion at 4, a 3 is refused as older and a 5 as newer,
// each with its own advice. Call it before reading other fields, so that a record of another
// version is reported as such and not as one with a missing or odd field.
void check_version(const Fields& record, const char* key) {
    if (!record.has(key)) {
        throw RecordError(record.where() +
                          " was written by a lumo_sim from before its records had a version "
                          "(version 1), which this lumo_sim does not read: run the sweep again");
    }
    const std::int64_t version = record.integer(key);
    if (version > kRecordVersion) {
        throw RecordError(record.where() + " is of record version " + std::to_string(version) +
                          ", newer than this lumo_sim reads (" + std::to_string(kRecordVersion) +
                          "): read it with a newer lumo_sim");
    }
    if (version < kRecordVersion) {
        throw RecordError(record.where() + " is of record version " + std::to_string(version) +
                          ", older than this lumo_sim reads (" + std::to_string(kRecordVersion) +
                          "): run the sweep again");
    }
}

// With values for seconds 0, 1 and 2, a time of 1.7 reads index 1, a time of 10 reads index 2 and
// a negative time reads index 0. An empty curve returns early, as size() - 1 would wrap around.
double RunFigures::coverage_at(double t_s) const {
    if (coverage_curve.empty()) return 0.0;
    const double second = std::max(0.0, std::floor(t_s));
    // The comparison is made in double before the cast, because converting a double too large for
    // size_t is undefined.
    const std::size_t last = coverage_curve.size() - 1;
    return coverage_curve[second >= static_cast<double>(last) ? last
                                                              : static_cast<std::size_t>(second)];
}

// The summary nests these counts under "wire" and names the presses "power_on_presses", where a
// record has them at its top level. Dropped connections are read unconditionally here, while a
// record may lack them.
RunFigures figures_from_summary(const nlohmann::json& summary, const std::string& where) {
    const Fields s(summary, where);
    RunFigures f = read_shared_figures(s);
    const Fields wire = s.object("wire");
    f.presses = count(wire, "power_on_presses");
    f.connections = count(wire, "connections");
    f.dropped_connections = count(wire, "dropped_connections");
    f.invalid_lines = count(wire, "invalid_lines");
    const Fields controller = s.object("controller");
    f.controller_exit = controller.optional_string("exit");
    f.controller_ended_s = controller.optional_number("ended_s");
    f.end = read_ending(s);
    return f;
}

// Tests the same two conditions as lost(), in the same order, so the figures are looked into only
// once they are known to exist.
std::string RunRecord::why_lost() const {
    if (!figures) return error ? *error : "it has no figures";
    if (!figures->started) return "the controller never started";
    return "";
}

// Interruption comes first: a run cut short before it had figures is "interrupted", not "failed",
// and one with figures does not show the ending stored in them.
std::string RunRecord::end() const {
    if (interrupted) return "interrupted";
    return figures ? std::string(to_string(figures->end)) : "failed";
}

nlohmann::ordered_json to_json(const RunRecord& run) {
    nlohmann::ordered_json out = {{"lumo_run", kRecordVersion},
                                  {"id", run.id},
                                  {"map", run.map},
                                  {"seed", run.seed},
                                  {"start", lumo_sim::to_json(run.start)},
                                  {"duration_s", run.duration_s},
                                  {"end", run.end()},
                                  {"interrupted", run.interrupted}};
    // The figures share no key with the head above, so the merge only appends. "end" is written
    // above from run.end(), which also covers runs without figures.
    out.update(run.figures ? all_figures_json(*run.figures) : no_figures_json());
    const RunFigures* f = run.figures ? &*run.figures : nullptr;
    out["exit"] = {{"lumo_sim", run.lumo_sim_exit},
                   {"controller", f ? or_null(f->controller_exit) : nullptr},
                   {"controller_ended_s", f ? or_null(f->controller_ended_s) : nullptr}};
    // Left out entirely when not kept, not written as null: read_run_record tells the two cases
    // apart by whether the keys are present.
    if (run.costs_kept) {
        out["wall_s"] = run.wall_s;
        out["cpu_s"] = run.cpu_s;
        out["max_rss_kb"] = run.max_rss_kb;
    }
    out["trace"] = run.trace;
    out["console_log"] = run.console_log;
    out["log"] = run.log;
    out["error"] = or_null(run.error);
    return out;
}

// Builds the record in an order its last checks depend on: `interrupted`, the error and the
// figures must be set before end() is compared with the stored word.
RunRecord read_run_record(const nlohmann::json& line, const std::string& where) {
    const Fields r(line, where);
    check_version(r, "lumo_run");
    RunRecord run;
    run.id = r.string("id");
    run.map = r.string("map");
    run.seed = r.unsigned_integer("seed");
    run.start = read_pose(r.object("start"));
    run.duration_s = r.number("duration_s");
    run.interrupted = r.boolean("interrupted");
    run.error = r.optional_string("error");
    const Fields exit = r.object("exit");
    run.lumo_sim_exit = exit.string("lumo_sim");
    // The error field alone decides here: without one, the figures must be readable; with one,
    // `figures` stays empty and the curve must be null, as no_figures_json writes it.
    if (!run.error) {
        run.figures = read_shared_figures(r);
        run.figures->presses = count(r, "presses");
        run.figures->connections = count(r, "connections");
        // Absent from records written before runs kept them.
        if (r.has("dropped_connections")) {
            run.figures->dropped_connections = count(r, "dropped_connections");
        }
        run.figures->invalid_lines = count(r, "invalid_lines");
        run.figures->controller_exit = exit.optional_string("controller");
        run.figures->controller_ended_s = exit.optional_number("controller_ended_s");
        // A run cut short did not end its own way; its figures are kept, not its ending.
        if (!run.interrupted) run.figures->end = read_ending(r);
    } else if (!r.is_null("coverage_curve")) {
        r.fail("coverage_curve", "holds figures although the run failed");
    }
    // The stored word repeats what other fields say, so a mismatch means the line contradicts
    // itself. For example, "failed" on a line marked interrupted is refused, since end() gives
    // "interrupted".
    if (r.string("end") != run.end()) {
        r.fail("end", "is not \"" + run.end() + "\", as its other fields say the run ended");
    }
    // One of the keys is enough to have all three read, so a line with only part of the costs is
    // not taken for one without costs.
    run.costs_kept = r.has("wall_s") || r.has("cpu_s") || r.has("max_rss_kb");
    if (run.costs_kept) {
        run.wall_s = r.number("wall_s");
        run.cpu_s = r.number("cpu_s");
        run.max_rss_kb = static_cast<long>(r.integer("max_rss_kb"));
    }
    run.trace = r.string("trace");
    run.console_log = r.string("console_log");
    run.log = r.string("log");
    return run;
}

// Records hold the heading in degrees and Pose holds it in radians, so 180 is read as pi. The
// values are given by position and must follow the order of Pose's fields.
Pose read_pose(const Fields& pose) {
    return {pose.number("x_cm"), pose.number("y_cm"), radians(pose.number("heading_deg"))};
}

}  // namespace lumo_sim::record
