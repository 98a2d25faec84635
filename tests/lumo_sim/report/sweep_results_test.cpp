/*
 * Checks how load_sweeps merges sweep folders into one set of results, and which folders it
 * refuses. The fixture writes each folder by hand: a sweep.json describing the matrix, and a
 * runs.jsonl with one record or raw text per line. The tests load one or two such folders and look
 * at the order of the runs, the missing ids, the interrupted runs, or the text of the
 * ResultsError. The records all carry the same figures, so only ids, endings and the sweep's own
 * settings tell the cases apart.
 */
#include "report/sweep_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>

#include "support/sweep_fixture.h"
#include "support/temp_folder.h"

namespace lumo_sim::report {
namespace {

// Sweep folders written by hand: a matrix of three runs, split among folders.
class SweepResultsTest : public testing::Test {
  protected:
    // A folder holding sweep.json of `matrix` and runs.jsonl of `lines` (ids of the matrix's runs
    // written as records, or any other text as it is).
    std::filesystem::path folder(const std::string& name, const std::vector<std::string>& lines,
                                 const std::string& build = "0.1.0 (abc)",
                                 const std::vector<std::uint64_t>& seeds = {1, 2},
                                 record::SweepClock clock = record::SweepClock::Real) {
        const std::filesystem::path d = dir_ / name;
        std::filesystem::create_directories(d);
        record::SweepRecord sweep;
        sweep.lumo_sim = build;
        sweep.clock = clock;
        sweep.matrix = test::matrix_of({"bedroom", "l_hall"}, seeds, 120);
        std::ofstream(d / "sweep.json") << to_json(sweep).dump();
        // These records also cover kitchen, which the matrix in sweep.json leaves out, so a test
        // can write a run such as kitchen-s1 that its own folder's matrix does not hold.
        const SweepResults runs =
            test::sweep_of(test::matrix_of({"bedroom", "l_hall", "kitchen"}, seeds, 120),
                           [](const std::string&, std::uint64_t) { return test::figures(30); });
        std::ofstream out(d / "runs.jsonl");
        for (const std::string& line : lines) {
            // Only a line equal to a run's id becomes a record. Other text goes out verbatim, so a
            // mistyped id ends up as a raw line instead of failing here.
            const auto run = std::find_if(runs.runs.begin(), runs.runs.end(),
                                          [&](const FoundRun& r) { return r.record.id == line; });
            out << (run == runs.runs.end() ? line : to_json(run->record).dump()) << "\n";
        }
        return d;
    }

