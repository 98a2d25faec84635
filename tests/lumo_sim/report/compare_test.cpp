/*
 * Builds pairs of small made-up sweeps, BASE and NEW, over the same maps and seeds, and checks
 * what comparing them decides and prints. A test lays out the runs with matrix_of, lets sweep_of
 * fill them from a function of map and seed, and may then change single runs in place before
 * compare_sweeps pairs them. The Comparison is then asked for its verdict under some GateLimits,
 * and print_comparison's text is searched for the words a reader relies on. The limits are passed
 * again to both of these calls, so several tests judge one comparison twice under different
 * limits.
 */
#include "report/compare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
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
    // Seeds 1 to 8 give 41 to 48 %, the same on every map. It never returns an empty optional,
    // which the tests rely on where they dereference its result directly.
    return figures(40.0 + static_cast<double>(seed));
}

// BASE is made by sound in every row, so a row describes only NEW. An empty optional from next
// stands for a run that left no figures, while missing_in_next names runs by id, map and seed
// joined as in bedroom-s5, that are to be absent. The seeds apply to both sides.
struct GateCase {
    const char* name;
    test::MakeFigures next;
    std::vector<std::string> missing_in_next;
    std::vector<std::uint64_t> seeds;
    Verdict verdict;
    const char* says;  // in the verdict line
};

