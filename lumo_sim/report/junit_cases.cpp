/*
 * Translates two kinds of result into JUnit suites: the comparison of two sweeps, and the runs of
 * a single sweep. compare_suite first emits the figures map by map, then the runs that were lost,
 * interrupted or disturbed, which RunsOfMaps gathers per map and add_run_cases turns into cases.
 * sweep_suite goes its own way: it walks the planned runs and looks up each one's record by id, so
 * that a run without a record still shows. Both only read their arguments and return the suite,
 * leaving the writing to the caller.
 */
#include "report/junit_cases.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

namespace lumo_sim::report {

namespace {

using junit::Case;
using junit::Outcome;

// The values go through C varargs, so strings must be passed as c_str(). The result is cut at 511
// characters; texts of unknown length, such as a run's reason or a list of runs, are therefore
// joined on outside it.
std::string printed(const char* format, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// "base 95.2 %, new 60.3 %, change -30.1 points, p = 0.0078 (Wilcoxon signed-rank, 8 pairs)",
// as compare's table gives them.
std::string figure_text(const FigureChange& c) {
    // The difference of two percentages is given in points: from 90 % to 80 % is 10 points, not 10
    // %. Other units stay as they are.
    const std::string change_unit = c.unit == "%" ? "points" : c.unit;
    return printed("base %.1f %s, new %.1f %s, change %+.1f %s, p = %.4f (%s, %d pairs)", c.base,
                   c.unit.c_str(), c.next, c.unit.c_str(), c.change, change_unit.c_str(),
                   c.test.p_value, c.test_name.c_str(), c.pairs);
}

Case compare_case(const std::string& map, std::string name) {
    Case c;
    c.classname = "lumo.compare." + map;
    c.name = std::move(name);
    return c;
}

// Why no figure can be decided; empty when they can (each map's pairs aside).
std::string why_undecided(const Comparison& comparison, const GateLimits& limits) {
    // The text does not depend on a map: once it is non-empty, compare_suite hands it to every
    // figure, and figures of maps without a disturbed run are skipped as well.
    if (!comparison.disturbed() || limits.accept_disturbed) return {};
    return "cannot decide: " + std::to_string(comparison.disturbed_in_base.total()) +
           " run(s) of BASE and " + std::to_string(comparison.disturbed_in_new.total()) +
           " of NEW disturbed by the host; run the sweeps again with fewer runs at once, or "
           "pass --accept-disturbed to count them";
}

// The order of the tests is the rule: a comparison that cannot be decided comes first, then too
// few pairs, and only then the verdict. A figure marked worse is thus skipped, not failed, while
// either doubt stands. A figure that meets none of the three keeps the default outcome, passed.
Case figure_case(const FigureChange& change, const std::string& undecided,
                 std::optional<int> too_few_pairs, const Comparison& comparison,
                 const GateLimits& limits) {
    Case c = compare_case(change.map, change.figure);
    // Set before the outcome is chosen, so that skipped and passed cases show their numbers too.
    c.output = change.figure + ": " + figure_text(change);
    if (!undecided.empty()) {
        c.outcome = Outcome::Skipped;
        c.message = undecided;
    } else if (too_few_pairs && !limits.allow_few_pairs) {
        c.outcome = Outcome::Skipped;
        // `too_few_pairs` holds the number of pairs the map has; it is empty when the map is not
        // listed as short of them.
        c.message = printed(
            "cannot decide: %d pairs, at least %d needed for any test to reach p < %g; run more "
            "seeds, or pass --allow-few-pairs to decide on these",
            *too_few_pairs, comparison.min_pairs, limits.significance);
    } else if (change.worse) {
        c.outcome = Outcome::Failed;
        c.type = "worse";
        c.message = change.figure + " worse: " + figure_text(change);
        c.details = printed("beyond its limit with p < %g", limits.significance);
    }
    return c;
}

// Runs of one side grouped by their map, in the matrix's order of maps.
struct RunsOfMaps {
    std::vector<std::pair<std::string, std::vector<std::string>>> maps;  // "id (why)" each

    // Maps keep the order in which they are first added, so the order of the caller's runs decides
    // the order of the cases; a std::map would sort them by name.
    void add(const std::string& map, std::string run) {
        auto it =
            std::find_if(maps.begin(), maps.end(), [&](const auto& m) { return m.first == map; });
        // insert returns the new element's place, which is needed because growing the vector
        // invalidates earlier iterators.
        if (it == maps.end()) it = maps.insert(maps.end(), {map, {}});
        it->second.push_back(std::move(run));
    }
};

std::string joined(const std::vector<std::string>& items, const char* by) {
    std::string text;
    // The separator goes in front of an item once there is text, so "a" and "b" by "; " give "a;
    // b", and an empty list gives an empty string.
    for (const std::string& item : items) text += (text.empty() ? "" : by) + item;
    return text;
}

// A case per map of `runs`, its message "N run(s) WHAT: the runs".
void add_run_cases(std::vector<Case>& cases, const RunsOfMaps& runs, const std::string& name,
                   const std::string& what, Outcome outcome, const std::string& type,
                   const std::string& note) {
    // A map without such runs has no entry, so an empty group adds no case at all.
    for (const auto& [map, of_map] : runs.maps) {
        Case c = compare_case(map, name);
        c.outcome = outcome;
        // junit::write leaves out an empty type, so a skipped case shows none even when the caller
        // passes one.
        c.type = outcome == Outcome::Skipped ? "" : type;
        // With two runs and a note this reads "2 run(s) WHAT: a (why); b (why) (note)".
        c.message = std::to_string(of_map.size()) + " run(s) " + what + ": " +
                    joined(of_map, "; ") + (note.empty() ? "" : " (" + note + ")");
        cases.push_back(std::move(c));
    }
}

}  // namespace

junit::Suite compare_suite(const Comparison& comparison, const GateLimits& limits,
                           const record::SweepMatrix& matrix) {
    // The lists of lost and interrupted runs are read by id alone, so their maps have to be looked
    // up in the matrix.
    std::map<std::string, std::string> map_of;  // run id: its map
    for (const record::PlannedRunRecord& run : matrix.runs) map_of[run.id] = run.map;
    const auto map_named = [&](const std::string& id) {
        const auto it = map_of.find(id);
        // A run the matrix does not name is still reported, under the map "unknown", rather than
        // dropped.
        return it == map_of.end() ? std::string("unknown") : it->second;
    };
    const std::map<std::string, int> too_few(comparison.too_few_pairs.begin(),
                                             comparison.too_few_pairs.end());

    junit::Suite suite;
    suite.name = "lumo_sim compare";
    const std::string undecided = why_undecided(comparison, limits);
    // Going by the matrix's maps and picking out each one's changes keeps a map's cases together,
    // whatever the order of `changes`.
    for (const std::string& map : matrix.map_names()) {
        const auto few = too_few.find(map);
        const std::optional<int> pairs =
            few == too_few.end() ? std::nullopt : std::optional<int>(few->second);
        for (const FigureChange& change : comparison.changes) {
            if (change.map != map) continue;
            suite.cases.push_back(figure_case(change, undecided, pairs, comparison, limits));
        }
        // The reason applies to the whole comparison, so each map gets the same skipped case in
        // place of a silent gap.
        if (!comparison.reactions_not_measured.empty()) {
            Case c = compare_case(map, "reaction p99");
            c.outcome = Outcome::Skipped;
            c.message = "not measured on the virtual clock (" + comparison.reactions_not_measured +
                        "), left out";
            suite.cases.push_back(std::move(c));
        }
    }

    RunsOfMaps lost_in_new;
    for (const LostRun& run : comparison.lost_in_new)
        lost_in_new.add(map_named(run.id), run.id + " (" + run.why + ")");
    // The limit is on the total over the maps, not on each map. With a limit of 2 and three runs
    // lost, two in one map and one in another, both maps' cases fail; with exactly two lost, they
    // are skipped.
    const bool too_many_lost =
        static_cast<int>(comparison.lost_in_new.size()) > limits.max_runs_lost;
    add_run_cases(suite.cases, lost_in_new, "runs lost in NEW",
                  "lost in NEW whose BASE run was sound",
                  too_many_lost ? Outcome::Failed : Outcome::Skipped, "worse",
                  std::to_string(comparison.lost_in_new.size()) + " in all, " +
                      (too_many_lost ? "more than" : "within") + " --max-runs-lost " +
                      std::to_string(limits.max_runs_lost));

    RunsOfMaps lost_in_base;
    for (const LostRun& run : comparison.lost_in_base)
        lost_in_base.add(map_named(run.id), run.id + " (" + run.why + ")");
    // Losses in BASE do not count against NEW, so these are skipped whatever their number.
    add_run_cases(suite.cases, lost_in_base, "runs lost in BASE",
                  "lost in BASE only, left out of the tests", Outcome::Skipped, "", "");

    RunsOfMaps lost_in_both;
    for (const std::string& id : comparison.lost_in_both) lost_in_both.add(map_named(id), id);
    add_run_cases(suite.cases, lost_in_both, "runs lost in both", "lost in both, left out",
                  Outcome::Skipped, "", "");

    RunsOfMaps interrupted;
    for (const LostRun& run : comparison.interrupted)
        interrupted.add(map_named(run.id), run.id + " (" + run.why + ")");
    add_run_cases(suite.cases, interrupted, "runs interrupted",
                  "interrupted by a sweep's Ctrl-C, left out of the tests", Outcome::Skipped, "",
                  "");

    // Goes with why_undecided: unless accepted, disturbed runs are in error here while the figures
    // are skipped, so the suite does not pass as if it had been decided.
    const Outcome disturbed = limits.accept_disturbed ? Outcome::Skipped : Outcome::Error;
    const std::string disturbed_note =
        limits.accept_disturbed ? "counted as --accept-disturbed asks" : "no evidence either way";
    for (const auto& [side, runs] : {std::pair{"BASE", &comparison.disturbed_in_base},
                                     std::pair{"NEW", &comparison.disturbed_in_new}}) {
        RunsOfMaps of_side;
        // These ids come already grouped by map, so map_named is not needed.
        for (const auto& [map, ids] : runs->maps) {
            for (const std::string& id : ids) of_side.add(map, id);
        }
        add_run_cases(suite.cases, of_side, std::string("runs disturbed in ") + side,
                      std::string("of ") + side +
                          " disturbed by the host (on its clock their controller lost its "
                          "connection or dialled again)",
                      disturbed, "disturbed", disturbed_note);
    }
    return suite;
}

junit::Suite sweep_suite(const std::vector<record::PlannedRunRecord>& planned,
                         const std::vector<record::RunRecord>& records) {
    // Points into `records`, which outlives this call. If an id occurs twice, the later record
    // wins.
    std::map<std::string, const record::RunRecord*> by_id;
    for (const record::RunRecord& r : records) by_id[r.id] = &r;

    junit::Suite suite;
    suite.name = "lumo_sim sweep";
    for (const record::PlannedRunRecord& run : planned) {
        Case c;
        c.classname = "lumo.sweep." + run.map;
        c.name = run.id;
        const auto found = by_id.find(run.id);
        if (found == by_id.end()) {
            c.outcome = Outcome::Skipped;
            c.message = "not run: the sweep was stopped before it began";
            suite.cases.push_back(std::move(c));
            continue;
        }
        const record::RunRecord& r = *found->second;
        const record::RunFigures* f = r.figures ? &*r.figures : nullptr;
        // Without figures the case keeps a time of 0 and no output.
        if (f != nullptr) {
            c.time_s = f->seconds;
            c.output = printed("%.1f %% of the reachable floor in %.1f s; ended: ",
                               f->reachable_coverage_percent, f->seconds) +
                       r.end() + "; connections " + std::to_string(f->connections) + ", dropped " +
                       std::to_string(f->dropped_connections.value_or(0));
        }
        if (r.interrupted) {
            // Tested ahead of lost(), so a run cut short by the user is skipped even if it would
            // otherwise count as failed.
            c.outcome = Outcome::Skipped;
            c.message = f ? printed("interrupted by the sweep's Ctrl-C at %.1f s", f->seconds)
                          : "interrupted by the sweep's Ctrl-C: " + r.why_lost();
        } else if (r.lost()) {
            c.outcome = Outcome::Failed;
            // A lost run that has figures did end with a record of its time, so its loss is put
            // down to a controller that never started; one without figures simply failed.
            c.type = f ? "never started" : "failed";
            c.message = r.why_lost();
        } else if (f->lost_connection()) {
            // `f` is used here without a null test: this branch relies on lost() being true for
            // every record without figures.
            c.outcome = Outcome::Failed;
            c.type = "lost connection";
            c.message = printed(
                "the controller lost its connection or dialled again: it connected %zu time(s) "
                "and dropped %zu connection(s) before the run's time was up",
                f->connections, f->dropped_connections.value_or(0));
        }
        suite.cases.push_back(std::move(c));
    }
    return suite;
}

}  // namespace lumo_sim::report
