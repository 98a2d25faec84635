/*
 * Turns the records of a sweep's runs into the figures of each map and of the whole sweep, and
 * writes them as the summary's JSON. One pass over a map's runs collects raw samples and counts,
 * which are then condensed into spreads (median, percentiles, extremes) and into bands over time.
 * The overall figures come from the same computation run over the runs of all maps together, not
 * from averaging the maps. Runs without figures are listed as failed and kept out of the samples,
 * and each spread carries its own n because not every run supplies every sample.
 */
#include "report/figures.h"

#include <algorithm>
#include <cmath>

#include "quantile.h"
#include "record/sweep_record.h"
#include "report/stats.h"
#include "results/summary.h"

namespace lumo_sim::report {

using lumo::quantile;
using lumo::quantile_of_sorted;

namespace {

// A figure over no run has no value: null, never 0.
nlohmann::ordered_json to_json(const Spread& s) {
    // The keys stay the same as for a filled spread, so a reader finds each of them and needs to
    // check only for null.
    if (s.n == 0) {
        return {{"n", 0},         {"median", nullptr}, {"p10", nullptr},
                {"p90", nullptr}, {"min", nullptr},    {"max", nullptr}};
    }
    return {{"n", s.n},
            {"median", rounded(s.median, 3)},
            {"p10", rounded(s.p10, 3)},
            {"p90", rounded(s.p90, 3)},
            {"min", rounded(s.min, 3)},
            {"max", rounded(s.max, 3)}};
}

std::vector<double> rounded_all(const std::vector<double>& values) {
    std::vector<double> out;
    out.reserve(values.size());
    for (const double v : values) out.push_back(rounded(v, 2));
    return out;
}

nlohmann::ordered_json endings_json(const MapFigures& f) {
    nlohmann::ordered_json endings = nlohmann::ordered_json::object();
    // The ordered JSON object keeps insertion order, so the endings appear in the order figures_of
    // stored them.
    for (const auto& [word, n] : f.endings) endings[word] = n;
    return endings;
}

nlohmann::ordered_json to_json(const Band& band) {
    return {{"p10", rounded_all(band.p10)},
            {"p50", rounded_all(band.p50)},
            {"p90", rounded_all(band.p90)}};
}

nlohmann::ordered_json to_json(const MapFigures& f) {
    nlohmann::ordered_json offs = nlohmann::ordered_json::array();
    for (const SelfPowerOff& o : f.self_power_offs) {
        // An unknown place gives null coordinates, which keeps it distinct from a power-off at 0,
        // 0.
        offs.push_back({{"id", o.id},
                        {"t_s", rounded(o.t_s, 3)},
                        {"x_cm", o.at ? nlohmann::ordered_json(rounded(o.at->x, 2)) : nullptr},
                        {"y_cm", o.at ? nlohmann::ordered_json(rounded(o.at->y, 2)) : nullptr},
                        {"cause", o.cause}});
    }
    nlohmann::ordered_json milestones = nlohmann::ordered_json::object();
    for (const Milestone& m : f.milestones) {
        // Milestones are keyed by their percentage as text. The spread covers just the runs that
        // got there, so "never" has to be read with it: a fast median may rest on very few runs.
        milestones[std::to_string(m.percent)] = {{"seconds", to_json(m.seconds)},
                                                 {"never", m.never}};
    }
    return {{"map", f.map},
            {"runs", f.runs},
            {"started", f.started},
            {"failed", f.failed},
            {"interrupted", f.interrupted},
            {"lost_connection", f.lost_connection},
            {"reachable_coverage_percent", to_json(f.final_coverage)},
            {"half_time_reachable_coverage_percent", to_json(f.half_coverage)},
            {"coverage_curve",
             {{"p10", rounded_all(f.curve_p10)},
              {"p50", rounded_all(f.curve_p50)},
              {"p90", rounded_all(f.curve_p90)}}},
            {"endings", endings_json(f)},
            {"dust_percent", to_json(f.dust_percent)},
            {"dust_curve", to_json(f.dust_curve)},
            {"self_power_off_percent", rounded(f.self_power_off_percent, 2)},
            {"self_power_offs", std::move(offs)},
            {"end_causes", to_json(f.end_causes)},
            {"time_to_coverage_s", std::move(milestones)},
            {"reaction_p99_ms", to_json(f.reaction_p99_ms)},
            {"reaction_ms", to_json(f.reaction_ms)}};
}

}  // namespace

// Expects runs already free of interrupted ones, as it does not filter them, and leaves
// `interrupted` at 0 for the caller to fill in.
MapFigures figures_of(const std::string& name, const std::vector<const record::RunRecord*>& runs,
                      double duration_s) {
    MapFigures f;
    f.map = name;
    f.runs = static_cast<int>(runs.size());
    std::vector<double> final_coverage;
    std::vector<double> half_coverage;
    std::vector<double> p99s;
    std::vector<double> reactions;
    std::vector<double> dust;
    // The curves are borrowed by pointer from the records, so these must stay alive and unchanged
    // until band_of has run.
    std::vector<const std::vector<double>*> curves;
    std::vector<const std::vector<double>*> dust_curves;
    // One list of times per milestone, sharing its index with kMilestones and with f.milestones.
    std::vector<std::vector<double>> reached(record::kMilestones.size());
    f.milestones.resize(record::kMilestones.size());
    // Walking the known endings rather than the runs gives a fixed order. The count goes over all
    // runs passed in, before those without figures are set aside below.
    for (const EndingWords& ending : kEndingWords) {
        const std::string_view word = ending.word;
        const auto n = std::count_if(runs.begin(), runs.end(), [&](const record::RunRecord* run) {
            return run->end() == word;
        });
        if (n > 0) f.endings.emplace_back(word, static_cast<int>(n));
    }
    for (const record::RunRecord* run : runs) {
        if (!run->figures) {
            // A run without figures counts in `runs` and is named here with its reason, but adds
            // to no spread, rate or milestone below.
            f.failed.push_back(run->id + ": " + run->why_lost());
            continue;
        }
        const record::RunFigures& r = *run->figures;
        if (r.started) ++f.started;
        // Pushed once for each run with figures, which is why the size of this list later serves
        // as the number of such runs.
        final_coverage.push_back(r.reachable_coverage_percent);
        if (!r.coverage_curve.empty()) {
            // Half-way means half of the planned length, not of the time this run lasted: in a 600
            // s sweep the value is asked for at 300 s even when the run ended at 200 s. Runs
            // without a curve are skipped, so this spread may have a smaller n than the final
            // coverage.
            half_coverage.push_back(r.coverage_at(duration_s / 2.0));
            curves.push_back(&r.coverage_curve);
        }
        // A room without dust has no share of it collected.
        if (r.dust_initial > 0.0) {
            dust.push_back(100.0 * r.dust_collected / r.dust_initial);
            if (!r.dust_curve.empty()) dust_curves.push_back(&r.dust_curve);
        }
        if (r.connections > 1) ++f.lost_connection;
        for (std::size_t i = 0; i < record::kMilestones.size(); ++i) {
            if (r.time_to_coverage_s[i]) {
                reached[i].push_back(*r.time_to_coverage_s[i]);
            } else {
                // Counted for each run with figures that lacks the time, so the n of the
                // milestone's spread plus `never` equals the number of runs with figures.
                ++f.milestones[i].never;
            }
        }
        if (r.self_power_off_s) {
            SelfPowerOff where;
            where.id = run->id;
            where.t_s = *r.self_power_off_s;
            if (r.self_power_off_at) where.at = r.self_power_off_at->position();
            where.cause = power_off_cause(r.self_power_off_why.value_or(""));
            f.self_power_offs.push_back(std::move(where));
        }
        // A run that answered nothing, or did not measure its reactions, has no p99 to offer and
        // is left out rather than entered with a misleading number.
        if (r.reactions.answered > 0 && r.reactions.measured) p99s.push_back(r.reactions.p99_ms);
        // The samples of all runs go into one pool, so a run with 1000 reactions weighs ten times
        // as much as one with 100. The spread of the p99s above gives each run the same weight
        // instead.
        reactions.insert(reactions.end(), r.reaction_samples_ms.begin(),
                         r.reaction_samples_ms.end());
    }
    f.final_coverage = spread_of(final_coverage);
    f.half_coverage = spread_of(half_coverage);
    Band coverage = band_of(curves);
    f.curve_p10 = std::move(coverage.p10);
    f.curve_p50 = std::move(coverage.p50);
    f.curve_p90 = std::move(coverage.p90);
    f.dust_percent = spread_of(dust);
    f.dust_curve = band_of(dust_curves);
    const auto with_figures = static_cast<double>(final_coverage.size());
    // The rate is over runs with figures, not over all runs: 3 power-offs in 50 runs of which 10
    // failed give 3 / 40, or 7.5 %. With no such run it is 0 rather than a division by zero.
    f.self_power_off_percent =
        with_figures > 0 ? 100.0 * static_cast<double>(f.self_power_offs.size()) / with_figures
                         : 0.0;
    for (std::size_t i = 0; i < record::kMilestones.size(); ++i) {
        // The percentage is set outside the loop over runs, so a milestone is labelled even when
        // there are no runs or none reached it.
        f.milestones[i].percent = static_cast<int>(record::kMilestones[i]);
        f.milestones[i].seconds = spread_of(reached[i]);
    }
    f.reaction_p99_ms = spread_of(p99s);
    f.reaction_ms = spread_of(reactions);
    // Receives the unfiltered list, as end_causes_of skips runs without figures by itself.
    f.end_causes = end_causes_of(runs);
    return f;
}

std::string endings_text(const MapFigures& figures) {
    std::string text;
    for (const auto& [word, n] : figures.endings) {
        text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + std::string(end_text(word));
    }
    return text;
}

// The band is as long as the longest curve, and a shorter curve goes on at its last value. With
// curves 10, 20, 30 and 10, 15, second 2 is taken over 30 and 15. Dropping ended runs instead
// would make the band jump whenever one stopped.
Band band_of(const std::vector<const std::vector<double>*>& curves) {
    std::size_t longest = 0;
    for (const auto* curve : curves) longest = std::max(longest, curve->size());
    Band band;
    for (std::size_t second = 0; second < longest; ++second) {
        std::vector<double> at;
        at.reserve(curves.size());
        for (const auto* curve : curves) {
            // An empty curve has no last value to hold, and size() - 1 would wrap around for it.
            // Since the loop runs only when some curve has a value, `at` holds at least one
            // element.
            if (!curve->empty()) at.push_back((*curve)[std::min(second, curve->size() - 1)]);
        }
        // Sorted once for the three quantile_of_sorted calls below, which need ascending input.
        std::sort(at.begin(), at.end());
        band.p10.push_back(quantile_of_sorted(at, 0.1));
        band.p50.push_back(quantile_of_sorted(at, 0.5));
        band.p90.push_back(quantile_of_sorted(at, 0.9));
    }
    return band;
}

std::optional<CleanedCounts> cleaned_counts(const std::vector<const record::RunRecord*>& runs) {
    std::optional<CleanedCounts> counts;
    for (const record::RunRecord* run : runs) {
        if (!run->figures || !run->figures->cleaned_cells) continue;
        const CleanedCells& cells = *run->figures->cleaned_cells;
        if (!counts) {
            // The first run that has cells sets the grid size for all the others. The result stays
            // none until such a run turns up, which tells "nobody says" apart from counts of zero.
            counts = CleanedCounts{cells.cols, cells.rows, 0, {}};
            counts->counts.assign(cells.cleaned.size(), 0);
        }
        // A map file changed between runs would not line up: its runs are left out.
        if (cells.cols != counts->cols || cells.rows != counts->rows) continue;
        ++counts->runs;
        // The index is shared between this run and the totals, which relies on grids with equal
        // cols and rows having equally long cell lists.
        for (std::size_t i = 0; i < cells.cleaned.size(); ++i)
            counts->counts[i] += cells.cleaned[i];
    }
    return counts;
}

Spread spread_of(const std::vector<double>& values) {
    Spread s;
    s.n = static_cast<int>(values.size());
    // Returns with n at 0 and the other fields at their defaults; the minimum and maximum below
    // would otherwise dereference the end of an empty list. Readers must check n before using the
    // values.
    if (values.empty()) return s;
    s.median = quantile(values, 0.5);
    s.p10 = quantile(values, 0.1);
    s.p90 = quantile(values, 0.9);
    s.min = *std::min_element(values.begin(), values.end());
    s.max = *std::max_element(values.begin(), values.end());
    return s;
}

ReportFigures compute_figures(const SweepResults& results) {
    ReportFigures figures;
    std::vector<const record::RunRecord*> all;
    int interrupted = 0;
    for (const std::string& map : results.maps()) {
        const std::vector<const record::RunRecord*> runs = results.results_of(map);
        // Pointers to the records are gathered, not copies, so `results` has to outlive the
        // figures_of calls.
        all.insert(all.end(), runs.begin(), runs.end());
        figures.maps.push_back(figures_of(map, runs, results.duration_s()));
        // Has to come after figures_of, which knows nothing of interrupted runs. The overall count
        // is summed up here and set in the same way below.
        figures.maps.back().interrupted = results.interrupted_of(map);
        interrupted += figures.maps.back().interrupted;
    }
    figures.all = figures_of("all", all, results.duration_s());
    figures.all.interrupted = interrupted;
    return figures;
}

nlohmann::ordered_json summary_json(const SweepResults& results, const ReportFigures& figures,
                                    const std::set<std::string>* curves_of) {
    nlohmann::ordered_json dirs = nlohmann::ordered_json::array();
    for (const auto& dir : results.dirs) dirs.push_back(dir.string());
    nlohmann::ordered_json maps = nlohmann::ordered_json::array();
    for (const MapFigures& f : figures.maps) {
        // No set at all means that each map keeps its curves, whereas an empty set means that none
        // does.
        if (curves_of == nullptr || curves_of->contains(f.map)) {
            maps.push_back(to_json(f));
            continue;
        }
        // Works on a copy so that the caller's figures keep their curves. The cleared curves still
        // appear in the JSON, as empty arrays, and the other figures of the map are unaffected.
        MapFigures without = f;
        without.curve_p10.clear();
        without.curve_p50.clear();
        without.curve_p90.clear();
        without.dust_curve = {};
        maps.push_back(to_json(without));
    }
    std::vector<record::RunRecord> runs;
    nlohmann::ordered_json interrupted = nlohmann::ordered_json::array();
    for (const FoundRun& run : results.runs) {
        runs.push_back(run.record);
        if (run.record.interrupted) interrupted.push_back(run.record.id);
    }
    // The totals are taken over all runs found, interrupted ones included, unlike the figures per
    // map. The planned number comes from the matrix and may be larger than the number of runs
    // found.
    const record::SweepTotals totals = totals_of(runs, results.sweep.matrix.runs.size());
    return {{"lumo_sweep_summary", record::kRecordVersion},
            {"sweep",
             {{"command", results.sweep.command},
              {"lumo_sim", results.sweep.lumo_sim},
              {"duration_s", results.duration_s()},
              {"folders", std::move(dirs)},
              {"planned", results.sweep.matrix.runs.size()},
              {"runs", results.runs.size()},
              {"missing", results.missing},
              {"interrupted", std::move(interrupted)},
              {"finished", totals.finished},
              {"started", totals.started},
              {"self_power_offs", totals.self_power_offs},
              {"lost_connection", totals.lost_connection},
              {"worst_reaction_p99_ms", totals.worst_reaction_p99_ms},
              {"robot_s", rounded(totals.robot_s, 3)},
              {"cpu_s", rounded(totals.cpu_s, 3)}}},
            {"maps", std::move(maps)},
            {"overall", to_json(figures.all)}};
}

}  // namespace lumo_sim::report
