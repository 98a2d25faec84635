/*
 * Checks how the runs of a sweep are grouped by the reason they ended, using made-up runs. The
 * local sweep_of turns a list of short run descriptions into sweep results, all_runs takes
 * pointers to the records, and end_causes_of groups them into causes and places, which also feed
 * the text, the JSON and the report's figures. A run's seed is its position in the list plus one,
 * so moving an entry in kTenRuns shifts the expected ids.
 */
#include "report/end_causes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "report/figures.h"
#include "support/sweep_fixture.h"

namespace lumo_sim::report {
namespace {

// The right side reads 115 cm, above the 60 cm limit, so this sentence names no blocked side as
// the cause. What began_with adds after it decides the group.
const std::string kSideClear =
    "The controller switched the robot off at 9.7 s, 9.7 s after POWER ON at 0.0 s, after an "
    "escape to the left: its right side then read 115 cm, not blocked (a side reads blocked at 60 "
    "cm or less).";
// A bump at 117, 29, 127 or 64 cm is expected to count as unseen_bump, and 12 cm without a bump as
// front_at_limit.
std::string began_with(int front_cm, bool bumped) {
    return kSideClear + " The escape began with an interrupt at 8.5 s: front " +
           std::to_string(front_cm) + " cm, " + (bumped ? "bumped." : "no bump.");
}

// How each made-up run of one map ended: a self power-off with its sentence, stuck, or neither.
struct MadeUp {
    enum Kind { Off, Stuck, Ran, Failed, Cut } kind;
    std::string why;         // the self power-off's sentence, or the stuck run's last motion
    std::optional<Pose> at;  // where it switched off, or where it ended stuck
};

// The map's runs, seed 1 first, as the matrix orders them.
SweepResults sweep_of(const std::vector<MadeUp>& runs) {
    std::vector<std::uint64_t> seeds;
    std::vector<std::string> cut;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        seeds.push_back(i + 1);
        if (runs[i].kind == MadeUp::Cut) cut.push_back("bedroom-s" + std::to_string(i + 1));
    }
    return test::sweep_of(
        test::matrix_of({"bedroom"}, seeds),
        [&](const std::string&, std::uint64_t seed) -> std::optional<record::RunFigures> {
            const MadeUp& run = runs[seed - 1];
            if (run.kind == MadeUp::Failed) return std::nullopt;
            record::RunFigures f = test::figures(50.0);
            // A cut-short run gets a full self power-off too, so only its place on the cut list
            // can keep it out of the counts.
            if (run.kind == MadeUp::Off || run.kind == MadeUp::Cut) {
                f.self_power_off_s = 3.0;
                f.self_power_off_why = run.why;
                f.self_power_off_at = run.at;
                f.end = RunEnding::SelfPowerOff;
            } else if (run.kind == MadeUp::Stuck) {
                f.end = RunEnding::Stuck;
                f.end_at = run.at;
                // With an empty sentence end_motion is left as the fixture made it, and bedroom-s9
                // is expected under no_progress; TURN_LEFT puts bedroom-s3 under stuck_turning.
                if (!run.why.empty()) f.end_motion = run.why;
            }
            return f;
        },
        {}, cut);
}

// The pointers refer to records inside results, which must outlive the returned vector with its
// runs unchanged; passing a temporary would leave them dangling.
std::vector<const record::RunRecord*> all_runs(const SweepResults& results) {
    std::vector<const record::RunRecord*> runs;
    for (const FoundRun& run : results.runs) runs.push_back(&run.record);
    return runs;
}

// Ten runs: four hit what the front did not see, one met the front at its limit, one gave no
// sentence, two ended stuck (one turning, one from a record that kept neither its last motion
// nor its place), one ran its time, one failed;
// and one more, cut short by the sweep's Ctrl-C, counts for nothing.
const std::vector<MadeUp> kTenRuns = {
    {MadeUp::Off, began_with(117, true), Pose{100, 50, 0}},
    {MadeUp::Off, began_with(29, true), Pose{110, 55, 0}},
    {MadeUp::Stuck, "TURN_LEFT", Pose{30, 40, 0}},
    {MadeUp::Off, began_with(12, false), Pose{20, 20, 0}},
    {MadeUp::Ran, "", std::nullopt},
    {MadeUp::Off, began_with(127, true), std::nullopt},
    {MadeUp::Failed, "", std::nullopt},
    {MadeUp::Off, "", Pose{60, 60, 0}},
    {MadeUp::Stuck, "", std::nullopt},
    {MadeUp::Off, began_with(64, true), Pose{70, 80, 0}},
    {MadeUp::Cut, began_with(12, false), Pose{5, 5, 0}},
};

TEST(EndCauses, GroupsTheSelfPowerOffsByTheirSentenceThenTheStuckRuns) {
    const SweepResults results = sweep_of(kTenRuns);
    const EndCauses causes = end_causes_of(all_runs(results));
    // Eleven entries less the failed and the cut one leave 9: six switched off (seeds 1, 2, 4, 6,
    // 8, 10), two stuck (3 and 9) and one that ran its time (5).
    EXPECT_EQ(causes.runs, 9) << "the failed run and the one cut short have no say";
    EXPECT_EQ(causes.self_power_offs, 6);
    EXPECT_EQ(causes.stuck, 2);

    struct Expected {
        std::string end;
        std::string cause;
        std::vector<std::string> ids;
        // A share is out of the runs with the same ending, of_runs out of all 9 counted:
        // unseen_bump has 4 of 6 and 4 of 9, stuck_turning 1 of 2 and 1 of 9.
        double share;
        double of_runs;
    };
    const std::vector<Expected> expected = {
        {"self_power_off",
         "unseen_bump",
         {"bedroom-s1", "bedroom-s2", "bedroom-s6", "bedroom-s10"},
         100.0 * 4 / 6,
         100.0 * 4 / 9},
        {"self_power_off", "front_at_limit", {"bedroom-s4"}, 100.0 / 6, 100.0 / 9},
        {"self_power_off", "not_said", {"bedroom-s8"}, 100.0 / 6, 100.0 / 9},
        {"stuck", "stuck_turning", {"bedroom-s3"}, 50.0, 100.0 / 9},
        {"stuck", "no_progress", {"bedroom-s9"}, 50.0, 100.0 / 9},
    };
    // Stops here on a wrong size, since the loop indexes both lists together. That also fixes the
    // order, with self power-offs before stuck runs.
    ASSERT_EQ(causes.causes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const CauseCount& c = causes.causes[i];
        EXPECT_EQ(c.end, expected[i].end);
        EXPECT_EQ(c.cause, expected[i].cause);
        EXPECT_EQ(c.ids, expected[i].ids) << c.cause;
        EXPECT_DOUBLE_EQ(causes.share_percent(c), expected[i].share) << c.cause;
        EXPECT_DOUBLE_EQ(causes.of_runs_percent(c), expected[i].of_runs) << c.cause;
    }

    // Each place, in the runs' order; a record that kept none has no place to mark.
    std::map<std::string, std::pair<std::string, std::optional<double>>> places;
    for (const EndPlace& p : causes.places) {
        places[p.id] = {p.cause, p.at ? std::optional<double>(p.at->x) : std::nullopt};
    }
    // Six self power-offs and two stuck runs give 8 entries. The size is checked before the
    // lookups below because operator[] on a map adds an entry for an id it lacks.
    EXPECT_EQ(places.size(), 8u);
    EXPECT_EQ(places["bedroom-s2"],
              std::make_pair(std::string("unseen_bump"), std::optional(110.0)));
    EXPECT_EQ(places["bedroom-s3"],
              std::make_pair(std::string("stuck_turning"), std::optional(30.0)));
    EXPECT_EQ(places["bedroom-s6"].second, std::nullopt);
    EXPECT_EQ(places["bedroom-s9"].second, std::nullopt);
    EXPECT_FALSE(places.contains("bedroom-s5"));
    EXPECT_FALSE(places.contains("bedroom-s11"));

    // The text rounds each share to a whole percent by itself: 66.67 becomes 67 and 16.67 becomes
    // 17, so the three add up to 101. The JSON below keeps two decimals.
    EXPECT_EQ(causes_text(causes),
              "self power-offs by cause: 4 (67 %) a bump the front sensor did not see, 1 (17 %) "
              "the front blocked at its limit, 1 (17 %) its sentence does not say; stuck runs: 2 "
              "(1 turning on the spot, 1 the floor it swept stopped growing)");

    const nlohmann::ordered_json json = to_json(causes);
    EXPECT_EQ(json["causes"][0]["text"], "a bump the front sensor did not see");
    EXPECT_EQ(json["causes"][0]["runs"], 4);
    EXPECT_EQ(json["causes"][0]["share_percent"], 66.67);
    EXPECT_EQ(json["causes"][3]["of_runs_percent"], 11.11);
    // Comparing the dumped string fixes the key order as well, and shows that an unknown place is
    // written as null, not left out.
    EXPECT_EQ(json["stuck_places"].dump(),
              R"([{"id":"bedroom-s3","cause":"stuck_turning","x_cm":30.0,"y_cm":40.0},)"
              R"({"id":"bedroom-s9","cause":"no_progress","x_cm":null,"y_cm":null}])");
}

TEST(EndCauses, RunsThatNeitherSwitchedOffNorGotStuckHaveNoCause) {
    const SweepResults results =
        sweep_of({{MadeUp::Ran, "", std::nullopt}, {MadeUp::Failed, "", {}}});
    const EndCauses causes = end_causes_of(all_runs(results));
    EXPECT_EQ(causes.runs, 1);
    EXPECT_TRUE(causes.causes.empty());
    EXPECT_TRUE(causes.places.empty());
    EXPECT_EQ(causes_text(causes), "self power-offs by cause: none; stuck runs: 0");
}

// The report's figures of a map carry the same grouping, and each self power-off its cause.
TEST(EndCauses, AMapsFiguresCarryThemAndEachSelfPowerOffsCause) {
    const SweepResults results = sweep_of(kTenRuns);
    const ReportFigures figures = compute_figures(results);
    ASSERT_EQ(figures.maps.size(), 1u);
    const MapFigures& bedroom = figures.maps[0];
    EXPECT_EQ(bedroom.end_causes.self_power_offs, 6);
    ASSERT_EQ(bedroom.self_power_offs.size(), 6u);
    EXPECT_EQ(bedroom.self_power_offs[0].cause, "unseen_bump");
    // Index 2 is bedroom-s4, as bedroom-s3 ended stuck and is not in this list.
    EXPECT_EQ(bedroom.self_power_offs[2].cause, "front_at_limit");
    const nlohmann::ordered_json summary = summary_json(results, figures);
    EXPECT_EQ(summary["maps"][0]["self_power_offs"][1]["cause"], "unseen_bump");
    EXPECT_EQ(summary["maps"][0]["end_causes"]["causes"].size(), 5u);
    EXPECT_EQ(summary["overall"]["end_causes"]["stuck"], 2);
}

}  // namespace
}  // namespace lumo_sim::report
