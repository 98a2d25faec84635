// lumo_sim compare on sweep folders as a sweep writes them: exit status 3 while either side has a
// run the host disturbed, the decision it had before with --accept-disturbed, and the records of
// sweeps from before runs kept their dropped connections and sweeps their clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "support/sweep_fixture.h"
#include "support/temp_folder.h"

namespace lumo_sim::report {
namespace {

class CompareCommand : public testing::Test {
  protected:
    // A sweep's folder of bedroom and l_hall over seeds 1-8, each run reaching 40 % plus its seed;
    // the runs in `lost` lost their connection and dialled again. `old_records`: written as a
    // lumo_sim from before runs kept their dropped connections and sweeps their clock.
    std::string folder(const std::string& name, const std::vector<std::string>& lost,
                       bool old_records = false) {
        const std::filesystem::path d = dir_.path() / name;
        std::filesystem::create_directories(d);
        record::SweepRecord sweep;
        sweep.lumo_sim = "0.1.0";
        sweep.matrix = test::matrix_of({"bedroom", "l_hall"}, {1, 2, 3, 4, 5, 6, 7, 8});
        nlohmann::ordered_json sweep_json = to_json(sweep);
        if (old_records) sweep_json.erase("clock");
        std::ofstream(d / "sweep.json") << sweep_json.dump();
        const SweepResults runs =
            test::sweep_of(sweep.matrix, [](const std::string&, std::uint64_t seed) {
                record::RunFigures f = test::figures(40.0 + static_cast<double>(seed));
                f.dropped_connections = 0;
                return f;
            });
        std::ofstream out(d / "runs.jsonl");
        for (FoundRun run : runs.runs) {
            if (std::find(lost.begin(), lost.end(), run.record.id) != lost.end()) {
                run.record.figures->connections = 2;
                run.record.figures->dropped_connections = 1;
            }
            if (old_records) run.record.figures->dropped_connections.reset();
            out << to_json(run.record).dump() << '\n';
        }
        return d.string();
    }

    // lumo_sim compare's exit status and what it wrote on standard output.
    static std::pair<int, std::string> compare(std::vector<std::string> args) {
        args.insert(args.begin(), "compare");
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = commands::compare_main(static_cast<int>(argv.size()), argv.data());
        std::string out = testing::internal::GetCapturedStdout();
        out += testing::internal::GetCapturedStderr();
        return {status, out};
    }

    const test::TempFolder dir_{"lumo_compare_command"};
};

TEST_F(CompareCommand, ExitsThreeWhileEitherSideHasDisturbedRunsUnlessTheyAreAccepted) {
    struct Case {
        const char* name;
        std::vector<std::string> in_base;
        std::vector<std::string> in_new;
        bool accept;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"neither", {}, {}, false, 0, "verdict: NEW is not worse"},
        {"in BASE", {"bedroom-s2"}, {}, false, 3, "  BASE: 1 (bedroom 1): bedroom-s2\n"},
        {"in NEW",
         {},
         {"l_hall-s7", "bedroom-s1"},
         false,
         3,
         "  NEW: 2 (bedroom 1, l_hall 1): bedroom-s1, l_hall-s7\n"},
        {"in NEW, accepted", {}, {"l_hall-s7"}, true, 0, "counted as --accept-disturbed asks"},
        {"in both, accepted", {"bedroom-s1"}, {"l_hall-s7"}, true, 0, "verdict: NEW is not worse"},
    };
    int i = 0;
    for (const Case& c : cases) {
        ++i;
        std::vector<std::string> args = {folder("base" + std::to_string(i), c.in_base),
                                         folder("new" + std::to_string(i), c.in_new)};
        if (c.accept) args.emplace_back("--accept-disturbed");
        const auto [status, out] = compare(args);
        EXPECT_EQ(status, c.status) << c.name << "\n" << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.name << "\n" << out;
        EXPECT_EQ(out.find("disturbed by the host") != std::string::npos,
                  !c.in_base.empty() || !c.in_new.empty())
            << c.name << "\n"
            << out;
    }
}

// Runs from before runs kept their dropped connections are disturbed when they connected more
// than once; sweeps from before the clock was recorded ran on the host's.
TEST_F(CompareCommand, RecordsFromBeforeDroppedConnectionsAndClocksAreRead) {
    const std::string base = folder("old_base", {"l_hall-s4"}, true);
    const std::string sound = folder("old_sound", {}, true);
    const auto [disturbed_status, disturbed] = compare({base, folder("new", {})});
    EXPECT_EQ(disturbed_status, 3) << disturbed;
    EXPECT_NE(disturbed.find("  BASE: 1 (l_hall 1): l_hall-s4\n"), std::string::npos) << disturbed;
    const auto [sound_status, undisturbed] = compare({sound, folder("new_sound", {})});
    EXPECT_EQ(sound_status, 0) << undisturbed;
}

}  // namespace
}  // namespace lumo_sim::report
