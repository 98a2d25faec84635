#include "report/sweep_results.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace lumo_sim::report {
namespace {

// Sweep folders written by hand: a matrix of three runs, split among folders.
class SweepResultsTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumo_sweep_results_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path folder(const std::string& name, const std::string& runs_jsonl,
                                 const std::string& build = "0.1.0 (abc)",
                                 const std::string& seeds = "[1,2]") {
        const std::filesystem::path d = dir_ / name;
        std::filesystem::create_directories(d);
        std::ofstream(d / "sweep.json")
            << R"({"lumo_sim": ")" << build << R"(", "matrix": {"maps": ["bedroom", "l_hall"], )"
            << R"("seeds": )" << seeds << R"(, "duration_s": 120, "runs": [)"
            << R"({"id": "bedroom-s1", "map": "bedroom"}, {"id": "bedroom-s2", "map": "bedroom"},)"
            << R"( {"id": "l_hall-s1", "map": "l_hall"}]}})";
        std::ofstream(d / "runs.jsonl") << runs_jsonl;
        return d;
    }

    std::filesystem::path dir_;
};

TEST_F(SweepResultsTest, ShardsMergeInTheMatrixOrderAndMissingRunsAreNamed) {
    const auto a = folder("a", R"({"id": "l_hall-s1", "map": "l_hall"})"
                               "\n"
                               R"({"id": "bedroom-s1", "map": "bedroom"})"
                               "\n"
                               R"({"id": "bedroom-s2", "ma)");  // cut off mid-line
    const auto b = folder("b", "");
    const SweepResults results = load_sweeps({a, b});
    ASSERT_EQ(results.runs.size(), 2u);
    EXPECT_EQ(results.runs[0]["id"], "bedroom-s1");
    EXPECT_EQ(results.runs[1]["id"], "l_hall-s1");
    EXPECT_EQ(results.runs[1]["dir"], a.string());
    EXPECT_EQ(results.missing, std::vector<std::string>{"bedroom-s2"});
    EXPECT_EQ(results.unreadable_lines, 1);
    EXPECT_EQ(results.maps(), (std::vector<std::string>{"bedroom", "l_hall"}));
    EXPECT_EQ(results.duration_s(), 120.0);
}

TEST_F(SweepResultsTest, FoldersOfDifferentSweepsOrTwiceTheSameRunAreRefused) {
    const std::string one = R"({"id": "bedroom-s1"})"
                            "\n";
    const auto a = folder("a", one);
    struct Case {
        std::filesystem::path other;
        const char* says;
    };
    const Case cases[] = {
        {folder("b", "", "0.2.0 (def)"), "was run by lumo_sim 0.2.0 (def)"},
        {folder("c", "", "0.1.0 (abc)", "[1,3]"), "holds another sweep"},
        {folder("d", one), "run bedroom-s1 is in both"},
        {folder("e", R"({"id": "kitchen-s1"})"), "is not in the sweep's matrix"},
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
