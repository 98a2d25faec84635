#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "report/home_figures.h"
#include "report/sweep_results.h"

namespace lumo_sim::report {

// Up to this many maps, the report gives each its own section; over it, one overview of the
// homes, with sections for the worst of them only.
inline constexpr std::size_t kFewMaps = 8;
// How many of the worst homes the overview draws.
inline constexpr std::size_t kWorstHomes = 5;

inline bool overview_of_homes(std::size_t maps) {
    return maps > kFewMaps;
}

// One map's runs in a line: the runs the sweep's interruption cut short are left out.
struct HomeRow {
    std::string map;
    int runs = 0;         // not cut short
    int failed = 0;       // of them, runs without figures
    int interrupted = 0;  // cut short, left out
    // Reachable coverage at the end, %, over the runs with figures; none without such a run.
    std::optional<double> coverage_mean;
    std::optional<double> coverage_median;
    std::optional<double> dust_mean;  // dust collected, % of the home's, over runs in dusty homes
    int self_power_offs = 0;
    int stuck = 0;
    int lost_connection = 0;  // runs whose controller connected more than once
    // Each figure's mean over the runs that know it; none when no run does.
    HomeFigures home;
    bool home_figures = false;  // a run's record carried them at all
};

// A row per map, in the matrix's order.
std::vector<HomeRow> home_rows(const SweepResults& results);

// The `n` worst homes, worst first: the lowest mean reachable coverage; ties in the matrix's
// order. A home without a run with figures has no coverage to rank and is left out (its runs are
// listed as failed).
std::vector<std::string> worst_homes(const std::vector<HomeRow>& rows, std::size_t n);

// What the report shows of a sweep's maps.
struct ReportLayout {
    std::vector<HomeRow> rows;       // every map's
    bool overview = false;           // one overview of the homes rather than a section per map
    std::vector<std::string> worst;  // the kWorstHomes worst homes, worst first
    // The maps with a section and a drawing, in the page's order: every map when few, else the
    // worst homes.
    std::vector<std::string> drawn;
};
ReportLayout layout_of(const SweepResults& results);

// A row as the report's data holds it: a figure no run had is null, never 0.
nlohmann::json to_json(const HomeRow& row);

}  // namespace lumo_sim::report
