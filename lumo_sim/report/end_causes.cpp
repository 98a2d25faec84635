/*
 * Groups runs by the way they ended and the cause behind it, then renders the groups as one line
 * of text or as JSON. A single run is classified first; the grouping calls that classifier for
 * each run, adds the id to the matching cause and keeps the place for marking on a map. Both
 * renderers read the finished groups, so the order of causes set while grouping is the order they
 * show.
 */
#include "report/end_causes.h"

#include <algorithm>
#include <cstdio>

#include "results/run_ending.h"
#include "results/summary.h"

namespace lumo_sim::report {

namespace {

// The member pointer picks x or y, so both coordinates share the rounding and the null for an
// unknown place.
nlohmann::ordered_json coordinate(const std::optional<Vec2>& at, double Vec2::*axis) {
    return at ? nlohmann::ordered_json(rounded((*at).*axis, 2)) : nullptr;
}

}  // namespace

// The denominator is the runs that ended the same way, not all runs. With 16 self power-offs among
// 40 runs, a cause holding 15 gets 93.75 here and 37.5 from of_runs_percent.
double EndCauses::share_percent(const CauseCount& cause) const {
    const int of = cause.end == "stuck" ? stuck : self_power_offs;
    return of > 0 ? 100.0 * cause.runs() / of : 0.0;
}

double EndCauses::of_runs_percent(const CauseCount& cause) const {
    return runs > 0 ? 100.0 * cause.runs() / runs : 0.0;
}

std::optional<EndPlace> end_of(const record::RunRecord& run) {
    if (!run.figures || run.interrupted) return std::nullopt;
    const record::RunFigures& f = *run.figures;
    EndPlace place{run.id, "", "", std::nullopt};
    // The self power-off is tested before the ending, so a run that has both a power-off time and
    // a stuck ending counts once, as a power-off.
    if (f.self_power_off_s) {
        place.end = "self_power_off";
        place.cause = power_off_cause(f.self_power_off_why.value_or(""));
        if (f.self_power_off_at) place.at = f.self_power_off_at->position();
    } else if (f.end == RunEnding::Stuck) {
        place.end = "stuck";
        place.cause = stuck_cause(f.end_motion);
        if (f.end_at) place.at = f.end_at->position();
    } else {
        return std::nullopt;
    }
    return place;
}

EndCauses end_causes_of(const std::vector<const record::RunRecord*>& runs) {
    EndCauses causes;
    // One row per known cause is laid down before any run is looked at, which fixes the order of
    // the output whatever order the runs come in.
    for (const CauseWords& c : kPowerOffCauses) {
        causes.causes.push_back({"self_power_off", std::string(c.word), {}});
    }
    for (const CauseWords& c : kStuckCauses) {
        causes.causes.push_back({"stuck", std::string(c.word), {}});
    }
    causes.causes.push_back({"stuck", std::string(kStuckCause.word), {}});
    for (const record::RunRecord* run : runs) {
        // The same test as in end_of, repeated because its none is ambiguous: a run that ended in
        // another way still belongs in the total of runs, while one without figures or cut short
        // does not.
        if (!run->figures || run->interrupted) continue;
        ++causes.runs;
        std::optional<EndPlace> place = end_of(*run);
        if (!place) continue;
        ++(place->end == "stuck" ? causes.stuck : causes.self_power_offs);
        for (CauseCount& c : causes.causes) {
            if (c.end == place->end && c.cause == place->cause) c.ids.push_back(run->id);
        }
        // The place is moved from here, so this has to follow the loop that compares its end and
        // cause.
        causes.places.push_back(std::move(*place));
    }
    // Causes that no run had go last, once all ids are in; the remaining rows keep their order.
    std::erase_if(causes.causes, [](const CauseCount& c) { return c.ids.empty(); });
    return causes;
}

std::string causes_text(const EndCauses& causes) {
    std::string text;
    for (const CauseCount& c : causes.causes) {
        if (c.end != "self_power_off") continue;
        char share[48];
        // The buffer takes only the count and the share; the words of the cause are appended as a
        // string, so their length is not bound by it.
        std::snprintf(share, sizeof share, "%d (%.0f %%) ", c.runs(), causes.share_percent(c));
        text += (text.empty() ? "" : ", ") + std::string(share) + std::string(cause_text(c.cause));
    }
    std::string stuck;
    for (const CauseCount& c : causes.causes) {
        if (c.end != "stuck") continue;
        // The first cause opens the bracket and the return closes it, so with no stuck runs the
        // text ends in a plain 0.
        stuck += (stuck.empty() ? " (" : ", ") + std::to_string(c.runs()) + " " +
                 std::string(cause_text(c.cause));
    }
    return "self power-offs by cause: " + (text.empty() ? std::string("none") : text) +
           "; stuck runs: " + std::to_string(causes.stuck) + (stuck.empty() ? "" : stuck + ")");
}

nlohmann::ordered_json to_json(const EndCauses& causes) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const CauseCount& c : causes.causes) {
        list.push_back({{"end", c.end},
                        {"cause", c.cause},
                        {"text", std::string(cause_text(c.cause))},
                        {"runs", c.runs()},
                        {"share_percent", rounded(causes.share_percent(c), 2)},
                        {"of_runs_percent", rounded(causes.of_runs_percent(c), 2)},
                        {"ids", c.ids}});
    }
    nlohmann::ordered_json stuck = nlohmann::ordered_json::array();
    for (const EndPlace& p : causes.places) {
        if (p.end != "stuck") continue;
        stuck.push_back({{"id", p.id},
                         {"cause", p.cause},
                         {"x_cm", coordinate(p.at, &Vec2::x)},
                         {"y_cm", coordinate(p.at, &Vec2::y)}});
    }
    return {{"runs", causes.runs},
            {"self_power_offs", causes.self_power_offs},
            {"stuck", causes.stuck},
            {"causes", std::move(list)},
            {"stuck_places", std::move(stuck)}};
}

}  // namespace lumo_sim::report
