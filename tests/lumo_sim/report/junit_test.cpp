/*
 * Checks JUnit XML from the bottom up: escaping of text, writing a suite to a stream and to a
 * file, then the suites built from a comparison of two sweeps and from the runs of one sweep. Both
 * builders turn their input into cases with an outcome and a message, and the writer counts those
 * outcomes. The comparison tests check one expected case per row, and also hold the cases against
 * the changes and the verdict reached under the same limits.
 */
#include "report/junit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "report/junit_cases.h"
#include "support/sweep_fixture.h"
#include "support/temp_folder.h"

namespace lumo_sim::report {
namespace {

using junit::Outcome;
using testing::HasSubstr;

struct EscapeCase {
    const char* name;
    // A std::string and not a char pointer, as one row holds a nul byte in the middle.
    std::string text;
    std::string xml;
};

class JUnitEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(JUnitEscape, GivesTextXmlKeepsAsItWas) {
    EXPECT_EQ(junit::escape(GetParam().text), GetParam().xml);
}

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

// A broken sequence gives one U+FFFD for each of its bytes: two for the cut-off one, three for the
// surrogate, four for the value past Unicode. The two in not_characters are well formed and get
// one each for their three bytes. The nul row passes its length, 7, because the string would
// otherwise end at the first nul.
INSTANTIATE_TEST_SUITE_P(
    Table, JUnitEscape,
    testing::Values(
        EscapeCase{"markup", "a<b> & \"c\" 'd'", "a&lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;"},
        EscapeCase{"entity_text_is_escaped_again", "&amp;", "&amp;amp;"},
        // An attribute's parser turns a raw tab, line feed or carriage return into a space.
        EscapeCase{"white_space_kept", "a\tb\nc\r\nd", "a&#9;b&#10;c&#13;&#10;d"},
        EscapeCase{"terminal_colours", "\x1b[31mred\x1b[0m", kBad + "[31mred" + kBad + "[0m"},
        EscapeCase{"nul_and_other_controls", std::string("a\0b\x01\x0b\x0c\x1f", 7),
                   "a" + kBad + "b" + kBad + kBad + kBad + kBad},
        EscapeCase{"utf8_kept", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\xA4\x96",
                   "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\xA4\x96"},
        EscapeCase{"not_characters", "\xEF\xBF\xBE\xEF\xBF\xBF", kBad + kBad},
        EscapeCase{"cut_off_sequence", "ok\xE2\x9C", "ok" + kBad + kBad},
        EscapeCase{"stray_continuation", "\x80x", kBad + "x"},
        EscapeCase{"overlong_slash", "\xC0\xAF", kBad + kBad},
        EscapeCase{"surrogate", "\xED\xA0\x80", kBad + kBad + kBad},
        EscapeCase{"past_unicode", "\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},
        EscapeCase{"latin1_byte", "na\xEFve", "na" + kBad + "ve"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(JUnitWrite, CountsEachOutcomeAndWritesItsElement) {
    junit::Suite suite{"lumo_sim <test>", {}};
    suite.cases.push_back(
        {"lumo.sweep.bedroom", "bedroom-s1", 2.5, Outcome::Passed, "", "", "", ""});
    // After the outcome come the message, the type, the text inside the element and the output.
    // The markup here must be escaped in the message and in the text.
    suite.cases.push_back({"lumo.sweep.bedroom", "bedroom-s2", 1.25, Outcome::Failed,
                           "coverage \"down\" & <out>", "worse", "p < 0.05", "seen"});
    suite.cases.push_back(
        {"lumo.sweep.l_hall", "l_hall-s1", 0, Outcome::Error, "host", "", "", ""});
    suite.cases.push_back(
        {"lumo.sweep.l_hall", "l_hall-s2", 0, Outcome::Skipped, "cut", "", "", ""});
    std::ostringstream out;
    junit::write(suite, out);
    const std::string xml = out.str();
    // The times 2.5, 1.25, 0 and 0 add up to 3.750, and the same totals stand on both outer
    // elements.
    const std::string counts =
        "tests=\"4\" failures=\"1\" errors=\"1\" skipped=\"1\" time=\"3.750\"";
    EXPECT_THAT(xml, HasSubstr("<testsuites name=\"lumo_sim &lt;test&gt;\" " + counts + ">"));
    EXPECT_THAT(xml, HasSubstr("<testsuite name=\"lumo_sim &lt;test&gt;\" " + counts + ">"));
    EXPECT_THAT(xml, HasSubstr("<testcase classname=\"lumo.sweep.bedroom\" name=\"bedroom-s1\" "
                               "time=\"2.500\"/>"));
    EXPECT_THAT(xml, HasSubstr("<failure message=\"coverage &quot;down&quot; &amp; &lt;out&gt;\" "
                               "type=\"worse\">p &lt; 0.05</failure>\n"
                               "      <system-out>seen</system-out>"));
    // Without a type or text the element closes itself and has no type attribute.
    EXPECT_THAT(xml, HasSubstr("<error message=\"host\"/>"));
    EXPECT_THAT(xml, HasSubstr("<skipped message=\"cut\"/>"));
}

TEST(JUnitWrite, AFileItCannotWriteIsAnErrorNamingIt) {
    test::TempFolder folder;
    const junit::Suite suite{"lumo_sim sweep", {}};
    // The folder "missing" is not made, so both the check before writing and the write itself meet
    // a path without a parent folder.
    const std::filesystem::path nowhere = folder.path() / "missing" / "junit.xml";
    EXPECT_THAT(junit::why_unwritable(nowhere), HasSubstr("no folder"));
    EXPECT_THAT(junit::why_unwritable(folder.path()), HasSubstr("is a folder"));
    EXPECT_EQ(junit::why_unwritable(folder.path() / "junit.xml"), "");
    try {
        junit::write_file(suite, nowhere);
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr(nowhere.string()));
    }
    junit::write_file(suite, folder.path() / "junit.xml");
    std::ifstream in(folder.path() / "junit.xml");
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    EXPECT_THAT(written, HasSubstr("tests=\"0\" failures=\"0\""));
    // No partial file may stay beside the finished one after a write that succeeded.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "junit.xml.partial"));
}

// --- compare's answer as cases

using test::figures;
using test::matrix_of;
using test::sweep_of;

// Coverage depends on the seed alone, so when BASE and NEW both use this, each pair is equal on
// both maps.
std::optional<record::RunFigures> sound(const std::string&, std::uint64_t seed) {
    return figures(40.0 + static_cast<double>(seed));
}

// Each row compares NEW, made by next, with a BASE made by sound, then looks up one case by name
// under lumo.compare.bedroom. The message need only contain the given text, so an empty one
// matches whatever is there.
struct CompareCase {
    const char* name;
    std::vector<std::uint64_t> seeds;
    test::MakeFigures next;
    bool virtual_clock = false;
    bool accept_disturbed = false;
    // One case the suite must hold.
    const char* case_name;
    Outcome outcome;
    const char* message;
};

// Returns the first match as a pointer into the suite, valid while the suite lives and its cases
// are not changed, or null when there is none.
const junit::Case* find_case(const junit::Suite& suite, const std::string& classname,
                             const std::string& name) {
    const auto it = std::find_if(suite.cases.begin(), suite.cases.end(), [&](const auto& c) {
        return c.classname == classname && c.name == name;
    });
    return it == suite.cases.end() ? nullptr : &*it;
}

int count_of(const junit::Suite& suite, Outcome outcome) {
    return static_cast<int>(std::count_if(suite.cases.begin(), suite.cases.end(),
                                          [&](const auto& c) { return c.outcome == outcome; }));
}

class CompareCases : public testing::TestWithParam<CompareCase> {};

// Each figure compare decides is one case, and the cases agree with the verdict and its exit
// status: a failure only when NEW is worse, none while the gate cannot decide.
TEST_P(CompareCases, GiveEachFigureAndRunsLostTheVerdictsOutcome) {
    const CompareCase& c = GetParam();
    const auto matrix = matrix_of({"bedroom", "l_hall"}, c.seeds);
    SweepResults base = sweep_of(matrix, sound);
    SweepResults next = sweep_of(matrix, c.next);
    if (c.virtual_clock) {
        base.sweep.clock = next.sweep.clock = record::SweepClock::Virtual;
    }
    GateLimits limits;
    limits.accept_disturbed = c.accept_disturbed;
    // The same limits go to the comparison, the suite and the verdict below; with different ones
    // the cases and the verdict could disagree.
    const Comparison comparison = compare_sweeps(base, next, limits);
    const junit::Suite suite = compare_suite(comparison, limits, matrix);

    const junit::Case* named = find_case(suite, "lumo.compare.bedroom", c.case_name);
    ASSERT_NE(named, nullptr) << c.case_name;
    EXPECT_EQ(named->outcome, c.outcome);
    EXPECT_THAT(named->message, HasSubstr(c.message));

    for (const FigureChange& change : comparison.changes) {
        const junit::Case* figure = find_case(suite, "lumo.compare." + change.map, change.figure);
        ASSERT_NE(figure, nullptr) << change.map << " " << change.figure;
        // A worse figure may be skipped when the gate cannot decide, as with disturbed runs;
        // otherwise it has to fail.
        if (change.worse && figure->outcome != Outcome::Skipped) {
            EXPECT_EQ(figure->outcome, Outcome::Failed);
        }
        // The other direction: no figure fails without being worse, and its message gives p to
        // four decimals.
        if (figure->outcome == Outcome::Failed) {
            EXPECT_TRUE(change.worse);
            char p[32];
            std::snprintf(p, sizeof p, "p = %.4f", change.test.p_value);
            EXPECT_THAT(figure->message, HasSubstr(p));
        }
    }
    // Counted over the whole suite, so the cases for lost and disturbed runs are in these numbers
    // beside the figures.
    const int failures = count_of(suite, Outcome::Failed);
    const int errors = count_of(suite, Outcome::Error);
    const int skipped = count_of(suite, Outcome::Skipped);
    // Skipped cases are allowed beside NotWorse, as a figure can be left out of the comparison.
    // CannotDecide must show in at least one error or skipped case.
    switch (comparison.verdict(limits)) {
        case Comparison::Verdict::Worse:
            EXPECT_GT(failures, 0);
            break;
        case Comparison::Verdict::NotWorse:
            EXPECT_EQ(failures + errors, 0);
            break;
        case Comparison::Verdict::CannotDecide:
            EXPECT_EQ(failures, 0);
            EXPECT_GT(errors + skipped, 0);
            break;
    }
}

// In bedroom each pair is clearly lower: seed 1 has 30.5 against 41 in BASE, seed 8 has 34 against
// 48. The medians over seeds 1 to 8 are 32.25 and 44.5; the expected message stops at "32." and so
// does not depend on how the decimals are rounded. l_hall stays equal to BASE.
std::optional<record::RunFigures> worse_in_bedroom(const std::string& map, std::uint64_t seed) {
    return figures(map == "bedroom" ? 30.0 + static_cast<double>(seed) * 0.5
                                    : 40.0 + static_cast<double>(seed));
}

// Eight pairs are above the 6 that the gate asks for; the too_few_pairs row has three. A two-sided
// exact test on n pairs cannot go below 2 divided by 2 to the power n, which is 0.0625 for five
// pairs and 0.031 for six, and that fits the limit of 6.
const std::vector<std::uint64_t> kSeeds = {1, 2, 3, 4, 5, 6, 7, 8};

INSTANTIATE_TEST_SUITE_P(
    Table, CompareCases,
    testing::Values(
        CompareCase{"equal", kSeeds, sound, false, false, "reachable coverage at the end",
                    Outcome::Passed, ""},
        CompareCase{"worse", kSeeds, worse_in_bedroom, false, false,
                    "reachable coverage at the end", Outcome::Failed,
                    "reachable coverage at the end worse: base 44.5 %, new 32."},
        CompareCase{"too_few_pairs",
                    {1, 2, 3},
                    sound,
                    false,
                    false,
                    "stuck rate",
                    Outcome::Skipped,
                    "cannot decide: 3 pairs, at least 6 needed for any test to reach p < 0.05"},
        CompareCase{"lost_in_new", kSeeds,
                    [](const std::string& map, std::uint64_t seed) {
                        // One failed run, in bedroom; the l_hall runs stay sound.
                        return map == "bedroom" && seed == 2 ? std::nullopt : sound(map, seed);
                    },
                    false, false, "runs lost in NEW", Outcome::Failed,
                    "1 run(s) lost in NEW whose BASE run was sound: bedroom-s2 (lumo_sim wrote no "
                    "summary"},
        CompareCase{"never_started_in_new", kSeeds,
                    [](const std::string& map, std::uint64_t seed) {
                        auto f = sound(map, seed);
                        // These runs do have figures, yet one that never started counts as lost
                        // just like one without a summary. All 8 seeds of bedroom are hit.
                        f->started = map != "bedroom";
                        return f;
                    },
                    false, false, "runs lost in NEW", Outcome::Failed,
                    "8 run(s) lost in NEW whose BASE run was sound: bedroom-s1 (the controller "
                    "never started); bedroom-s2"},
        CompareCase{"virtual_clock", kSeeds, sound, true, false, "reaction p99", Outcome::Skipped,
                    "not measured on the virtual clock (both), left out"},
        CompareCase{"disturbed", kSeeds,
                    [](const std::string& map, std::uint64_t seed) {
                        auto f = worse_in_bedroom(map, seed);
                        // The map is not tested, so seed 3 is disturbed on both maps. The case
                        // looked up is for bedroom alone and says 1 run.
                        if (seed == 3) f->dropped_connections = 1;
                        return f;
                    },
                    false, false, "runs disturbed in NEW", Outcome::Error,
                    "1 run(s) of NEW disturbed by the host (on its clock their controller lost "
                    "its connection or dialled again): bedroom-s3"},
        CompareCase{"disturbed_figures_undecided", kSeeds,
                    [](const std::string& map, std::uint64_t seed) {
                        auto f = worse_in_bedroom(map, seed);
                        // A second connection disturbs a run as a dropped one does. Here the
                        // message speaks for the whole sweep and counts 2 runs of NEW, bedroom-s3
                        // and l_hall-s3.
                        if (seed == 3) f->connections = 2;
                        return f;
                    },
                    false, false, "reachable coverage at the end", Outcome::Skipped,
                    "cannot decide: 0 run(s) of BASE and 2 of NEW disturbed by the host"},
        CompareCase{"disturbed_accepted", kSeeds,
                    [](const std::string& map, std::uint64_t seed) {
                        auto f = worse_in_bedroom(map, seed);
                        // The same disturbance as in the row above, but accepted: the case for
                        // disturbed runs is then skipped instead of an error.
                        if (seed == 3) f->connections = 2;
                        return f;
                    },
                    false, true, "runs disturbed in NEW", Outcome::Skipped,
                    "counted as --accept-disturbed asks"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- a sweep's runs as cases

TEST(SweepCases, FailRunsThatFailedNeverStartedOrLostTheirConnection) {
    struct Run {
        const char* id;
        std::optional<record::RunFigures> figures;  // none: no summary
        bool interrupted;
        bool recorded;
        Outcome outcome;
        const char* message;
    };
    // Starts from a run of 50 % in 4 s that would pass and applies one change, so a row built with
    // it has a single reason for its outcome.
    const auto with = [](auto change) {
        record::RunFigures f = figures(50.0, 4);
        change(f);
        return f;
    };
    const std::vector<Run> runs = {
        {"a-s1", figures(50.0, 4), false, true, Outcome::Passed, ""},
        {"a-s2", std::nullopt, false, true, Outcome::Failed,
         "lumo_sim wrote no summary (exited with status 2); see runs/a-s2/lumo_sim.log"},
        {"a-s3", with([](auto& f) { f.started = false; }), false, true, Outcome::Failed,
         "the controller never started"},
        {"b-s1", with([](auto& f) { f.dropped_connections = 1; }), false, true, Outcome::Failed,
         "it connected 1 time(s) and dropped 1 connection(s) before the run's time was up"},
        {"b-s2", with([](auto& f) { f.connections = 3; }), false, true, Outcome::Failed,
         "it connected 3 time(s) and dropped 0 connection(s)"},
        {"b-s3", with([](auto& f) { f.seconds = 1.5; }), true, true, Outcome::Skipped,
         "interrupted by the sweep's Ctrl-C at 1.5 s"},
        {"b-s4", std::nullopt, false, false, Outcome::Skipped,
         "not run: the sweep was stopped before it began"},
    };
    std::vector<record::PlannedRunRecord> planned;
    std::vector<record::RunRecord> records;
    for (const Run& run : runs) {
        const std::string map = std::string(run.id).substr(0, 1);
        planned.push_back({run.id, map, 1, Pose{}});
        if (!run.recorded) continue;
        record::RunRecord r;
        r.id = run.id;
        r.map = map;
        r.figures = run.figures;
        r.interrupted = run.interrupted;
        if (!r.figures) {
            r.error = "lumo_sim wrote no summary (exited with status 2); see runs/" + r.id +
                      "/lumo_sim.log";
        }
        records.insert(records.begin(), r);  // in the order the runs ended, not the plan's
    }
    // Another shard's run: not one of this sweep's cases.
    record::RunRecord other = records.front();
    other.id = "c-s9";
    records.push_back(other);

    const junit::Suite suite = sweep_suite(planned, records);
    // The seven planned runs give seven cases in the plan's order, although the records are
    // reversed, b-s4 has none and c-s9 is not planned.
    ASSERT_EQ(suite.cases.size(), runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const junit::Case& c = suite.cases[i];
        SCOPED_TRACE(runs[i].id);
        EXPECT_EQ(c.name, runs[i].id);
        EXPECT_EQ(c.classname, "lumo.sweep." + std::string(runs[i].id).substr(0, 1));
        EXPECT_EQ(c.outcome, runs[i].outcome);
        // Compared exactly, because a search for an empty text would match any message.
        if (runs[i].outcome == Outcome::Passed) {
            EXPECT_EQ(c.message, "");
        } else {
            EXPECT_THAT(c.message, HasSubstr(runs[i].message));
        }
        // A case's time is the seconds from the run's figures: 4.0 for a-s1, 1.5 for the
        // interrupted b-s3, and 0 for a-s2 and b-s4, which have no figures.
        EXPECT_EQ(c.time_s, runs[i].figures && runs[i].recorded ? runs[i].figures->seconds : 0.0);
    }
    EXPECT_THAT(suite.cases[0].output, HasSubstr("50.0 % of the reachable floor in 4.0 s"));
}

}  // namespace
}  // namespace lumo_sim::report
