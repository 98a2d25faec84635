#include "report/figures.h"

#include <algorithm>
#include <cmath>

#include "app/summary.h"
#include "report/stats.h"

namespace lumo_sim::report {

namespace {

double number_or(const nlohmann::json& object, const char* key, double otherwise) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : otherwise;
}

MapFigures figures_of(const std::string& name, const std::vector<const nlohmann::json*>& runs,
                      double duration_s) {
    MapFigures f;
    f.map = name;
    f.runs = static_cast<int>(runs.size());
    std::vector<double> final_coverage;
    std::vector<double> half_coverage;
    std::vector<double> p99s;
    std::vector<double> reactions;
    std::vector<std::vector<double>> curves;
    std::size_t longest = 0;
    const std::vector<int> milestones = {25, 50, 75};
    std::vector<std::vector<double>> reached(milestones.size());
    f.milestones.resize(milestones.size());
    for (const nlohmann::json* run : runs) {
        const nlohmann::json& r = *run;
        if (r.value("started", false)) ++f.started;
        if (r.contains("error")) continue;
        final_coverage.push_back(number_or(r, "reachable_coverage_percent", 0.0));
        std::vector<double> curve;
        if (const auto c = r.find("coverage_curve"); c != r.end() && c->is_array()) {
            for (const auto& v : *c) curve.push_back(v.is_number() ? v.get<double>() : 0.0);
        }
        if (!curve.empty()) {
            const auto half =
                std::min(static_cast<std::size_t>(duration_s / 2.0), curve.size() - 1);
            half_coverage.push_back(curve[half]);
        }
        longest = std::max(longest, curve.size());
        curves.push_back(std::move(curve));
        if (const auto t = r.find("time_to_coverage_s"); t != r.end() && t->is_object()) {
            for (std::size_t i = 0; i < milestones.size(); ++i) {
                const auto at = t->find(std::to_string(milestones[i]));
                if (at != t->end() && at->is_number()) {
                    reached[i].push_back(at->get<double>());
                } else {
                    ++f.milestones[i].never;
                }
            }
        }
        if (const auto off = r.find("self_power_off_s"); off != r.end() && off->is_number()) {
            SelfPowerOff where;
            where.id = r.value("id", "");
            where.t_s = off->get<double>();
            if (const auto at = r.find("self_power_off_at"); at != r.end() && at->is_object()) {
                where.at = Vec2{number_or(*at, "x_cm", 0.0), number_or(*at, "y_cm", 0.0)};
            }
            f.self_power_offs.push_back(std::move(where));
        }
        if (const auto rm = r.find("reaction_ms");
            rm != r.end() && rm->is_object() && rm->value("answered", 0) > 0) {
            p99s.push_back(number_or(*rm, "p99", 0.0));
        }
        if (const auto s = r.find("reaction_samples_ms"); s != r.end() && s->is_array()) {
            for (const auto& v : *s) {
                if (v.is_number()) reactions.push_back(v.get<double>());
            }
        }
    }
    f.final_coverage = spread_of(final_coverage);
    f.half_coverage = spread_of(half_coverage);
    // A run cut short keeps its last value for the seconds it did not see.
    for (std::size_t second = 0; second < longest; ++second) {
        std::vector<double> at;
        for (const auto& curve : curves) {
            if (!curve.empty()) at.push_back(curve[std::min(second, curve.size() - 1)]);
        }
        f.curve_p10.push_back(quantile(at, 0.1));
        f.curve_p50.push_back(quantile(at, 0.5));
        f.curve_p90.push_back(quantile(at, 0.9));
    }
    const auto with_figures = static_cast<double>(final_coverage.size());
    f.self_power_off_percent =
        with_figures > 0 ? 100.0 * static_cast<double>(f.self_power_offs.size()) / with_figures
                         : 0.0;
    for (std::size_t i = 0; i < milestones.size(); ++i) {
        f.milestones[i].percent = milestones[i];
        f.milestones[i].seconds = spread_of(reached[i]);
    }
    f.reaction_p99_ms = spread_of(p99s);
    f.reaction_ms = spread_of(reactions);
    return f;
}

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
            {"reachable_coverage_percent", to_json(f.final_coverage)},
            {"half_time_reachable_coverage_percent", to_json(f.half_coverage)},
            {"coverage_curve",
             {{"p10", rounded_all(f.curve_p10)},
              {"p50", rounded_all(f.curve_p50)},
              {"p90", rounded_all(f.curve_p90)}}},
            {"self_power_off_percent", rounded(f.self_power_off_percent, 2)},
            {"self_power_offs", std::move(offs)},
            {"time_to_coverage_s", std::move(milestones)},
            {"reaction_p99_ms", to_json(f.reaction_p99_ms)},
            {"reaction_ms", to_json(f.reaction_ms)}};
}

}  // namespace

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
    std::vector<const nlohmann::json*> all;
    for (const std::string& map : results.maps()) {
        std::vector<const nlohmann::json*> runs;
        for (const nlohmann::json& run : results.runs) {
            if (run.value("map", "") == map) runs.push_back(&run);
        }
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
    return {{"sweep",
             {{"command", results.sweep.value("command", "")},
              {"lumo_sim", results.sweep.value("lumo_sim", "")},
              {"duration_s", results.duration_s()},
              {"folders", std::move(dirs)},
              {"runs", results.runs.size()},
              {"missing", results.missing}}},
            {"maps", std::move(maps)},
            {"overall", to_json(figures.all)}};
}

}  // namespace lumo_sim::report
