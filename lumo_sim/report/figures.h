#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "record/run_record.h"
#include "report/end_causes.h"
#include "report/sweep_results.h"
#include "world/geometry.h"

namespace lumo_sim::report {

// How a figure spread over runs.
struct Spread {
    int n = 0;
    double median = 0.0;
    double p10 = 0.0;
    double p90 = 0.0;
    double min = 0.0;
    double max = 0.0;
};
Spread spread_of(const std::vector<double>& values);

struct SelfPowerOff {
    std::string id;
    double t_s = 0.0;
    std::optional<Vec2> at;  // where the robot stood, when the run says
    std::string cause;       // a word of kPowerOffCauses
};

// The time to reach a share of the reachable floor, over the runs that reached it.
struct Milestone {
    int percent = 0;
    Spread seconds;
    int never = 0;  // runs that did not reach it
};

// A figure's curve over the runs: its 10th, 50th and 90th percentile at each whole second. A run
// cut short keeps its last value for the seconds it did not see.
struct Band {
    std::vector<double> p10;
    std::vector<double> p50;
    std::vector<double> p90;
};
Band band_of(const std::vector<const std::vector<double>*>& curves);

// How many of a map's runs cleaned each cell of its grid, over the runs that say which cells they
// cleaned on a grid of the map's size.
struct CleanedCounts {
    int cols = 0;
    int rows = 0;
    int runs = 0;
    std::vector<int> counts;  // cols × rows, row-major
};
// None when no run says.
std::optional<CleanedCounts> cleaned_counts(const std::vector<const record::RunRecord*>& runs);

// One map's runs (or all of them, as "all").
struct MapFigures {
    std::string map;
    int runs = 0;
    int started = 0;
    std::vector<std::string> failed;  // runs without figures: "id: why"
    int interrupted = 0;              // runs the sweep's interruption cut short, left out
    int lost_connection = 0;          // runs whose controller connected more than once
    Spread final_coverage;            // reachable coverage at the end, %
    Spread half_coverage;             // and half-way
    // Reachable coverage at each second: 10th, 50th and 90th percentile over the runs.
    std::vector<double> curve_p10;
    std::vector<double> curve_p50;
    std::vector<double> curve_p90;
    Spread dust_percent;  // dust collected at the end, % of the room's, over rooms with dust
    Band dust_curve;      // and at each second
    std::vector<SelfPowerOff> self_power_offs;
    double self_power_off_percent = 0.0;
    EndCauses end_causes;  // why the self power-offs and the stuck runs ended, and where
    std::vector<Milestone> milestones;
    // How many runs ended each way, in kEndingWords' order, the ways none ended left out.
    std::vector<std::pair<std::string, int>> endings;
    Spread reaction_p99_ms;  // over the runs' p99s
    Spread reaction_ms;      // over every reaction of every run
};

struct ReportFigures {
    std::vector<MapFigures> maps;  // in the matrix's order
    MapFigures all;
};

// "5 ran the whole time, 2 switched itself off, 1 stuck"
std::string endings_text(const MapFigures& figures);

// The figures of `runs` (one map's, or all; none cut short by an interruption) of a sweep whose
// runs last `duration_s`: the sweep's closing lines and the report both take them from here.
MapFigures figures_of(const std::string& name, const std::vector<const record::RunRecord*>& runs,
                      double duration_s);

ReportFigures compute_figures(const SweepResults& results);

// summary.json: the sweep's facts, then the figures per map and overall. Given `curves_of`, only
// those maps keep their curves over time (coverage and dust) and the others' are empty: a sweep of
// thousands of homes keeps each run's in runs.jsonl, not a band per home here.
nlohmann::ordered_json summary_json(const SweepResults& results, const ReportFigures& figures,
                                    const std::set<std::string>* curves_of = nullptr);

}  // namespace lumo_sim::report
