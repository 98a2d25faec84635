#include "report/figures.h"

#include <gtest/gtest.h>

#include "support/sweep_fixture.h"

namespace lumo_sim::report {
namespace {

// Three runs of one map; one has no summary.
SweepResults three_runs() {
    return test::sweep_of(test::matrix_of({"bedroom"}, {1, 2, 3}),
                          [](const std::string&, std::uint64_t seed) {
                              std::optional<record::RunFigures> f;
                              if (seed == 1) {
                                  f = test::figures(40.0, 4, 3.5);
                                  f->self_power_off_at = Pose{100.0, 50.0, 0.0};
                                  f->time_to_coverage_s[0] = 2.5;
                                  f->reactions = {2, 1.0, 1.5, 1.5};
                                  f->reaction_samples_ms = {0.5, 1.5};
                              } else if (seed == 2) {
                                  f = test::figures(10.0, 2, 2.0);
                              }
                              return f;
                          });
}

TEST(ReportFigures, SpreadsCurvesMilestonesAndPowerOffsOverTheRunsWithFigures) {
    const ReportFigures figures = compute_figures(three_runs());
    ASSERT_EQ(figures.maps.size(), 1u);
    const MapFigures& f = figures.maps[0];
    EXPECT_EQ(f.runs, 3);
    EXPECT_EQ(f.started, 2);
    ASSERT_EQ(f.failed.size(), 1u);
    EXPECT_EQ(f.failed[0], "bedroom-s3: lumo_sim wrote no summary (exited with status 1)");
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
    EXPECT_EQ(summary["lumo_sweep_summary"], record::kRecordVersion);
    EXPECT_EQ(summary["sweep"]["finished"], 2);
    EXPECT_EQ(summary["sweep"]["self_power_offs"], 2);
}

}  // namespace
}  // namespace lumo_sim::report
