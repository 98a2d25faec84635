/*
 * Boils a sweep down to one row per home and decides which homes a report draws. Each run is added
 * to the samples of its map, and once all runs are in, the samples become means and medians. The
 * rows are then ranked by mean coverage to find the worst homes, and the layout draws either these
 * alone or all homes, depending on whether their number calls for an overview.
 */
#include "report/homes.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "quantile.h"
#include "results/summary.h"

namespace lumo_sim::report {

using lumo::quantile;

namespace {

// None for no values, so that a home without samples is not mistaken for one that scored 0.
std::optional<double> mean_of(const std::vector<double>& values) {
    if (values.empty()) return std::nullopt;
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

nlohmann::json or_null(const std::optional<double>& value, int decimals = 2) {
    return value ? nlohmann::json(rounded(*value, decimals)) : nlohmann::json(nullptr);
}

// What a map's runs add up to, gathered one run at a time.
struct HomeRuns {
    // The counts go straight into the row, while the lists below hold the samples until `finished`
    // reduces them.
    HomeRow row;
    std::vector<double> coverage;
    std::vector<double> dust;
    std::array<std::vector<double>, kHomeFigureKeys.size()> home;
};

void add(HomeRuns& home, const FoundRun& found) {
    const record::RunRecord& run = found.record;
    if (run.interrupted) {
        // Leaves before `runs` is raised, so interrupted runs are counted beside the runs and not
        // among them. Failed runs, in contrast, are part of `runs`.
        ++home.row.interrupted;
        return;
    }
    ++home.row.runs;
    if (!run.figures) {
        ++home.row.failed;
        return;
    }
    const record::RunFigures& f = *run.figures;
    home.coverage.push_back(f.reachable_coverage_percent);
    // A home without dust adds no sample, which also avoids dividing by zero.
    if (f.dust_initial > 0.0) home.dust.push_back(100.0 * f.dust_collected / f.dust_initial);
    if (f.self_power_off_s) ++home.row.self_power_offs;
    if (f.end == RunEnding::Stuck) ++home.row.stuck;
    if (f.connections > 1) ++home.row.lost_connection;
    const std::optional<HomeFigures> figures = home_figures_of(found.record);
    if (!figures) return;
    home.row.home_figures = true;
    for (std::size_t i = 0; i < kHomeFigureKeys.size(); ++i) {
        // Each figure has its own list, so its mean is over the runs that knew it: with values 80,
        // none and 90 the mean is 85, not 56.7.
        if (const auto value = (*figures).*home_figure(kHomeFigureKeys[i]))
            home.home[i].push_back(*value);
    }
}

HomeRow finished(HomeRuns& home) {
    // Moves the row out of `home`, so this may be called only once per home, after its last run
    // was added.
    HomeRow row = std::move(home.row);
    row.coverage_mean = mean_of(home.coverage);
    if (!home.coverage.empty()) row.coverage_median = quantile(home.coverage, 0.5);
    row.dust_mean = mean_of(home.dust);
    for (std::size_t i = 0; i < kHomeFigureKeys.size(); ++i)
        row.home.*home_figure(kHomeFigureKeys[i]) = mean_of(home.home[i]);
    return row;
}

}  // namespace

std::vector<HomeRow> home_rows(const SweepResults& results) {
    const std::vector<std::string> maps = results.maps();
    std::vector<HomeRuns> homes(maps.size());
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        // Rows exist before any run is looked at, so a map whose runs are all missing still gets a
        // row, with zero counts and no means.
        homes[i].row.map = maps[i];
        index.emplace(maps[i], i);
    }
    for (const FoundRun& run : results.runs) {
        // The index makes this a single pass over the runs instead of one search per map. Runs of
        // a map that is not in the list are skipped.
        if (const auto it = index.find(run.record.map); it != index.end())
            add(homes[it->second], run);
    }
    std::vector<HomeRow> rows;
    rows.reserve(homes.size());
    for (HomeRuns& home : homes) rows.push_back(finished(home));
    return rows;
}

std::vector<std::string> worst_homes(const std::vector<HomeRow>& rows, std::size_t n) {
    std::vector<const HomeRow*> ranked;
    for (const HomeRow& row : rows) {
        // Homes without a mean cannot be ranked, and the comparison below dereferences it without
        // checking.
        if (row.coverage_mean) ranked.push_back(&row);
    }
    // The stable sort leaves homes with equal coverage in the order of the rows, so the choice at
    // the cut-off does not vary between reports.
    std::stable_sort(ranked.begin(), ranked.end(), [](const HomeRow* a, const HomeRow* b) {
        return *a->coverage_mean < *b->coverage_mean;
    });
    std::vector<std::string> worst;
    for (std::size_t i = 0; i < ranked.size() && i < n; ++i) worst.push_back(ranked[i]->map);
    return worst;
}

ReportLayout layout_of(const SweepResults& results) {
    ReportLayout layout;
    layout.rows = home_rows(results);
    layout.overview = overview_of_homes(layout.rows.size());
    // Ranked in either case, as the layout carries the worst homes even when all homes are drawn.
    // Fewer than kWorstHomes come back when fewer have coverage.
    layout.worst = worst_homes(layout.rows, kWorstHomes);
    if (layout.overview) {
        layout.drawn = layout.worst;
    } else {
        for (const HomeRow& row : layout.rows) layout.drawn.push_back(row.map);
    }
    return layout;
}

nlohmann::json to_json(const HomeRow& row) {
    nlohmann::json json = {{"map", row.map},
                           {"runs", row.runs},
                           {"failed", row.failed},
                           {"interrupted", row.interrupted},
                           {"coverage_mean", or_null(row.coverage_mean)},
                           {"coverage_median", or_null(row.coverage_median)},
                           {"dust_mean", or_null(row.dust_mean)},
                           {"self_power_offs", row.self_power_offs},
                           {"stuck", row.stuck},
                           {"lost_connection", row.lost_connection}};
    // The home figures follow the fixed fields under their record keys, null where no run knew the
    // figure.
    for (const std::string_view key : kHomeFigureKeys)
        json[std::string(key)] = or_null(row.home.*home_figure(key));
    return json;
}

}  // namespace lumo_sim::report
