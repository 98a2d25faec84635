/*
 * Pairs the runs of two sweeps by map and seed, tests how each map's figures changed, and turns
 * the result into a table, a verdict and an exit status. compare_sweeps does the calculation: it
 * sorts the planned runs into sound pairs or lists of lost and interrupted ones, then makes one
 * row per figure from the pairs. The verdict is worked out from those rows and lists together with
 * the limits, so printing and the exit status need no access to the sweeps. Helpers that pair runs
 * hold pointers into the two SweepResults, which must stay alive and unmoved until the comparison
 * is built.
 */
#include "report/compare.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "quantile.h"
#include "results/run_ending.h"

namespace lumo_sim::report {

using lumo::quantile;

namespace {

constexpr const char* kSignedRank = "Wilcoxon signed-rank";
constexpr const char* kMcNemar = "McNemar exact";

using record::RunFigures;
using record::RunRecord;

// Each planned run of a sweep by map and seed: its record, or none when no folder holds it.
using RunsBySeed = std::map<std::uint64_t, std::pair<std::string, const RunRecord*>>;

// Two passes: the plan makes an entry for each map and seed, then the records found are hung on
// those entries. An entry whose pointer is still null afterwards is a planned run that left no
// record. The pointers lead into results.runs, so the returned map must not outlive `results`.
std::map<std::string, RunsBySeed> by_map_and_seed(const SweepResults& results) {
    std::map<std::string, RunsBySeed> runs;
    for (const record::PlannedRunRecord& planned : results.sweep.matrix.runs) {
        runs[planned.map][planned.seed] = {planned.id, nullptr};
    }
    // If two records share a map and seed, the later one replaces the earlier; the id stays the
    // planned one.
    for (const FoundRun& run : results.runs) {
        runs[run.record.map][run.record.seed].second = &run.record;
    }
    return runs;
}

// Gives the reason a run cannot be used, or nothing when it is not lost. The null test must come
// first, since a missing record has nothing to ask. Interruption is a separate matter, which
// compare_sweeps checks before it looks at this answer.
std::optional<std::string> why_lost(const RunRecord* run) {
    if (run == nullptr) return "missing: no folder holds its record";
    if (run->lost()) return run->why_lost();
    return std::nullopt;
}

// On the host's clock, a run whose controller lost its connection or dialled again was disturbed
// by the host's load; no load reaches a virtual clock.
bool disturbed(const SweepResults& results, const RunRecord* run) {
    // The null and figures tests guard the call at the end. An interrupted run is not counted
    // here, since compare_sweeps lists it as interrupted whatever its connection did.
    return results.sweep.clock == record::SweepClock::Real && run != nullptr && run->figures &&
           !run->interrupted && run->figures->lost_connection();
}

// Looks only at the last group, so runs must be added map by map. The order bedroom, l_hall,
// bedroom would leave two bedroom groups; compare_sweeps avoids that by having the map as its
// outer loop.
void add_disturbed(DisturbedRuns& runs, const std::string& map, const std::string& id) {
    if (runs.maps.empty() || runs.maps.back().first != map) runs.maps.push_back({map, {}});
    runs.maps.back().second.push_back(id);
}

using Pairs = std::vector<std::pair<const RunFigures*, const RunFigures*>>;

// Compares one figure over the pairs of a map. `figure` returns an empty optional for a run
// without a value, and the pair is then left out. It sets neither `gated` nor `worse`: a caller
// that wants a limit on the figure applies it to the result.
template <typename Figure>
FigureChange paired_change(const std::string& map, const std::string& name, const char* unit,
                           const Pairs& pairs, Figure figure) {
    FigureChange change;
    change.map = map;
    change.figure = name;
    change.unit = unit;
    std::vector<double> base;
    std::vector<double> next;
    std::vector<double> differences;
    for (const auto& [b, n] : pairs) {
        const std::optional<double> x = figure(*b);
        const std::optional<double> y = figure(*n);
        // Drops both sides together, so that the two medians and the differences describe the same
        // runs.
        if (!x || !y) continue;
        base.push_back(*x);
        next.push_back(*y);
        differences.push_back(*y - *x);
    }
    change.pairs = static_cast<int>(differences.size());
    change.base = quantile(base, 0.5);
    change.next = quantile(next, 0.5);
    // The median of the differences, not the difference of the medians. With base 10, 20, 60 and
    // new 12, 50, 61 the medians are 20 and 50, but the differences are 2, 30 and 1, so the change
    // is 2. The three printed numbers therefore need not add up.
    change.change = quantile(differences, 0.5);
    change.test = wilcoxon_signed_rank(differences);
    change.test_name = kSignedRank;
    return change;
}

// The share of runs for which `happened` holds, base against new; a rise beyond `max_rise`
// points, significant by McNemar's test on the pairs that differ, is worse.
template <typename Happened>
FigureChange rate_change(const std::string& map, const char* figure, const Pairs& pairs,
                         Happened happened, double max_rise, double significance) {
    FigureChange rate;
    rate.map = map;
    rate.figure = figure;
    rate.unit = "%";
    int in_base = 0;
    int in_next = 0;
    int base_only = 0;
    int next_only = 0;
    // Counts both the totals, for the percentages, and the pairs where just one side has it, for
    // the test. With 20 pairs, 1 run hit in both, 1 in base only and 4 in new only, the rates are
    // 2 of 20 = 10 % and 5 of 20 = 25 %, the change is +15 points, and the test gets 1 and 4.
    for (const auto& [x, y] : pairs) {
        const bool in_x = happened(*x);
        const bool in_y = happened(*y);
        in_base += in_x;
        in_next += in_y;
        base_only += in_x && !in_y;
        next_only += in_y && !in_x;
    }
    rate.pairs = static_cast<int>(pairs.size());
    // Without pairs the division would be by zero, so the rates keep their initial values.
    if (rate.pairs > 0) {
        rate.base = 100.0 * in_base / rate.pairs;
        rate.next = 100.0 * in_next / rate.pairs;
    }
    rate.change = rate.next - rate.base;
    rate.test = mcnemar_exact(base_only, next_only);
    rate.test_name = kMcNemar;
    rate.gated = true;
    // Both conditions are strict: a rise of exactly `max_rise` is still within the limit, and a
    // large rise that is not significant does not count as worse.
    rate.worse = rate.change > max_rise && rate.test.p_value < significance;
    return rate;
}

// Joins runs as "id (why); id (why)"; an empty list gives an empty string.
std::string list_lost(const std::vector<LostRun>& runs) {
    std::string text;
    for (const LostRun& run : runs)
        text += (text.empty() ? "" : "; ") + run.id + " (" + run.why + ")";
    return text;
}

// The table: a line a figure and map, marked WORSE beyond its limit.
void print_changes(const std::vector<FigureChange>& changes, std::ostream& out) {
    char line[512];
    std::snprintf(line, sizeof line, "%-14s %-32s %5s %9s %9s %9s %8s  %s\n", "map", "figure",
                  "pairs", "base", "new", "change", "p", "test");
    out << line;
    for (const FigureChange& c : changes) {
        // A value takes 6 characters, a space and 2 for its unit, which makes the 9 of the "base"
        // and "new" headings; change one and the other must follow. The plus flag shows the
        // direction of a change even when it is a rise.
        std::snprintf(line, sizeof line,
                      "%-14s %-32s %5d %6.1f %-2s %6.1f %-2s %+8.1f %8.4f  %s%s\n", c.map.c_str(),
                      c.figure.c_str(), c.pairs, c.base, c.unit.c_str(), c.next, c.unit.c_str(),
                      c.change, c.test.p_value, c.test_name.c_str(), c.worse ? "  WORSE" : "");
        out << line;
    }
}

// Why each map's runs ended, BASE beside NEW: how many switched themselves off, each cause with its
// share of them, then how many ended stuck, each way with its share of them.
void print_end_causes(const std::vector<EndCausesOfMap>& maps, std::ostream& out) {
    out << "why runs ended (counted, not tested: no part of the verdict; a cause's share is of the "
           "map's self power-offs, or of its stuck runs):\n";
    char line[512];
    const auto row = [&](const std::string& map, const std::string& what, const std::string& base,
                         const std::string& next) {
        std::snprintf(line, sizeof line, "%-14s %-44s %13s %13s\n", map.c_str(), what.c_str(),
                      base.c_str(), next.c_str());
        out << line;
    };
    const auto of_runs = [](int n, int runs) {
        return std::to_string(n) + " of " + std::to_string(runs);
    };
    // Formats one cause as its count and share, such as "3    75 %" for 3 of 4. A cause the side
    // does not have gives a bare "0", which the caller compares against to drop a row that is
    // empty on both sides, so the two must keep the same text.
    const auto share = [](const EndCauses& side, const std::string& end, const std::string& cause) {
        for (const CauseCount& c : side.causes) {
            if (c.end == end && c.cause == cause) {
                char text[32];
                std::snprintf(text, sizeof text, "%d %5.0f %%", c.runs(), side.share_percent(c));
                return std::string(text);
            }
        }
        return std::string("0");
    };
    row("map", "how it ended, and why", "BASE", "NEW");
    for (const EndCausesOfMap& m : maps) {
        row(m.map, "switched itself off", of_runs(m.base.self_power_offs, m.base.runs),
            of_runs(m.next.self_power_offs, m.next.runs));
        // Prints the causes in the order of the word table, not by how often they occur. A cause
        // whose word is not in the table passed gets no row.
        const auto causes = [&](const std::string& end, std::span<const CauseWords> words) {
            for (const CauseWords& cause : words) {
                const std::string word(cause.word);
                const std::string base = share(m.base, end, word);
                const std::string next = share(m.next, end, word);
                if (base == "0" && next == "0") continue;
                row(m.map, "  " + std::string(cause.text), base, next);
            }
        };
        causes("self_power_off", kPowerOffCauses);
        row(m.map, "stuck", of_runs(m.base.stuck, m.base.runs), of_runs(m.next.stuck, m.next.runs));
        causes("stuck", kStuckCauses);
        // kStuckCause is a single object outside the kStuckCauses table, so it is wrapped as a
        // span of one to go through the same printing and comes last.
        causes("stuck", std::span<const CauseWords>(&kStuckCause, 1));
    }
}

// The runs without a pair, a line for each way of losing them.
void print_lost_runs(const Comparison& comparison, std::ostream& out) {
    if (!comparison.lost_in_new.empty()) {
        out << comparison.lost_in_new.size()
            << " run(s) lost in NEW whose BASE run was sound: " << list_lost(comparison.lost_in_new)
            << '\n';
    }
    if (!comparison.lost_in_base.empty()) {
        out << comparison.lost_in_base.size()
            << " run(s) lost in BASE only, left out of the tests: "
            << list_lost(comparison.lost_in_base) << '\n';
    }
    if (!comparison.interrupted.empty()) {
        out << comparison.interrupted.size()
            << " run(s) interrupted by a sweep's Ctrl-C, left out of the tests: "
            << list_lost(comparison.interrupted) << '\n';
    }
    // This list holds ids alone, without reasons, so it is joined here instead of by list_lost.
    if (!comparison.lost_in_both.empty()) {
        std::string ids;
        for (const std::string& id : comparison.lost_in_both) ids += (ids.empty() ? "" : ", ") + id;
        out << comparison.lost_in_both.size() << " run(s) lost in both, left out: " << ids << '\n';
    }
}

// "3 (bedroom 2, l_hall 1): bedroom-s2, bedroom-s5, l_hall-s1", or "none".
std::string disturbed_text(const DisturbedRuns& runs) {
    if (runs.total() == 0) return "none";
    std::string per_map;
    std::string ids;
    // One pass builds both the counts per map and the flat list of ids, so the two follow the same
    // map order.
    for (const auto& [map, of_map] : runs.maps) {
        per_map += (per_map.empty() ? "" : ", ") + map + " " + std::to_string(of_map.size());
        for (const std::string& id : of_map) ids += (ids.empty() ? "" : ", ") + id;
    }
    return std::to_string(runs.total()) + " (" + per_map + "): " + ids;
}

// The runs the host disturbed, side by side, when either side has any.
void print_disturbed_runs(const Comparison& comparison, const GateLimits& limits,
                          std::ostream& out) {
    const std::size_t total =
        comparison.disturbed_in_base.total() + comparison.disturbed_in_new.total();
    // When just one side has disturbed runs, both lines are still printed and the other reads
    // "none".
    if (total == 0) return;
    out << total
        << " run(s) disturbed by the host (on its clock their controller lost its connection or "
           "dialled again), "
        << (limits.accept_disturbed ? "counted as --accept-disturbed asks"
                                    : "no evidence either way")
        << ":\n  BASE: " << disturbed_text(comparison.disturbed_in_base)
        << "\n  NEW: " << disturbed_text(comparison.disturbed_in_new) << '\n';
}

// What the change column means and what the limits count as worse.
void print_legend(const GateLimits& limits, std::ostream& out) {
    char line[512];
    // %g prints a limit as short as it can, 5.0 as "5" and 0.05 as "0.05".
    std::snprintf(line, sizeof line,
                  "(change: the median of the paired differences, new minus base, in points for "
                  "coverage; worse: coverage down by more than %g points, self power-offs up by "
                  "more than %g points or stuck runs up by more than %g points, with p < %g, or "
                  "more than %d run(s) lost in NEW)\n",
                  limits.max_coverage_drop, limits.max_power_off_rise, limits.max_stuck_rise,
                  limits.significance, limits.max_runs_lost);
    out << line;
}

// What made NEW worse: each figure beyond its limit, then the runs it lost beyond theirs.
std::string what_is_worse(const Comparison& comparison, const GateLimits& limits) {
    // Applies the same two conditions that verdict() uses for Worse, a `worse` flag or more lost
    // runs than the limit, so a Worse verdict has a reason to print. A new ground for Worse must
    // be added in both places.
    std::string worse;
    for (const FigureChange& c : comparison.changes) {
        if (!c.worse) continue;
        char line[512];
        std::snprintf(line, sizeof line, "%s%s %s %+.1f points (p = %.4f)",
                      worse.empty() ? "" : "; ", c.map.c_str(), c.figure.c_str(), c.change,
                      c.test.p_value);
        worse += line;
    }
    if (static_cast<int>(comparison.lost_in_new.size()) > limits.max_runs_lost) {
        worse += (worse.empty() ? "" : "; ") + std::to_string(comparison.lost_in_new.size()) +
                 " run(s) lost: " + list_lost(comparison.lost_in_new);
    }
    return worse;
}

// The one-line verdict; NotWorse on too few pairs, as --allow-few-pairs lets it, says so first.
void print_verdict(const Comparison& comparison, const GateLimits& limits, std::ostream& out) {
    // Gathers the short maps as "bedroom: 3, l_hall: 4" and the smallest count among them.
    // `fewest` can start at min_pairs because compare_sweeps lists only maps that fall below it.
    std::string few;
    int fewest = comparison.min_pairs;
    for (const auto& [map, pairs] : comparison.too_few_pairs) {
        few += (few.empty() ? "" : ", ") + map + ": " + std::to_string(pairs);
        fewest = std::min(fewest, pairs);
    }
    switch (comparison.verdict(limits)) {
        case Comparison::Verdict::Worse:
            out << "verdict: NEW is worse than BASE: " << what_is_worse(comparison, limits) << '\n';
            break;
        case Comparison::Verdict::CannotDecide: {
            std::string why;
            // This and the next condition repeat those under which verdict() answers CannotDecide.
            // Both can hold at once, and then the reasons are joined with "; and ", so the reader
            // learns everything that stands in the way in one go.
            if (comparison.disturbed() && !limits.accept_disturbed) {
                why = std::to_string(comparison.disturbed_in_base.total()) +
                      " run(s) of BASE and " + std::to_string(comparison.disturbed_in_new.total()) +
                      " of NEW disturbed by the host; run the sweeps again with fewer runs at "
                      "once, or pass --accept-disturbed to count them";
            }
            if (!few.empty() && !limits.allow_few_pairs) {
                char line[512];
                std::snprintf(line, sizeof line,
                              "%d pairs, at least %d needed for any test to reach p < %g (pairs "
                              "per map: %s); run more seeds, or pass --allow-few-pairs to decide "
                              "on these",
                              fewest, comparison.min_pairs, limits.significance, few.c_str());
                why += (why.empty() ? "" : "; and ") + std::string(line);
            }
            out << "verdict: cannot decide: " << why << '\n';
            break;
        }
        case Comparison::Verdict::NotWorse:
            // With this verdict, a non-empty list means allow_few_pairs was set, since verdict()
            // would otherwise have answered CannotDecide.
            if (!few.empty()) {
                out << "(too few pairs for any test to reach p < " << limits.significance << " in "
                    << few << "; decided anyway, as --allow-few-pairs asks)\n";
            }
            out << "verdict: NEW is not worse than BASE beyond the limits\n";
            break;
    }
}

}  // namespace

std::size_t DisturbedRuns::total() const {
    std::size_t runs = 0;
    for (const auto& [map, ids] : maps) runs += ids.size();
    return runs;
}

bool Comparison::disturbed() const {
    return disturbed_in_base.total() + disturbed_in_new.total() > 0;
}

// The order of the checks matters. Disturbance comes first, so it hides even a figure marked
// worse. Worse comes before too few pairs: with max_runs_lost at 3, 4 runs lost in NEW give Worse
// even if a map is short of pairs. The `worse` flags were fixed by the limits given to
// compare_sweeps, so pass the same limits here.
Comparison::Verdict Comparison::verdict(const GateLimits& limits) const {
    // Neither side's figures can be trusted to show the controller while the host disturbed them.
    if (disturbed() && !limits.accept_disturbed) return Verdict::CannotDecide;
    const bool worse_figure =
        std::any_of(changes.begin(), changes.end(), [](const FigureChange& c) { return c.worse; });
    // The cast keeps the comparison signed; against an unsigned size, a negative limit would turn
    // into a huge one.
    if (worse_figure || static_cast<int>(lost_in_new.size()) > limits.max_runs_lost) {
        return Verdict::Worse;
    }
    if (!too_few_pairs.empty() && !limits.allow_few_pairs) return Verdict::CannotDecide;
    return Verdict::NotWorse;
}

// Maps the verdict to the process's exit status, which keeps "cannot decide" apart from both
// success and worse. The switch has no default, so a compiler can warn when a new verdict is not
// handled; the last return gives any other value the status of CannotDecide.
int exit_status(Comparison::Verdict verdict) {
    switch (verdict) {
        case Comparison::Verdict::NotWorse:
            return 0;
        case Comparison::Verdict::Worse:
            return 1;
        case Comparison::Verdict::CannotDecide:
            return 3;
    }
    return 3;
}

// Builds the whole comparison, map by map: it sorts the runs, counts the causes of their ends,
// then makes the figure rows from the pairs that remain. Throws ResultsError when the two plans
// differ.
Comparison compare_sweeps(const SweepResults& base, const SweepResults& next,
                          const GateLimits& limits) {
    // Must come before the pairing: the lookups with at() below count on both plans having the
    // same maps and seeds, and would throw std::out_of_range for one that NEW lacks.
    if (const std::string d = record::difference(base.sweep.matrix, next.sweep.matrix);
        !d.empty()) {
        throw ResultsError(
            "BASE and NEW are not the same experiment, so their runs cannot be "
            "paired: " +
            d);
    }
    // Taken from BASE and used for both sides, so coverage is read at the same moment: 300 s for
    // runs of 600 s.
    const double half = base.duration_s() / 2.0;
    const auto base_runs = by_map_and_seed(base);
    const auto next_runs = by_map_and_seed(next);
    Comparison comparison;
    const bool base_virtual = base.sweep.clock == record::SweepClock::Virtual;
    const bool next_virtual = next.sweep.clock == record::SweepClock::Virtual;
    // One sweep on the virtual clock is enough to leave reaction times out, since a pair needs a
    // measured value on both sides. The text kept here says which side it was, and an empty one
    // means reactions are compared.
    if (base_virtual || next_virtual) {
        comparison.reactions_not_measured = base_virtual && next_virtual ? "both"
                                            : base_virtual               ? "BASE"
                                                                         : "NEW";
    }
    comparison.min_pairs = min_pairs_to_decide(limits.significance);
    for (const std::string& map : base.maps()) {
        Pairs pairs;
        const RunsBySeed& in_next = next_runs.at(map);
        for (const auto& [seed, planned] : base_runs.at(map)) {
            const auto& [id, b] = planned;
            const RunRecord* n = in_next.at(seed).second;
            // Disturbance is noted apart from the sorting below: a disturbed run can still form a
            // pair, and its figures then enter the tests. It is verdict() that decides whether
            // they count.
            if (disturbed(base, b)) add_disturbed(comparison.disturbed_in_base, map, id);
            if (disturbed(next, n)) add_disturbed(comparison.disturbed_in_new, map, id);
            const std::optional<std::string> base_lost = why_lost(b);
            const std::optional<std::string> next_lost = why_lost(n);
            const bool base_cut = b != nullptr && b->interrupted;
            const bool next_cut = n != nullptr && n->interrupted;
            // Interruption is checked before loss, so a run cut short in BASE and missing in NEW
            // is listed as interrupted in "BASE" and does not count against NEW. Of the lists
            // filled here, only lost_in_new is held against max_runs_lost.
            if (base_cut || next_cut) {
                comparison.interrupted.push_back({id, base_cut && next_cut ? "both"
                                                      : base_cut           ? "BASE"
                                                                           : "NEW"});
            } else if (base_lost && next_lost) {
                comparison.lost_in_both.push_back(id);
            } else if (next_lost) {
                comparison.lost_in_new.push_back({id, *next_lost});
            } else if (base_lost) {
                comparison.lost_in_base.push_back({id, *base_lost});
            } else {
                // Relies on a record that is neither lost nor interrupted having its figures; both
                // optionals are dereferenced without a check. The pointers lead into the records
                // of `base` and `next`.
                pairs.emplace_back(&*b->figures, &*n->figures);
            }
        }
        // Made from each side's results for the map, not from the pairs, which is why its totals
        // can differ from the table's pairs column.
        comparison.end_causes.push_back(
            {map, end_causes_of(base.results_of(map)), end_causes_of(next.results_of(map))});
        // Counts sound pairs of runs. A figure that some runs lack can rest on fewer, and that
        // does not add its map to this list.
        if (static_cast<int>(pairs.size()) < comparison.min_pairs) {
            comparison.too_few_pairs.emplace_back(map, static_cast<int>(pairs.size()));
        }

        char at_half[64];
        std::snprintf(at_half, sizeof at_half, "reachable coverage at %g s", half);
        // Each row is taken by value, since the elements of a braced list are const and the limit
        // still has to be set on it.
        for (auto figure : {paired_change(map, "reachable coverage at the end", "%", pairs,
                                          [](const RunFigures& r) -> std::optional<double> {
                                              return r.reachable_coverage_percent;
                                          }),
                            paired_change(map, at_half, "%", pairs,
                                          [half](const RunFigures& r) -> std::optional<double> {
                                              return r.coverage_at(half);
                                          })}) {
            figure.gated = true;
            // Coverage is worse when it falls, hence the negated limit: with a limit of 2 points,
            // a change of -2.5 with a small enough p is worse, while -2.0 is not.
            figure.worse = figure.change < -limits.max_coverage_drop &&
                           figure.test.p_value < limits.significance;
            comparison.changes.push_back(figure);
        }

        comparison.changes.push_back(rate_change(
            map, "self power-off rate", pairs,
            [](const RunFigures& r) { return r.self_power_off_s.has_value(); },
            limits.max_power_off_rise, limits.significance));
        comparison.changes.push_back(rate_change(
            map, "stuck rate", pairs, [](const RunFigures& r) { return r.end == RunEnding::Stuck; },
            limits.max_stuck_rise, limits.significance));

        // Ends this map's turn, so a figure added below would also be left out whenever a sweep
        // ran on the virtual clock.
        if (!comparison.reactions_not_measured.empty()) continue;
        comparison.changes.push_back(paired_change(
            map, "reaction p99", "ms", pairs, [](const RunFigures& r) -> std::optional<double> {
                // A run that answered nothing has no p99 to compare. Its pair is left out of this
                // row alone, whose pairs column may then be lower than those of the map's other
                // rows. No limit is applied to reaction times here.
                if (r.reactions.answered == 0 || !r.reactions.measured) return std::nullopt;
                return r.reactions.p99_ms;
            }));
    }
    return comparison;
}

// Prints the evidence first and the verdict last, so that the verdict ends the output. The limits
// should be those given to compare_sweeps, or the legend would describe other limits than the ones
// behind the WORSE marks.
void print_comparison(const Comparison& comparison, const GateLimits& limits, std::ostream& out) {
    print_changes(comparison.changes, out);
    if (!comparison.reactions_not_measured.empty()) {
        out << "reaction p99: not measured on the virtual clock ("
            << comparison.reactions_not_measured << "), left out\n";
    }
    print_end_causes(comparison.end_causes, out);
    print_lost_runs(comparison, out);
    print_disturbed_runs(comparison, limits, out);
    print_legend(limits, out);
    print_verdict(comparison, limits, out);
}

}  // namespace lumo_sim::report
