#include "report/compare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/sweep_fixture.h"

namespace lumo_sim::report {
namespace {

using Verdict = Comparison::Verdict;
using test::figures;
using test::matrix_of;
using test::sweep_of;

const std::vector<std::uint64_t> kSeeds = {1, 2, 3, 4, 5, 6, 7, 8};

// A controller whose runs reach 40 % plus a little per seed, so that paired differences are not
// all alike.
std::optional<record::RunFigures> sound(const std::string&, std::uint64_t seed) {
    return figures(40.0 + static_cast<double>(seed));
}

struct GateCase {
    const char* name;
    test::MakeFigures next;
    std::vector<std::string> missing_in_next;
    std::vector<std::uint64_t> seeds;
    Verdict verdict;
    const char* says;  // in the verdict line
};

class CompareGate : public testing::TestWithParam<GateCase> {};

TEST_P(CompareGate, GivesTheVerdictAndItsExitStatus) {
    const GateCase& c = GetParam();
    const auto matrix = matrix_of({"bedroom", "l_hall"}, c.seeds);
    const SweepResults base = sweep_of(matrix, sound);
    const SweepResults next = sweep_of(matrix, c.next, c.missing_in_next);
    const GateLimits limits;
    const Comparison comparison = compare_sweeps(base, next, limits);
    EXPECT_EQ(comparison.verdict(limits), c.verdict);
    std::ostringstream out;
    print_comparison(comparison, limits, out);
    EXPECT_NE(out.str().find(c.says), std::string::npos) << out.str();
    EXPECT_EQ(exit_status(c.verdict), c.verdict == Verdict::NotWorse ? 0
                                      : c.verdict == Verdict::Worse  ? 1
                                                                     : 3);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompareGate,
    testing::Values(
        GateCase{"equal", sound, {}, kSeeds, Verdict::NotWorse, "verdict: NEW is not worse"},
        GateCase{"better",
                 [](const std::string& m, std::uint64_t s) {
                     auto f = sound(m, s);
                     f->reachable_coverage_percent += 10;
                     return f;
                 },
                 {},
                 kSeeds,
                 Verdict::NotWorse,
                 "verdict: NEW is not worse"},
        GateCase{"worse_coverage",
                 [](const std::string& m, std::uint64_t s) {
                     return figures(30.0 + static_cast<double>(s) * 0.5 + (m == "l_hall" ? 9 : 0));
                 },
                 {},
                 kSeeds,
                 Verdict::Worse,
                 "bedroom reachable coverage at the end"},
        GateCase{"worse_power_offs",
                 [](const std::string&, std::uint64_t s) {
                     return figures(40.0 + static_cast<double>(s), 4, 2.5);
                 },
                 {},
                 kSeeds,
                 Verdict::Worse,
                 "self power-off rate"},
        GateCase{"worse_stuck",
                 [](const std::string&, std::uint64_t s) {
                     auto f = sound("", s);
                     f->end = RunEnding::Stuck;
                     return f;
                 },
                 {},
                 kSeeds,
                 Verdict::Worse,
                 "stuck rate"},
        // Every run of NEW failed: no pair has figures, which must never read as "not worse".
        GateCase{"all_failed",
                 [](const std::string&, std::uint64_t) { return std::nullopt; },
                 {},
                 kSeeds,
                 Verdict::Worse,
                 "16 run(s) lost"},
        GateCase{"one_failed",
                 [](const std::string& m, std::uint64_t s) {
                     return m == "l_hall" && s == 3 ? std::nullopt : sound(m, s);
                 },
                 {},
                 kSeeds,
                 Verdict::Worse,
                 "l_hall-s3 (lumo_sim wrote no summary"},
        GateCase{"never_started",
                 [](const std::string& m, std::uint64_t s) {
                     auto f = sound(m, s);
                     if (s == 2) f->started = false;
                     return f;
                 },
                 {},
                 kSeeds,
                 Verdict::Worse,
                 "bedroom-s2 (the controller never started)"},
        GateCase{"missing", sound, {"bedroom-s5"}, kSeeds, Verdict::Worse, "bedroom-s5 (missing"},
        // With 5 pairs the smallest p either test can give is 2/32 > 0.05.
        GateCase{"underpowered",
                 [](const std::string&, std::uint64_t) { return figures(5.0); },
                 {},
                 {1, 2, 3, 4, 5},
                 Verdict::CannotDecide,
                 "cannot decide: 5 pairs, at least 6 needed"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CompareGate, RunsLostInBaseOnlyAreLeftOutAndALimitOnLostRunsIsHonoured) {
    const auto matrix = matrix_of({"bedroom"}, kSeeds);
    const auto fails_s4 = [](const std::string& m, std::uint64_t s) {
        return s == 4 ? std::nullopt : sound(m, s);
    };
    GateLimits limits;
    Comparison c = compare_sweeps(sweep_of(matrix, fails_s4), sweep_of(matrix, sound), limits);
    EXPECT_EQ(c.verdict(limits), Verdict::NotWorse) << "BASE's own failure says nothing of NEW";
    ASSERT_EQ(c.lost_in_base.size(), 1u);
    EXPECT_EQ(c.changes.front().pairs, 7);

    c = compare_sweeps(sweep_of(matrix, sound), sweep_of(matrix, fails_s4), limits);
    EXPECT_EQ(c.verdict(limits), Verdict::Worse);
    limits.max_runs_lost = 1;
    EXPECT_EQ(c.verdict(limits), Verdict::NotWorse);
}

// A run cut short by Ctrl-C has figures, but only up to the interrupt: paired as whole, NEW's eight
// would read as a large drop of coverage.
TEST(CompareGate, InterruptedRunsAreLeftOutOfTheTestsAndListed) {
    std::vector<std::uint64_t> seeds;
    for (std::uint64_t s = 1; s <= 16; ++s) seeds.push_back(s);
    const auto matrix = matrix_of({"bedroom"}, seeds);
    const auto cut_short = [](const std::string&, std::uint64_t) { return figures(5.0, 1); };
    report::SweepResults base = sweep_of(matrix, sound);
    report::SweepResults next = sweep_of(matrix, sound);
    const auto interrupt = [&](report::SweepResults& results, std::vector<std::uint64_t> which) {
        for (FoundRun& run : results.runs) {
            if (std::find(which.begin(), which.end(), run.record.seed) == which.end()) continue;
            run.record.figures = cut_short(run.record.map, run.record.seed);
            run.record.interrupted = true;
        }
    };
    interrupt(base, {1, 2});
    interrupt(next, {2, 9, 10, 11, 12, 13, 14, 15, 16});

    const GateLimits limits;
    const Comparison c = compare_sweeps(base, next, limits);
    EXPECT_EQ(c.verdict(limits), Verdict::NotWorse);
    EXPECT_EQ(c.changes.front().pairs, 6);
    EXPECT_TRUE(c.lost_in_new.empty());
    EXPECT_TRUE(c.lost_in_base.empty());
    ASSERT_EQ(c.interrupted.size(), 10u);
    std::ostringstream out;
    print_comparison(c, limits, out);
    EXPECT_NE(out.str().find("10 run(s) interrupted by a sweep's Ctrl-C, left out of the tests: "
                             "bedroom-s1 (BASE); bedroom-s2 (both); bedroom-s9 (NEW);"),
              std::string::npos)
        << out.str();
}

TEST(CompareGate, DecidesOnTooFewPairsOnlyWhenAskedAndSaysSo) {
    const auto matrix = matrix_of({"bedroom"}, {1, 2, 3});
    const auto worse = [](const std::string&, std::uint64_t s) {
        return figures(10.0 + static_cast<double>(s));
    };
    GateLimits limits;
    const Comparison c = compare_sweeps(sweep_of(matrix, sound), sweep_of(matrix, worse), limits);
    EXPECT_EQ(c.min_pairs, 6);
    EXPECT_EQ(c.verdict(limits), Verdict::CannotDecide);
    limits.allow_few_pairs = true;
    EXPECT_EQ(c.verdict(limits), Verdict::NotWorse) << "no test can reach p < 0.05 on 3 pairs";
    std::ostringstream out;
    print_comparison(c, limits, out);
    EXPECT_NE(out.str().find("decided anyway"), std::string::npos) << out.str();
}

// Every figure of the table and the verdict to one decimal, with its unit apart as the report
// writes it; only p-values keep four.
TEST(CompareGate, PrintsItsNumbersAsTheReportDoes) {
    const auto matrix = matrix_of({"bedroom"}, kSeeds);
    const auto better = [](const std::string&, std::uint64_t s) {
        return figures(50.0 + static_cast<double>(s));
    };
    const GateLimits limits;
    std::ostringstream out;
    print_comparison(compare_sweeps(sweep_of(matrix, sound), sweep_of(matrix, better), limits),
                     limits, out);
    EXPECT_THAT(out.str(), testing::ContainsRegex(
                               "bedroom +reachable coverage at the end +8 +44\\.5 % +54\\.5 % "
                               "+\\+10\\.0 +0\\.0078  Wilcoxon"))
        << out.str();
    EXPECT_THAT(out.str(),
                testing::ContainsRegex("self power-off rate +8 +0\\.0 % +0\\.0 % +\\+0\\.0 "))
        << out.str();
    EXPECT_THAT(out.str(), testing::Not(testing::ContainsRegex("[0-9]\\.[0-9]{5}"))) << out.str();
}

TEST(CompareGate, SweepsThatAreNotTheSameExperimentAreRefused) {
    const record::SweepMatrix base = matrix_of({"bedroom", "l_hall"}, kSeeds);
    struct Case {
        const char* says;
        std::function<void(record::SweepMatrix&)> change;
    };
    const Case cases[] = {
        {"their maps differ",
         [](auto& m) {
             m = matrix_of({"bedroom", "empty_room"}, kSeeds);
         }},
        {"their seeds differ",
         [](auto& m) {
             m = matrix_of({"bedroom", "l_hall"}, {1, 2, 3});
         }},
        {"run lengths differ", [](auto& m) { m.duration_s = 60; }},
        {"beam widths differ", [](auto& m) { m.beam_deg = 0; }},
        {"speed noises differ", [](auto& m) { m.noise = 0.1; }},
        {"sensor noises differ", [](auto& m) { m.sensor_noise_cm = 2; }},
        {"dust densities differ", [](auto& m) { m.dust_density = 0.2; }},
        {"at the map's R", [](auto& m) { m.start = "map"; }},
        {"run l_hall-s3 starts elsewhere", [](auto& m) { m.runs[10].start.x_cm += 1; }},
    };
    for (const Case& c : cases) {
        record::SweepMatrix other = base;
        c.change(other);
        try {
            compare_sweeps(sweep_of(base, sound), sweep_of(other, sound), GateLimits{});
            ADD_FAILURE() << "paired sweeps where " << c.says;
        } catch (const ResultsError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("not the same experiment"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace lumo_sim::report
