/*
 * Tests how a sweep over many homes is boiled down to one row per home, how those rows are ranked
 * to find the worst homes, and when a report draws each map or just the worst ones. The sweeps
 * come from functions that give a run's figures by map name and seed; home_rows averages them, and
 * worst_homes and layout_of choose from the result. An unknown value must stay empty on the whole
 * way and not turn into 0.
 */
#include "report/homes.h"

#include <gtest/gtest.h>

#include "support/sweep_fixture.h"

namespace lumo_sim::report {
namespace {

std::vector<std::string> names(int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back("home-" + std::to_string(i));
    return out;
}

// `n` homes of one run each, home i covering coverage(i) % of its reachable floor.
SweepResults homes_covering(int n, const std::function<std::optional<double>(int)>& coverage) {
    return test::sweep_of(
        test::matrix_of(names(n), {1}), [&](const std::string& map, std::uint64_t) {
            // Skips the five characters of "home-", so home-12 gives 12, the same one-based number
            // that names used. An empty answer makes that home's only run a failed one.
            const std::optional<double> c = coverage(std::stoi(map.substr(5)));
            return c ? std::optional<record::RunFigures>(test::figures(*c)) : std::nullopt;
        });
}

TEST(WorstHomes, LowestMeanCoverageFirstTiesInTheMatrixOrderHomesWithoutFiguresLeftOut) {
    struct Case {
        const char* what;
        std::vector<std::optional<double>> coverage;  // of home-1, home-2, ...
        std::size_t n;
        std::vector<std::string> worst;
    };
    // In the ties case home-3 comes first with 10, then two of the three homes at 20; home-4 drops
    // out because only 3 are asked for.
    const std::vector<Case> cases = {
        {"lowest first", {50, 10, 90, 30}, 2, {"home-2", "home-4"}},
        {"ties keep the matrix's order", {20, 20, 10, 20}, 3, {"home-3", "home-1", "home-2"}},
        {"a home without figures is not ranked as 0",
         {std::nullopt, 40, 30},
         3,
         {"home-3", "home-2"}},
        {"fewer homes than asked", {70}, 5, {"home-1"}},
    };
    for (const Case& c : cases) {
        const SweepResults results =
            homes_covering(static_cast<int>(c.coverage.size()),
                           [&](int i) { return c.coverage[static_cast<std::size_t>(i - 1)]; });
        EXPECT_EQ(worst_homes(home_rows(results), c.n), c.worst) << c.what;
    }
}

TEST(WorstHomes, RankByTheMeanOverAHomesRunsNotItsBestOrWorstRun) {
    // home-1: 0 and 90 (mean 45); home-2: 40 and 40.
    const SweepResults results = test::sweep_of(
        test::matrix_of({"home-1", "home-2"}, {1, 2}),
        [](const std::string& map, std::uint64_t seed) {
            if (map == "home-2") return std::optional<record::RunFigures>(test::figures(40));
            return std::optional<record::RunFigures>(test::figures(seed == 1 ? 0.0 : 90.0));
        });
    // By its lowest run home-1 would be the worst (0 against 40), but by the mean home-2 is, with
    // 40 against 45.
    EXPECT_EQ(worst_homes(home_rows(results), 1), std::vector<std::string>{"home-2"});
}

TEST(HomeRows, CountEachHomesRunsAndAverageWhatTheyKnow) {
    // home-1: three runs, one stuck, one switched off, one cut short; home-2: one failed run.
    SweepResults results = test::sweep_of(
        test::matrix_of({"home-1", "home-2"}, {1, 2, 3, 4}),
        [](const std::string& map, std::uint64_t seed) -> std::optional<record::RunFigures> {
            if (map == "home-2") return std::nullopt;
            record::RunFigures f = test::figures(10.0 * static_cast<double>(seed));
            f.dust_initial = seed == 1 ? 0.0 : 50.0;  // the first run's room had no dust
            f.dust_collected = 10.0 * static_cast<double>(seed);
            if (seed == 2) f.end = RunEnding::Stuck;
            // Only the time is set and f.end is not touched here, yet the row must count this run
            // as a self power-off.
            if (seed == 3) f.self_power_off_s = 2.0;
            // The home figures: run 1 knows the walls, run 2 does not, run 3 knows them too; no
            // run knows the corners; the cut-short run's are left out.
            f.rooms = 4;
            // The known values 30 and 60 give 45. Counting run 2 as 0 would give 30, and letting
            // in the cut-short run's 99 would give 63.
            if (seed != 2) f.wall_coverage_percent = seed == 1 ? 30.0 : seed == 3 ? 60.0 : 99.0;
            return f;
        },
        {}, {"home-1-s4"});

    const std::vector<HomeRow> rows = home_rows(results);
    ASSERT_EQ(rows.size(), 2u);
    const HomeRow& h = rows[0];
    EXPECT_EQ(h.map, "home-1");
    // The interrupted run is not among the 3, while a failed run is counted: home-2 below has runs
    // 4 and failed 4.
    EXPECT_EQ(h.runs, 3);
    EXPECT_EQ(h.interrupted, 1);
    EXPECT_EQ(h.failed, 0);
    // The mean of 10, 20 and 30; the cut-short run's 40 would raise it to 25.
    EXPECT_DOUBLE_EQ(*h.coverage_mean, 20.0);
    EXPECT_DOUBLE_EQ(*h.coverage_median, 20.0);
    EXPECT_DOUBLE_EQ(*h.dust_mean, 50.0) << "over the two dusty rooms: 40 % and 60 %";
    EXPECT_EQ(h.stuck, 1);
    EXPECT_EQ(h.self_power_offs, 1);
    EXPECT_TRUE(h.home_figures);
    EXPECT_DOUBLE_EQ(*h.home.wall_coverage_percent, 45.0) << "over the runs that know it";
    EXPECT_FALSE(h.home.corner_coverage_percent) << "no run knows it: none, not 0";

    const HomeRow& failed = rows[1];
    EXPECT_EQ(failed.runs, 4);
    EXPECT_EQ(failed.failed, 4);
    EXPECT_FALSE(failed.coverage_mean);
    EXPECT_FALSE(failed.home_figures);
    const nlohmann::json json = to_json(failed);
    for (const char* key : {"coverage_mean", "coverage_median", "dust_mean",
                            "wall_coverage_percent", "missed_percent", "rooms"}) {
        // at() throws on a key that is not there, so each of these figures must be written as null
        // and not left out.
        EXPECT_TRUE(json.at(key).is_null()) << key;
    }
}

TEST(ReportLayout, ASectionPerMapForAFewAndOnlyTheWorstHomesForMany) {
    // Coverage falls as the number rises, 99 % for home-1 and 98 % for home-2, so the last home is
    // the worst.
    const auto coverage = [](int i) { return std::optional<double>(100.0 - i); };
    const ReportLayout few = layout_of(homes_covering(static_cast<int>(kFewMaps), coverage));
    EXPECT_FALSE(few.overview);
    EXPECT_EQ(few.drawn, names(static_cast<int>(kFewMaps))) << "every map, in the matrix's order";

    // One map above kFewMaps is enough to change the layout; exactly kFewMaps still draws each
    // map.
    const int many = static_cast<int>(kFewMaps) + 1;
    const ReportLayout overview = layout_of(homes_covering(many, coverage));
    EXPECT_TRUE(overview.overview);
    ASSERT_EQ(overview.drawn.size(), kWorstHomes);
    EXPECT_EQ(overview.drawn.front(), "home-" + std::to_string(many)) << "the worst first";
    EXPECT_EQ(overview.drawn, overview.worst);
    // The rows still hold all homes, also those that are not drawn.
    EXPECT_EQ(overview.rows.size(), static_cast<std::size_t>(many));
}

TEST(HomeFigures, ComeFromTheRunsFiguresWithUnknownsKeptUnknown) {
    record::RunRecord run;
    EXPECT_FALSE(home_figures_of(run)) << "a failed run has no figures";
    record::RunFigures figures;
    figures.rooms = 5;
    figures.rooms_entered = 4;
    figures.wall_coverage_percent = 61.5;
    run.figures = figures;
    const std::optional<HomeFigures> home = home_figures_of(run);
    ASSERT_TRUE(home);
    EXPECT_EQ(home->rooms, 5.0);
    EXPECT_EQ(home->rooms_entered, 4.0);
    EXPECT_EQ(home->wall_coverage_percent, 61.5);
    // These two were not set above, so they must be empty rather than 0.
    EXPECT_FALSE(home->corner_coverage_percent);
    EXPECT_FALSE(home->missed_percent);
}

}  // namespace
}  // namespace lumo_sim::report
