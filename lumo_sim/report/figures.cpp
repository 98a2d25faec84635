#include "report/figures.h"

#include <algorithm>
#include <cmath>

#include "app/summary.h"
#include "record/sweep_record.h"
#include "report/stats.h"

namespace lumo_sim::report {

namespace {

nlohmann::ordered_json to_json(const Spread& s) {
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
    for (const auto& [word, n] : f.endings) endings[word] = n;
    return endings;
}

nlohmann::ordered_json to_json(const MapFigures& f) {
    nlohmann::ordered_json offs = nlohmann::ordered_json::array();
    for (const SelfPowerOff& o : f.self_power_offs) {
        offs.push_back({{"id", o.id},
                        {"t_s", rounded(o.t_s, 3)},
                        {"x_cm", o.at ? nlohmann::ordered_json(rounded(o.at->x, 2)) : nullptr},
                        {"y_cm", o.at ? nlohmann::ordered_json(rounded(o.at->y, 2)) : nullptr}});
    }
    nlohmann::ordered_json milestones = nlohmann::ordered_json::object();
    for (const Milestone& m : f.milestones) {
        milestones[std::to_string(m.percent)] = {{"seconds", to_json(m.seconds)},
                                                 {"never", m.never}};
    }
    return {{"map", f.map},
            {"runs", f.runs},
            {"started", f.started},
            {"failed", f.failed},
            {"reachable_coverage_percent", to_json(f.final_coverage)},
            {"half_time_reachable_coverage_percent", to_json(f.half_coverage)},
            {"coverage_curve",
             {{"p10", rounded_all(f.curve_p10)},
              {"p50", rounded_all(f.curve_p50)},
              {"p90", rounded_all(f.curve_p90)}}},
            {"endings", endings_json(f)},
            {"self_power_off_percent", rounded(f.self_power_off_percent, 2)},
            {"self_power_offs", std::move(offs)},
            {"time_to_coverage_s", std::move(milestones)},
            {"reaction_p99_ms", to_json(f.reaction_p99_ms)},
            {"reaction_ms", to_json(f.reaction_ms)}};
}

}  // namespace

MapFigures figures_of(const std::string& name, const std::vector<const record::RunRecord*>& runs,
                      double duration_s) {
    MapFigures f;
    f.map = name;
    f.runs = static_cast<int>(runs.size());
    std::vector<double> final_coverage;
    std::vector<double> half_coverage;
    std::vector<double> p99s;
    std::vector<double> reactions;
    std::vector<const std::vector<double>*> curves;
    std::size_t longest = 0;
    std::vector<std::vector<double>> reached(record::kMilestones.size());
    f.milestones.resize(record::kMilestones.size());
    for (const std::string_view word : record::kEndWords) {
        const auto n = std::count_if(runs.begin(), runs.end(), [&](const record::RunRecord* run) {
            return run->end() == word;
        });
        if (n > 0) f.endings.emplace_back(word, static_cast<int>(n));
    }
    for (const record::RunRecord* run : runs) {
        if (!run->figures) {
            f.failed.push_back(run->id + ": " + run->why_lost());
            continue;
        }
        const record::RunFigures& r = *run->figures;
        if (r.started) ++f.started;
        final_coverage.push_back(r.reachable_coverage_percent);
        if (!r.coverage_curve.empty()) {
            half_coverage.push_back(r.coverage_at(duration_s / 2.0));
            curves.push_back(&r.coverage_curve);
            longest = std::max(longest, r.coverage_curve.size());
        }
        for (std::size_t i = 0; i < record::kMilestones.size(); ++i) {
            if (r.time_to_coverage_s[i]) {
                reached[i].push_back(*r.time_to_coverage_s[i]);
            } else {
                ++f.milestones[i].never;
            }
        }
        if (r.self_power_off_s) {
            SelfPowerOff where;
            where.id = run->id;
            where.t_s = *r.self_power_off_s;
            if (r.self_power_off_at) where.at = r.self_power_off_at->position();
            f.self_power_offs.push_back(std::move(where));
        }
        if (r.reactions.answered > 0) p99s.push_back(r.reactions.p99_ms);
        reactions.insert(reactions.end(), r.reaction_samples_ms.begin(),
                         r.reaction_samples_ms.end());
    }
    f.final_coverage = spread_of(final_coverage);
    f.half_coverage = spread_of(half_coverage);
    // A run cut short keeps its last value for the seconds it did not see.
    for (std::size_t second = 0; second < longest; ++second) {
        std::vector<double> at;
        at.reserve(curves.size());
        for (const auto* curve : curves)
            at.push_back((*curve)[std::min(second, curve->size() - 1)]);
        std::sort(at.begin(), at.end());
        f.curve_p10.push_back(quantile_of_sorted(at, 0.1));
        f.curve_p50.push_back(quantile_of_sorted(at, 0.5));
        f.curve_p90.push_back(quantile_of_sorted(at, 0.9));
    }
    const auto with_figures = static_cast<double>(final_coverage.size());
    f.self_power_off_percent =
        with_figures > 0 ? 100.0 * static_cast<double>(f.self_power_offs.size()) / with_figures
                         : 0.0;
    for (std::size_t i = 0; i < record::kMilestones.size(); ++i) {
        f.milestones[i].percent = static_cast<int>(record::kMilestones[i]);
        f.milestones[i].seconds = spread_of(reached[i]);
    }
    f.reaction_p99_ms = spread_of(p99s);
    f.reaction_ms = spread_of(reactions);
    return f;
}

std::string endings_text(const MapFigures& figures) {
    std::string text;
    for (const auto& [word, n] : figures.endings) {
        text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + std::string(end_text(word));
    }
    return text;
}

Spread spread_of(const std::vector<double>& values) {
    Spread s;
    s.n = static_cast<int>(values.size());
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
    for (const std::string& map : results.maps()) {
        const std::vector<const record::RunRecord*> runs = results.runs_of(map);
        all.insert(all.end(), runs.begin(), runs.end());
        figures.maps.push_back(figures_of(map, runs, results.duration_s()));
    }
    figures.all = figures_of("all", all, results.duration_s());
    return figures;
}

nlohmann::ordered_json summary_json(const SweepResults& results, const ReportFigures& figures) {
    nlohmann::ordered_json dirs = nlohmann::ordered_json::array();
    for (const auto& dir : results.dirs) dirs.push_back(dir.string());
    nlohmann::ordered_json maps = nlohmann::ordered_json::array();
    for (const MapFigures& f : figures.maps) maps.push_back(to_json(f));
    std::vector<record::RunRecord> runs;
    for (const FoundRun& run : results.runs) runs.push_back(run.record);
    const record::SweepTotals totals = totals_of(runs, results.sweep.matrix.runs.size());
    return {{"lumo_sweep_summary", record::kRecordVersion},
            {"sweep",
             {{"command", results.sweep.command},
              {"lumo_sim", results.sweep.lumo_sim},
              {"duration_s", results.duration_s()},
              {"folders", std::move(dirs)},
              {"runs", results.runs.size()},
              {"missing", results.missing},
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