    // gtest builds a new fixture for each test, so the tests can all name a folder "a". Within one
    // test a repeated name would overwrite the earlier folder's files.
    const test::TempFolder dir_{"lumo_sweep_results"};
};

TEST_F(SweepResultsTest, ShardsMergeInTheMatrixOrderAndMissingRunsAreNamed) {
    // The file holds l_hall-s1 before bedroom-s1, yet the results must list bedroom first. The
    // third line stops in the middle of a record, so bedroom-s2 is reported missing although its
    // id can be read.
    const auto a =
        folder("a", {"l_hall-s1", "bedroom-s1", R"({"lumo_run": 2, "id": "bedroom-s2", "ma)"});
    const auto b = folder("b", {});
    const SweepResults results = load_sweeps({a, b});
    ASSERT_EQ(results.runs.size(), 2u);
    EXPECT_EQ(results.runs[0].record.id, "bedroom-s1");
    EXPECT_EQ(results.runs[1].record.id, "l_hall-s1");
    EXPECT_EQ(results.runs[1].dir, a);
    EXPECT_EQ(results.missing, (std::vector<std::string>{"bedroom-s2", "l_hall-s2"}));
    EXPECT_EQ(results.unreadable_lines, 1) << "the last line, cut off mid-write";
    EXPECT_EQ(results.maps(), (std::vector<std::string>{"bedroom", "l_hall"}));
    EXPECT_EQ(results.duration_s(), 120.0);
}

// A run the sweep's Ctrl-C cut short is kept, counted and named, but is not a result.
TEST_F(SweepResultsTest, ARunCutShortByTheInterruptionIsKeptButNotAResult) {
    const SweepResults made =
        test::sweep_of(test::matrix_of({"bedroom", "l_hall"}, {1, 2}, 120),
                       [](const std::string&, std::uint64_t) { return test::figures(30); }, {},
                       {"bedroom-s1", "l_hall-s1"});
    // Whole JSON equals no id, so folder() writes these lines unchanged and the interrupted flags
    // survive. The bare id l_hall-s2 gets a record made by folder() itself.
    const auto line = [&](std::size_t i) { return to_json(made.runs[i].record).dump(); };
    const auto a = folder("a", {line(0), line(1), line(2), "l_hall-s2"});
    const SweepResults results = load_sweeps({a});
    ASSERT_EQ(results.runs.size(), 4u);
    EXPECT_TRUE(results.runs[0].record.interrupted);
    EXPECT_EQ(results.runs[0].record.end(), "interrupted");
    EXPECT_FALSE(results.runs[1].record.interrupted);
    EXPECT_EQ(results.runs[1].record.end(), "ran_full_time");
    // Both bedroom runs were loaded, but results_of leaves out the interrupted one, which only
    // interrupted_of counts.
    ASSERT_EQ(results.results_of("bedroom").size(), 1u);
    EXPECT_EQ(results.results_of("bedroom")[0]->id, "bedroom-s2");
    EXPECT_EQ(results.interrupted_of("bedroom"), 1);
    EXPECT_EQ(results.interrupted_of("l_hall"), 1);

    // A record whose ending and its interruption disagree is refused, not guessed at.
    const auto b = folder("b", {[&] {
                              // This run's ending is ran_full_time, so turning on the flag alone
                              // makes the record contradict itself.
                              nlohmann::ordered_json j = to_json(made.runs[1].record);
                              j["interrupted"] = true;
                              return j.dump();
                          }()});
    EXPECT_THROW(load_sweeps({b}), ResultsError);
    const auto c = folder("c", {[&] {
                              nlohmann::ordered_json j = to_json(made.runs[1].record);
                              j["interrupted"] = "yes";
                              return j.dump();
                          }()});
    EXPECT_THROW(load_sweeps({c}), ResultsError);
}

TEST_F(SweepResultsTest, FoldersOfDifferentSweepsDamagedRecordsOrTwiceTheSameRunAreRefused) {
    const auto a = folder("a", {"bedroom-s1"});
    struct Case {
        std::filesystem::path other;
        const char* says;
    };
    // Folders b, c and h hold no runs, so their sweep.json alone has to cause the refusal. In f
    // the broken line comes first and is an error, while a broken last line, as in the merge test,
    // is only counted.
    const Case cases[] = {
        {folder("b", {}, "0.2.0 (def)"), "was run by lumo_sim 0.2.0 (def)"},
        {folder("c", {}, "0.1.0 (abc)", {1, 3}), "their seeds differ"},
        {folder("d", {"bedroom-s1"}), "run bedroom-s1 is in both"},
        {folder("e", {"kitchen-s1"}), "is not in the sweep's matrix"},
        {folder("h", {}, "0.1.0 (abc)", {1, 2}, record::SweepClock::Virtual),
         "ran on a virtual clock"},
        {folder("f", {"not json", "l_hall-s1"}), "runs.jsonl line 1 is not JSON"},
        {folder("g", {R"({"id": "l_hall-s1"})"}), "before its records had a version"},
        {dir_ / "nowhere", "is not a sweep's folder"},
    };
    for (const Case& c : cases) {
        try {
            load_sweeps({a, c.other});
            ADD_FAILURE() << "accepted " << c.other;
        } catch (const ResultsError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace lumo_sim::report
