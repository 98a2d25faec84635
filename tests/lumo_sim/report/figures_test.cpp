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

// A map whose runs collected dust at different rates and cleaned different cells, one run that
// lost its connection, one the sweep's interruption cut short (its figures would be the best) and
// a map whose only run failed.
SweepResults dusty_runs() {
    return test::sweep_of(
        test::matrix_of({"bedroom", "l_hall"}, {1, 2, 3, 4}),
        [](const std::string& map, std::uint64_t seed) -> std::optional<record::RunFigures> {
            if (map == "l_hall") return std::nullopt;
            record::RunFigures f = test::figures(10.0 * static_cast<double>(seed), 2);
            const double rate = 10.0 * static_cast<double>(seed);
            f.dust_initial = seed == 3 ? 0.0 : 50.0;  // a room without dust has no share of it
            f.dust_collected = f.dust_initial * 2 * rate / 100.0;
            f.dust_curve = {0.0, rate, 2 * rate};
            if (seed == 2) f.dust_curve.resize(2);  // cut short: keeps its last value
            // Run s cleaned the first s cells of a 3 x 2 grid.
            std::vector<bool> cleaned(6, false);
            for (std::uint64_t i = 0; i < seed; ++i) cleaned[i] = true;
            f.cleaned_cells = CleanedCells{3, 2, cleaned};
            f.connections = seed == 1 ? 3 : 1;
            return f;
        },
        {}, {"bedroom-s4"});
}

TEST(ReportFigures, DustSpreadAndCurveOverTheRunsInARoomWithDustLeavingTheInterruptedOut) {
    const ReportFigures figures = compute_figures(dusty_runs());
    const MapFigures& f = figures.maps[0];
    EXPECT_EQ(f.runs, 3) << "the interrupted run is not a result";
    EXPECT_EQ(f.interrupted, 1);
    EXPECT_EQ(figures.all.interrupted, 1);
    EXPECT_EQ(f.final_coverage.max, 30.0);
    EXPECT_EQ(f.lost_connection, 1);
    // Seeds 1 and 2: 20 % and 40 % of their rooms' dust.
    EXPECT_EQ(f.dust_percent.n, 2);
    EXPECT_DOUBLE_EQ(f.dust_percent.median, 30.0);
    ASSERT_EQ(f.dust_curve.p50.size(), 3u);
    EXPECT_DOUBLE_EQ(f.dust_curve.p50[1], 15.0);
    EXPECT_DOUBLE_EQ(f.dust_curve.p50[2], 20.0) << "20 at its end, and the short run's 20";
    EXPECT_DOUBLE_EQ(f.dust_curve.p90[2], 20.0);
}

TEST(ReportFigures, CountsHowManyRunsCleanedEachCell) {
    const SweepResults results = dusty_runs();
    const std::optional<CleanedCounts> counts = cleaned_counts(results.results_of("bedroom"));
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->cols, 3);
    EXPECT_EQ(counts->rows, 2);
    EXPECT_EQ(counts->runs, 3);
    EXPECT_EQ(counts->counts, (std::vector<int>{3, 2, 1, 0, 0, 0}));
    EXPECT_FALSE(cleaned_counts(results.results_of("l_hall"))) << "no run says";

    // A run on a grid of another size is left out, not laid over the map.
    record::RunRecord other = results.runs[0].record;
    other.figures->cleaned_cells = CleanedCells{2, 1, {true, true}};
    const auto mixed = cleaned_counts({&results.runs[1].record, &other});
    EXPECT_EQ(mixed->runs, 1);
    EXPECT_EQ(mixed->counts, (std::vector<int>{1, 1, 0, 0, 0, 0}));
}

// A figure no run had is missing in summary.json, never 0 %: a milestone no run reached, a map
// whose runs all failed.
TEST(ReportFigures, AFigureOfNoRunIsNullInTheSummary) {
    const SweepResults results = dusty_runs();
    const auto summary = summary_json(results, compute_figures(results));
    const auto& bedroom = summary["maps"][0];
    EXPECT_EQ(bedroom["time_to_coverage_s"]["75"]["seconds"]["n"], 0);
    for (const char* key : {"median", "p10", "p90", "min", "max"}) {
        EXPECT_TRUE(bedroom["time_to_coverage_s"]["75"]["seconds"][key].is_null()) << key;
        EXPECT_TRUE(summary["maps"][1]["reachable_coverage_percent"][key].is_null()) << key;
        EXPECT_TRUE(summary["maps"][1]["dust_percent"][key].is_null()) << key;
    }
    EXPECT_EQ(bedroom["dust_percent"]["median"], 30.0);
    EXPECT_EQ(bedroom["interrupted"], 1);
    EXPECT_EQ(bedroom["lost_connection"], 1);
    EXPECT_EQ(summary["sweep"]["planned"], 8);
    EXPECT_EQ(summary["sweep"]["runs"], 8);
    EXPECT_EQ(summary["sweep"]["interrupted"], nlohmann::ordered_json::array({"bedroom-s4"}));
}

}  // namespace
}  // namespace lumo_sim::report
