#include "report/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

namespace lumo_sim::report {

namespace {

constexpr const char* kSignedRank = "Wilcoxon signed-rank";
constexpr const char* kMcNemar = "McNemar exact";

using RunsBySeed = std::map<std::uint64_t, const nlohmann::json*>;

std::map<std::string, RunsBySeed> by_map_and_seed(const SweepResults& results) {
    std::map<std::string, RunsBySeed> runs;
    for (const nlohmann::json& run : results.runs) {
        runs[run.value("map", "")][run.value("seed", std::uint64_t{0})] = &run;
    }
    return runs;
}

std::optional<double> number(const nlohmann::json& run, const char* key) {
    const auto it = run.find(key);
    if (it == run.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Reachable coverage at second `at` of the run's curve (its last value if it is shorter).
std::optional<double> coverage_at(const nlohmann::json& run, double at) {
    const auto curve = run.find("coverage_curve");
    if (curve == run.end() || !curve->is_array() || curve->empty()) return std::nullopt;
    const auto i = std::min(static_cast<std::size_t>(std::floor(at)), curve->size() - 1);
    return (*curve)[i].is_number() ? std::optional<double>((*curve)[i].get<double>())
                                   : std::nullopt;
}

std::optional<double> reaction_p99(const nlohmann::json& run) {
    const auto r = run.find("reaction_ms");
    if (r == run.end() || !r->is_object() || r->value("answered", 0) == 0) return std::nullopt;
    return number(*r, "p99");
}

template <typename Figure>
FigureChange paired_change(
    const std::string& map, const std::string& name, const char* unit,
    const std::vector<std::pair<const nlohmann::json*, const nlohmann::json*>>& pairs,
    Figure figure) {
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
        if (!x || !y) continue;
        base.push_back(*x);
        next.push_back(*y);
        differences.push_back(*y - *x);
    }
    change.pairs = static_cast<int>(differences.size());
    change.base = quantile(base, 0.5);
    change.next = quantile(next, 0.5);
    change.change = quantile(differences, 0.5);
    change.test = wilcoxon_signed_rank(differences);
    change.test_name = kSignedRank;
    return change;
}

}  // namespace

bool Comparison::worse() const {
    return std::any_of(changes.begin(), changes.end(),
                       [](const FigureChange& c) { return c.worse; });
}

Comparison compare_sweeps(const SweepResults& base, const SweepResults& next,
                          const GateLimits& limits) {
    const nlohmann::json& base_matrix = base.sweep["matrix"];
    const nlohmann::json& next_matrix = next.sweep["matrix"];
    if (base.maps() != next.maps() || base_matrix.value("seeds", nlohmann::json()) !=
                                          next_matrix.value("seeds", nlohmann::json())) {
        throw ResultsError("the two sweeps must have the same maps and seeds to be paired");
    }
    if (base.duration_s() != next.duration_s()) {
        throw ResultsError("the two sweeps' runs last differently long (" +
                           std::to_string(base.duration_s()) + " and " +
                           std::to_string(next.duration_s()) + " s)");
    }
    const double half = base.duration_s() / 2.0;
    const auto base_runs = by_map_and_seed(base);
    const auto next_runs = by_map_and_seed(next);
    Comparison comparison;
    for (const std::string& map : base.maps()) {
        std::vector<std::pair<const nlohmann::json*, const nlohmann::json*>> pairs;
        const RunsBySeed empty;
        const auto b = base_runs.find(map);
        const auto n = next_runs.find(map);
        const RunsBySeed& in_base = b == base_runs.end() ? empty : b->second;
        const RunsBySeed& in_next = n == next_runs.end() ? empty : n->second;
        for (const auto& [seed, run] : in_base) {
            const auto partner = in_next.find(seed);
            if (partner == in_next.end() || run->contains("error") ||
                partner->second->contains("error")) {
                ++comparison.unpaired;
                continue;
            }
            pairs.emplace_back(run, partner->second);
        }
        for (const auto& [seed, run] : in_next) comparison.unpaired += in_base.count(seed) == 0;

        char at_half[64];
        std::snprintf(at_half, sizeof at_half, "reachable coverage at %g s", half);
        for (auto figure :
             {paired_change(
                  map, "reachable coverage at the end", "%", pairs,
                  [](const nlohmann::json& r) { return number(r, "reachable_coverage_percent"); }),
              paired_change(map, at_half, "%", pairs,
                            [half](const nlohmann::json& r) { return coverage_at(r, half); })}) {
            figure.gated = true;
            figure.worse = figure.change < -limits.max_coverage_drop &&
                           figure.test.p_value < limits.significance;
            comparison.changes.push_back(figure);
        }

        FigureChange offs;
        offs.map = map;
        offs.figure = "self power-off rate";
        offs.unit = "%";
        int base_offs = 0;
        int next_offs = 0;
        int base_only = 0;
        int next_only = 0;
        for (const auto& [x, y] : pairs) {
            const bool in_x = number(*x, "self_power_off_s").has_value();
            const bool in_y = number(*y, "self_power_off_s").has_value();
            base_offs += in_x;
            next_offs += in_y;
            base_only += in_x && !in_y;
            next_only += in_y && !in_x;
        }
        offs.pairs = static_cast<int>(pairs.size());
        if (offs.pairs > 0) {
            offs.base = 100.0 * base_offs / offs.pairs;
            offs.next = 100.0 * next_offs / offs.pairs;
        }
        offs.change = offs.next - offs.base;
        offs.test = mcnemar_exact(base_only, next_only);
        offs.test_name = kMcNemar;
        offs.gated = true;
        offs.worse =
            offs.change > limits.max_power_off_rise && offs.test.p_value < limits.significance;
        comparison.changes.push_back(offs);

        comparison.changes.push_back(paired_change(map, "reaction p99", "ms", pairs, reaction_p99));
    }
    return comparison;
}

void print_comparison(const Comparison& comparison, const GateLimits& limits, std::ostream& out) {
    char line[256];
    std::snprintf(line, sizeof line, "%-14s %-32s %5s %9s %9s %9s %8s  %s\n", "map", "figure",
                  "pairs", "base", "new", "change", "p", "test");
    out << line;
    for (const FigureChange& c : comparison.changes) {
        std::snprintf(line, sizeof line, "%-14s %-32s %5d %7.2f%-2s %7.2f%-2s %+8.2f %8.4f  %s%s\n",
                      c.map.c_str(), c.figure.c_str(), c.pairs, c.base, c.unit.c_str(), c.next,
                      c.unit.c_str(), c.change, c.test.p_value, c.test_name.c_str(),
                      c.worse ? "  WORSE" : "");
        out << line;
    }
    if (comparison.unpaired > 0) {
        out << comparison.unpaired << " run(s) had no partner with figures and were left out\n";
    }
    std::snprintf(line, sizeof line,
                  "(change: the median of the paired differences, new minus base, in points for "
                  "coverage; worse: coverage down by more than %g points or self power-offs up by "
                  "more than %g points, with p < %g)\n",
                  limits.max_coverage_drop, limits.max_power_off_rise, limits.significance);
    out << line;
    std::string worse;
    for (const FigureChange& c : comparison.changes) {
        if (!c.worse) continue;
        std::snprintf(line, sizeof line, "%s%s %s %+.2f points (p = %.4f)",
                      worse.empty() ? "" : "; ", c.map.c_str(), c.figure.c_str(), c.change,
                      c.test.p_value);
        worse += line;
    }
    out << (worse.empty() ? "verdict: NEW is not worse than BASE beyond the limits\n"
                          : "verdict: NEW is worse than BASE: " + worse + "\n");
}

}  // namespace lumo_sim::report