// The plain tests further down share this suite name without deriving from this class. The rows do
// not clash with them, because their names carry the prefix Table/.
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
    // The exit status is what a script sees, so each verdict has its own: 0 for not worse, 1 for
    // worse and 3 for undecided. A script that only checks for zero therefore does not take an
    // undecided comparison for a pass.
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
                     // Every pair differs by the same 10 points upwards. A clear difference in
                     // NEW's favour must not count against it, so the gate looks in one direction
                     // only.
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
                     // The bedroom falls to between 30.5 and 34 %, which is 10.5 to 14 points
                     // below BASE seed by seed. The 9 points added for l_hall leave it only 1.5 to
                     // 5 points below. The expected text names the bedroom, so the maps are judged
                     // one by one rather than as a single average.
                     return figures(30.0 + static_cast<double>(s) * 0.5 + (m == "l_hall" ? 9 : 0));
                 },
                 {},
                 kSeeds,
                 Verdict::Worse,
                 "bedroom reachable coverage at the end"},
        GateCase{"worse_power_offs",
                 [](const std::string&, std::uint64_t s) {
                     // Coverage is the same as in sound, so the verdict can only come from the
                     // other figures passed here.
                     return figures(40.0 + static_cast<double>(s), 4, 2.5);
                 },
                 {},
                 kSeeds,
                 Verdict::Worse,
                 "self power-off rate"},
        GateCase{"worse_stuck",
                 [](const std::string&, std::uint64_t s) {
                     // Only the ending changes, and coverage stays as in BASE: a controller that
                     // gets stuck in every run is worse even when it has covered just as much.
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
                     // One run of sixteen without figures is enough for the verdict Worse under
                     // the default limits, although the other fifteen pairs are equal.
                     return m == "l_hall" && s == 3 ? std::nullopt : sound(m, s);
                 },
                 {},
                 kSeeds,
                 Verdict::Worse,
                 "l_hall-s3 (lumo_sim wrote no summary"},
        GateCase{"never_started",
                 [](const std::string& m, std::uint64_t s) {
                     auto f = sound(m, s);
                     // The figures are present here, with good coverage, but the run still counts
                     // as lost because the controller never started. Both maps have a seed 2, so
                     // this concerns two runs.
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

// How a run's controller kept its connection, as its record says: how many it made, and how many
// of them it lost before the run's time was up (none known in a record from before runs kept it).
struct Link {
    // The two fields answer different questions: a controller may lose its only connection and
    // never dial again, which the count of connections alone would not show.
    std::size_t connections;
    std::optional<std::size_t> dropped;
};
// The four links used by the tables. The first two count as disturbed, one by its second
// connection and the other by a drop without a second one. The two old records have no count of
// drops, so their connections alone decide: two mean disturbed, one means sound.
constexpr Link kRedialled{2, 1};
constexpr Link kDroppedNearTheEnd{1, 1};
constexpr Link kOldRecordRedialled{2, std::nullopt};
constexpr Link kOldRecordSound{1, std::nullopt};
using Links = std::map<std::string, Link>;  // run id: its link

// Gives each run a known count of zero drops first, then overwrites the runs named in links, so
// that an empty optional appears only where a row asks for an old record. Each run must have
// figures, since they are dereferenced without a check; sweeps with failed runs cannot be passed.
// An id that matches no run is passed over silently, so a misspelt one leaves its run undisturbed.
void set_links(SweepResults& results, const Links& links) {
    for (FoundRun& run : results.runs) {
        run.record.figures->dropped_connections = 0;
        if (const auto link = links.find(run.record.id); link != links.end()) {
            run.record.figures->connections = link->second.connections;
            run.record.figures->dropped_connections = link->second.dropped;
        }
    }
}

// The links and the clock are given per side, because a run is disturbed or not by its own side's
// clock. in_base and in_new are the numbers of runs expected to be counted so. Texts in says that
// begin with two spaces are the lists of runs, which are looked for a second time once the runs
// are accepted.
struct DisturbedCase {
    const char* name;
    test::MakeFigures next;
    Links base_links;
    Links next_links;
    record::SweepClock base_clock;
    record::SweepClock next_clock;
    Verdict verdict;  // without --accept-disturbed
    std::size_t in_base;
    std::size_t in_new;
    std::vector<const char*> says;
};

class CompareDisturbed : public testing::TestWithParam<DisturbedCase> {};

// On the host's clock a run whose controller lost its connection or dialled again is no evidence
// either way: the gate cannot decide while either side has one, and --accept-disturbed gives the
// decision the same figures would have had undisturbed, still naming the runs.
TEST_P(CompareDisturbed, CannotDecideWhileEitherSideHasAnyUnlessAccepted) {
    const DisturbedCase& c = GetParam();
    const auto matrix = matrix_of({"bedroom", "l_hall"}, kSeeds);
    SweepResults base = sweep_of(matrix, sound);
    SweepResults next = sweep_of(matrix, c.next);
    // Copied before the links are set, so these two hold the same coverage and endings without a
    // disturbance. They supply the verdict that accepting the disturbed runs has to reproduce.
    const SweepResults undisturbed_base = base;
    const SweepResults undisturbed_next = next;
    set_links(base, c.base_links);
    set_links(next, c.next_links);
    base.sweep.clock = c.base_clock;
    next.sweep.clock = c.next_clock;

    GateLimits limits;
    const Comparison comparison = compare_sweeps(base, next, limits);
    EXPECT_EQ(comparison.verdict(limits), c.verdict);
    EXPECT_EQ(comparison.disturbed_in_base.total(), c.in_base);
    EXPECT_EQ(comparison.disturbed_in_new.total(), c.in_new);
    std::ostringstream out;
    print_comparison(comparison, limits, out);
    for (const char* said : c.says) EXPECT_NE(out.str().find(said), std::string::npos) << out.str();
    // Reactions are a figure only where both sides measured them.
    const bool measured =
        c.base_clock == record::SweepClock::Real && c.next_clock == record::SweepClock::Real;
    // There is one such change for each of the two maps when both sides ran on the real clock, and
    // none as soon as one side is virtual, since a pair then has nothing to compare.
    EXPECT_EQ(std::count_if(comparison.changes.begin(), comparison.changes.end(),
                            [](const auto& change) { return change.figure == "reaction p99"; }),
              measured ? 2 : 0);

    GateLimits accepting;
    accepting.accept_disturbed = true;
    // The same comparison is judged again, not made anew: it keeps the disturbed runs apart from
    // the verdict, and the limits passed here say whether they stand in the way. The expected
    // verdict is worked out from the undisturbed copies, so it can be Worse as well as NotWorse.
    EXPECT_EQ(comparison.verdict(accepting),
              compare_sweeps(undisturbed_base, undisturbed_next, limits).verdict(limits));
    std::ostringstream accepted;
    print_comparison(comparison, accepting, accepted);
    // With no disturbed run there is nothing to accept, so the output must not mention any, and
    // the checks on the lists below do not apply.
    if (c.in_base + c.in_new == 0) {
        EXPECT_EQ(accepted.str().find("disturbed"), std::string::npos) << accepted.str();
        return;
    }
    EXPECT_NE(accepted.str().find("counted as --accept-disturbed asks"), std::string::npos)
        << accepted.str();
    for (const char* said : c.says) {
        // The undecided verdict among the expected texts is gone once the runs are accepted, so
        // only the indented lists of runs are looked for again.
        if (std::string(said).starts_with("  ")) {
            EXPECT_NE(accepted.str().find(said), std::string::npos) << accepted.str();
        }
    }
}

using record::SweepClock;

// The counts follow from the links. In per_map_on_both_sides, BASE has one disturbed run and NEW
// three, two in the bedroom and one in l_hall, which makes 4 in the heading. In
// virtual_base_real_new both sides have a disturbed link, but BASE ran on a virtual clock, so only
// NEW's l_hall-s2 is counted. The row none includes an old record with a single connection, which
// must not be taken for disturbed just because its drops are unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, CompareDisturbed,
    testing::Values(
        DisturbedCase{"none",
                      sound,
                      {{"bedroom-s1", kOldRecordSound}},
                      {},
                      SweepClock::Real,
                      SweepClock::Real,
                      Verdict::NotWorse,
                      0,
                      0,
                      {"verdict: NEW is not worse"}},
        DisturbedCase{
            "dropped_in_new",
            sound,
            {},
            {{"l_hall-s3", kDroppedNearTheEnd}},
            SweepClock::Real,
            SweepClock::Real,
            Verdict::CannotDecide,
            0,
            1,
            {"1 run(s) disturbed by the host", "  BASE: none\n", "  NEW: 1 (l_hall 1): l_hall-s3\n",
             "verdict: cannot decide: 0 run(s) of BASE and 1 of NEW disturbed by the "
             "host; run the sweeps again with fewer runs at once, or pass "
             "--accept-disturbed to count them"}},
        DisturbedCase{"redialled_in_base",
                      sound,
                      {{"bedroom-s2", kRedialled}},
                      {},
                      SweepClock::Real,
                      SweepClock::Real,
                      Verdict::CannotDecide,
                      1,
                      0,
                      {"  BASE: 1 (bedroom 1): bedroom-s2\n", "  NEW: none\n",
                       "verdict: cannot decide: 1 run(s) of BASE and 0 of NEW"}},
        DisturbedCase{"per_map_on_both_sides",
                      sound,
                      {{"bedroom-s5", kRedialled}},
                      {{"bedroom-s1", kRedialled},
                       {"bedroom-s4", kDroppedNearTheEnd},
                       {"l_hall-s2", kRedialled}},
                      SweepClock::Real,
                      SweepClock::Real,
                      Verdict::CannotDecide,
                      1,
                      3,
                      {"4 run(s) disturbed by the host", "  BASE: 1 (bedroom 1): bedroom-s5\n",
                       "  NEW: 3 (bedroom 2, l_hall 1): bedroom-s1, bedroom-s4, l_hall-s2\n"}},
        // A controller worse beyond the limits is worse only once its disturbed runs are accepted.
        DisturbedCase{"worse_and_disturbed",
                      [](const std::string&, std::uint64_t s) {
                          // Both maps reach 30.5 to 34 %, so NEW is 10.5 to 14 points below BASE
                          // in each pair. That difference must not decide anything while l_hall-s8
                          // is disturbed.
                          return figures(30.0 + static_cast<double>(s) * 0.5);
                      },
                      {},
                      {{"l_hall-s8", kRedialled}},
                      SweepClock::Real,
                      SweepClock::Real,
                      Verdict::CannotDecide,
                      0,
                      1,
                      {"  NEW: 1 (l_hall 1): l_hall-s8\n", "verdict: cannot decide"}},
        DisturbedCase{"old_records_by_their_connections",
                      sound,
                      {{"bedroom-s1", kOldRecordSound}, {"bedroom-s3", kOldRecordRedialled}},
                      {{"l_hall-s1", kOldRecordSound}},
                      SweepClock::Real,
                      SweepClock::Real,
                      Verdict::CannotDecide,
                      1,
                      0,
                      {"  BASE: 1 (bedroom 1): bedroom-s3\n"}},
        // No load on the host reaches a virtual clock: its runs are never disturbed.
        DisturbedCase{"virtual_clocks",
                      sound,
                      {{"bedroom-s1", kRedialled}},
                      {{"l_hall-s2", kDroppedNearTheEnd}},
                      SweepClock::Virtual,
                      SweepClock::Virtual,
                      Verdict::NotWorse,
                      0,
                      0,
                      {"verdict: NEW is not worse",
                       "reaction p99: not measured on the virtual clock (both), left out\n"}},
        DisturbedCase{"virtual_base_real_new",
                      sound,
                      {{"bedroom-s1", kRedialled}},
                      {{"l_hall-s2", kDroppedNearTheEnd}},
                      SweepClock::Virtual,
                      SweepClock::Real,
                      Verdict::CannotDecide,
                      0,
                      1,
                      {"  BASE: none\n", "  NEW: 1 (l_hall 1): l_hall-s2\n",
                       "reaction p99: not measured on the virtual clock (BASE), left out\n"}}),
    [](const auto& row) { return std::string(row.param.name); });

// Two separate reasons stand against a decision here, and both have to be printed, or a user would
// remove one and only then meet the other. Accepting the disturbed run takes away the first; three
// pairs remain too few, so the verdict does not change.
TEST(CompareDisturbed, TooFewPairsAndDisturbedRunsAreBothGivenAsWhy) {
    const auto matrix = matrix_of({"bedroom"}, {1, 2, 3});
    SweepResults next = sweep_of(matrix, sound);
    set_links(next, {{"bedroom-s2", kRedialled}});
    GateLimits limits;
    const Comparison c = compare_sweeps(sweep_of(matrix, sound), next, limits);
    std::ostringstream out;
    print_comparison(c, limits, out);
    EXPECT_NE(out.str().find("verdict: cannot decide: 0 run(s) of BASE and 1 of NEW disturbed by "
                             "the host; run the sweeps again with fewer runs at once, or pass "
                             "--accept-disturbed to count them; and 3 pairs, at least 6 needed"),
              std::string::npos)
        << out.str();
    limits.accept_disturbed = true;
    EXPECT_EQ(c.verdict(limits), Verdict::CannotDecide);
    // Empties the stream, so that the search below sees the second printing alone.
    out.str({});
    print_comparison(c, limits, out);
    EXPECT_NE(out.str().find("verdict: cannot decide: 3 pairs, at least 6 needed"),
              std::string::npos)
        << out.str();
}

TEST(CompareGate, RunsLostInBaseOnlyAreLeftOutAndALimitOnLostRunsIsHonoured) {
    const auto matrix = matrix_of({"bedroom"}, kSeeds);
    // Seed 4 leaves no figures. The same function serves first as BASE and then as NEW, so the two
    // halves of the test differ only in the side that lost the run.
    const auto fails_s4 = [](const std::string& m, std::uint64_t s) {
        return s == 4 ? std::nullopt : sound(m, s);
    };
    GateLimits limits;
    Comparison c = compare_sweeps(sweep_of(matrix, fails_s4), sweep_of(matrix, sound), limits);
    EXPECT_EQ(c.verdict(limits), Verdict::NotWorse) << "BASE's own failure says nothing of NEW";
    ASSERT_EQ(c.lost_in_base.size(), 1u);
    // Eight seeds less the one without a partner leave seven pairs, still at or above the six that
    // a decision needs.
    EXPECT_EQ(c.changes.front().pairs, 7);

    c = compare_sweeps(sweep_of(matrix, sound), sweep_of(matrix, fails_s4), limits);
    EXPECT_EQ(c.verdict(limits), Verdict::Worse);
    // The limit is read when the verdict is asked for, so the comparison made above need not be
    // repeated. One lost run is now allowed, and the seven remaining pairs are equal, which leaves
    // nothing to hold against NEW.
    limits.max_runs_lost = 1;
    EXPECT_EQ(c.verdict(limits), Verdict::NotWorse);
}

// A run cut short by Ctrl-C has figures, but only up to the interrupt: paired as whole, NEW's eight
// would read as a large drop of coverage.
TEST(CompareGate, InterruptedRunsAreLeftOutOfTheTestsAndListed) {
    std::vector<std::uint64_t> seeds;
    for (std::uint64_t s = 1; s <= 16; ++s) seeds.push_back(s);
    const auto matrix = matrix_of({"bedroom"}, seeds);
    // At 5 % these figures lie far below the 41 to 56 % of the whole runs, so even a few of them
    // counted as pairs would show in the tests.
    const auto cut_short = [](const std::string&, std::uint64_t) { return figures(5.0, 1); };
    report::SweepResults base = sweep_of(matrix, sound);
    report::SweepResults next = sweep_of(matrix, sound);
    // Changes the named seeds in place: the figures become those of a run cut short, and the flag
    // marks it as interrupted. Both are needed, since the figures alone would look like a whole
    // run that went badly.
    const auto interrupt = [&](report::SweepResults& results, std::vector<std::uint64_t> which) {
        for (FoundRun& run : results.runs) {
            if (std::find(which.begin(), which.end(), run.record.seed) == which.end()) continue;
            run.record.figures = cut_short(run.record.map, run.record.seed);
            run.record.interrupted = true;
        }
    };
    interrupt(base, {1, 2});
    // Seed 2 is interrupted on both sides, seed 1 only in BASE and seeds 9 to 16 only in NEW. That
    // makes ten different runs, with seed 2 listed once as "both", and leaves seeds 3 to 8,
    // exactly the six pairs that a decision needs.
    interrupt(next, {2, 9, 10, 11, 12, 13, 14, 15, 16});

    const GateLimits limits;
    const Comparison c = compare_sweeps(base, next, limits);
    EXPECT_EQ(c.verdict(limits), Verdict::NotWorse);
    EXPECT_EQ(c.changes.front().pairs, 6);
    // An interrupted run is not a lost one. If it were counted as lost, NEW would be worse under
    // the default limits, which allow none.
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
    // NEW reaches 11 to 13 % against 41 to 43 %, 30 points less in each pair. The drop is this
    // large to show that the size of a difference cannot make up for too few pairs: the smallest p
    // on three pairs is 2/8, or 0.25.
    const auto worse = [](const std::string&, std::uint64_t s) {
        return figures(10.0 + static_cast<double>(s));
    };
    GateLimits limits;
    const Comparison c = compare_sweeps(sweep_of(matrix, sound), sweep_of(matrix, worse), limits);
    EXPECT_EQ(c.min_pairs, 6);
    EXPECT_EQ(c.verdict(limits), Verdict::CannotDecide);
    // Allowing few pairs lifts the refusal to decide but does not make the tests stronger, so the
    // answer is NotWorse even here. This is why the output must say that it was decided anyway.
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
    // NEW runs from 51 to 58 %, so the expected row can be worked out by hand: 44.5 is both the
    // mean and the median of 41 to 48, 54.5 that of 51 to 58, and the difference is 10.0 in every
    // pair. With all eight in one direction p is 2/256, printed as 0.0078.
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
    // Guards the whole output against numbers printed at full precision: five digits after a point
    // are refused anywhere, which still allows the four of a p-value.
    EXPECT_THAT(out.str(), testing::Not(testing::ContainsRegex("[0-9]\\.[0-9]{5}"))) << out.str();
}

// Why runs ended, BASE beside NEW, map by map: NEW switches itself off as often as BASE, but for
// another cause in two runs of the bedroom, and one l_hall run ends stuck. The rates hold, so
// the verdict does too; the counts show the change.
TEST(CompareGate, PrintsWhyRunsEndedSideBySideOutsideTheVerdict) {
    const auto matrix = matrix_of({"bedroom", "l_hall"}, kSeeds);
    // The number for the front is the only thing that changes between calls, and it appears only
    // in the sentence. The printed cause therefore has to come from that wording: 100 cm with a
    // bump is reported as a bump the front sensor did not see, and 15 cm as the front blocked at
    // its limit. A change to the sentence here may change the cause that is found.
    const auto off_after = [](int front_cm) {
        record::RunFigures f = figures(45.0);
        f.self_power_off_s = 3.0;
        f.end = RunEnding::SelfPowerOff;
        f.self_power_off_why =
            "The controller switched the robot off at 3.0 s, 2.0 s after POWER ON at 1.0 s, after "
            "an escape to the right: its left side then read 127 cm, not blocked (a side reads "
            "blocked at 60 cm or less). The escape began with an interrupt at 2.5 s: front " +
            std::to_string(front_cm) + " cm, bumped.";
        return f;
    };
    const auto base_runs = [&](const std::string& map, std::uint64_t seed) {
        return map == "bedroom" ? off_after(100) : *sound(map, seed);
    };
    const auto next_runs = [&](const std::string& map, std::uint64_t seed) {
        // Seeds 1 and 2 get the other cause, so NEW's eight switch-offs split into 2 and 6, which
        // the table prints as 25 % and 75 %. All eight runs still end by switching off, so the
        // rate is the same as in BASE.
        if (map == "bedroom") return off_after(seed <= 2 ? 15 : 100);
        record::RunFigures f = *sound(map, seed);
        // A single l_hall run changes its ending while its coverage stays as in BASE. One pair of
        // eight is too little for the stuck rate to count as worse, so the verdict holds, but the
        // table must still show 1 of 8.
        if (seed == 2) {
            f.end = RunEnding::Stuck;
            f.end_motion = "TURN_RIGHT";
        }
        return f;
    };
    const GateLimits limits;
    const Comparison same_rates =
        compare_sweeps(sweep_of(matrix, base_runs), sweep_of(matrix, next_runs), limits);
    std::ostringstream out;
    print_comparison(same_rates, limits, out);
    const std::string text = out.str();
    EXPECT_EQ(same_rates.verdict(limits), Verdict::NotWorse) << text;
    // These are regular expressions: a space followed by a plus allows for columns of any width,
    // and the parenthesis is escaped. The two spaces before a cause are its indent under the
    // ending it belongs to. A count of zero is printed without a share, as in the row with 0 and
    // then 2 of 25 %.
    for (const char* line : {
             "why runs ended \\(counted, not tested: no part of the verdict",
             "map +how it ended, and why +BASE +NEW\n",
             "bedroom +switched itself off +8 of 8 +8 of 8\n",
             "bedroom +  a bump the front sensor did not see +8 +100 % +6 +75 %\n",
             "bedroom +  the front blocked at its limit +0 +2 +25 %\n",
             "bedroom +stuck +0 of 8 +0 of 8\n",
             "l_hall +switched itself off +0 of 8 +0 of 8\n",
             "l_hall +stuck +0 of 8 +1 of 8\n",
             "l_hall +  turning on the spot +0 +1 +100 %\n",
         }) {
        EXPECT_THAT(text, testing::ContainsRegex(line)) << text;
    }
    EXPECT_EQ(text.find("while driving forward"), std::string::npos)
        << "a cause neither side had is left out\n"
        << text;
    EXPECT_LT(text.find("why runs ended"), text.find("verdict:")) << text;
    EXPECT_EQ(same_rates.end_causes.size(), 2u);
}

// Pairing runs makes sense only when both sides ran the same maps, seeds and settings, so a
// difference in any of them must throw before a verdict can be formed. The message has to name
// what differs as well as say that it is not the same experiment.
TEST(CompareGate, SweepsThatAreNotTheSameExperimentAreRefused) {
    const record::SweepMatrix base = matrix_of({"bedroom", "l_hall"}, kSeeds);
    struct Case {
        const char* says;
        std::function<void(record::SweepMatrix&)> change;
    };
    // Each row changes one thing. The last one moves a single start by 1 cm: the runs are ordered
    // by map and then seed, so with eight seeds the bedroom takes 0 to 7, and index 10 is l_hall
    // with seed 3, the run that the message must name.
    const Case cases[] = {
        {"their maps differ",
         [](auto& m) {
             m = matrix_of({"bedroom", "empty_room"}, kSeeds);
         }},
        {"their seeds differ",
         [](auto& m) {
             // The three seeds left are all among BASE's eight, yet the sweeps are refused rather
             // than compared on the seeds they share.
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
        // A fresh copy for each case, so that changes do not add up and the message can only come
        // from this row's difference.
        record::SweepMatrix other = base;
        c.change(other);
        try {
            compare_sweeps(sweep_of(base, sound), sweep_of(other, sound), GateLimits{});
            // Records the failure and goes on to the next row, where FAIL would end the test at
            // the first sweep that was paired. Both sides use the same figures, so nothing but the
            // matrix can cause the refusal.
            ADD_FAILURE() << "paired sweeps where " << c.says;
        } catch (const ResultsError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("not the same experiment"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace lumo_sim::report
