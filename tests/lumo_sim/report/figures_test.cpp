#include "report/figures.h"

#include <gtest/gtest.h>

namespace lumo_sim::report {
namespace {

// Three runs of one map, written as runs.jsonl has them; one has no summary.
SweepResults three_runs() {
    SweepResults results;
    results.sweep = nlohmann::json::parse(R"({"lumo_sim": "0.1.0", "matrix": {
        "maps": ["bedroom"], "seeds": [1, 2, 3], "duration_s": 4,
        "runs": [{"id": "bedroom-s1", "map": "bedroom"}, {"id": "bedroom-s2", "map": "bedroom"},
                 {"id": "bedroom-s3", "map": "bedroom"}]}})");
    results.runs = {
        nlohmann::json::parse(R"({"id": "bedroom-s1", "map": "bedroom", "started": true,
            "reachable_coverage_percent": 40.0, "coverage_curve": [0, 10, 20, 30, 40],
            "time_to_coverage_s": {"25": 2.5, "50": null, "75": null},
            "self_power_off_s": 3.5, "self_power_off_at": {"x_cm": 100.0, "y_cm": 50.0},
            "reaction_ms": {"answered": 2, "p99": 1.5}, "reaction_samples_ms": [0.5, 1.5]})"),
        nlohmann::json::parse(R"({"id": "bedroom-s2", "map": "bedroom", "started": true,
            "reachable_coverage_percent": 10.0, "coverage_curve": [0, 5, 10],
            "time_to_coverage_s": {"25": null, "50": null, "75": null},
            "self_power_off_s": 2.0, "self_power_off_at": null,
            "reaction_ms": {"answered": 0, "p99": 0}, "reaction_samples_ms": []})"),
        nlohmann::json::parse(R"({"id": "bedroom-s3", "map": "bedroom", "started": false,
            "error": "lumo_sim wrote no summary"})"),
    };
    return results;
}

TEST(ReportFigures, SpreadsCurvesMilestonesAndPowerOffsOverTheRunsWithFigures) {
    const ReportFigures figures = compute_figures(three_runs());
    ASSERT_EQ(figures.maps.size(), 1u);
    const MapFigures& f = figures.maps[0];
    EXPECT_EQ(f.runs, 3);
    EXPECT_EQ(f.started, 2);
    EXPECT_EQ(f.final_coverage.n, 2) << "a run without figures is not counted as 0 %";
    EXPECT_EQ(f.final_coverage.median, 25.0);
    EXPECT_EQ(f.final_coverage.min, 10.0);
    EXPECT_EQ(f.half_coverage.median, 15.0) << "at 2 s: 20 and 10";
    // The short run keeps its last value for the seconds it did not see.
    ASSERT_EQ(f.curve_p50.size(), 5u);
    EXPECT_EQ(f.curve_p50[4], 25.0);
    EXPECT_DOUBLE_EQ(f.curve_p10[4], 13.0);
    EXPECT_EQ(f.milestones[0].seconds.n, 1);
    EXPECT_EQ(f.milestones[0].seconds.median, 2.5);
    EXPECT_EQ(f.milestones[0].never, 1);
    EXPECT_EQ(f.milestones[2].never, 2);
    ASSERT_EQ(f.self_power_offs.size(), 2u);
    EXPECT_EQ(f.self_power_offs[0].at->x, 100.0);
    EXPECT_FALSE(f.self_power_offs[1].at) << "a run that did not say where";
    EXPECT_EQ(f.self_power_off_percent, 100.0);
    EXPECT_EQ(f.reaction_p99_ms.n, 1) << "a run with no reaction has no p99";
    EXPECT_EQ(f.reaction_ms.n, 2);
    EXPECT_EQ(figures.all.runs, 3);

    const auto summary = summary_json(three_runs(), figures);
    EXPECT_EQ(summary["maps"][0]["reachable_coverage_percent"]["median"], 25.0);
    EXPECT_TRUE(summary["maps"][0]["self_power_offs"][1]["x_cm"].is_null());
    EXPECT_EQ(summary["overall"]["map"], "all");
}

}  // namespace
}  // namespace lumo_sim::report
