/*
 * Follows a sweep's command line from text to planned runs. The fixture's tests pass arguments to
 * parse_sweep_options() and check the options or the refusal, while the plain tests call the steps
 * beneath directly: expand_maps() and parse_seeds() read the lists, build_matrix() crosses them
 * and fixes the starts, and shard_of() deals the runs out. Expected run counts are computed with
 * default_jobs() and usable_cpus(), so they hold on a machine with any number of CPUs.
 */
#include "sweep/sweep_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/shipped_maps.h"
#include "dilation/dilatable.h"
#include "homes/home_generator.h"
#include "host/realtime.h"
#include "support/temp_folder.h"
#include "sweep/matrix.h"
#include "sweep/usable_cpus.h"
#include "vclock/virtual_clock.h"
#include "world/map.h"
#include "world/reach.h"

namespace lumo_sim::sweep {
namespace {

// A scratch folder with a stand-in controller program in it, and lumo_sim's folder beside it
// with stand-ins of the clock libraries a virtual or sped-up sweep needs there.
class SweepOptionsTest : public testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(dir_ / "lumo_app") << "#!/bin/sh\n";
        std::filesystem::create_directories(dir_ / "lumo_sim");
        std::ofstream(dir_ / "lumo_sim" / dilation::kPreloadFile) << "";
        std::ofstream(dir_ / "lumo_sim" / vclock::kLibraryFile) << "";
    }

    ParsedSweepOptions parse(std::vector<std::string> args) {
        // Stands where a program's name would, so the arguments under test begin at argv[1].
        args.insert(args.begin(), "sweep");
        std::vector<const char*> argv;
        // The pointers lead into args, which must not change from here until the parser returns.
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        // Emptied for each call, so that err_ holds what the latest parse said and a test may
        // parse several times.
        out_.str({});
        err_.str({});
        return parse_sweep_options(static_cast<int>(argv.size()), argv.data(), dir_ / "lumo_sim",
                                   out_, err_);
    }

    const test::TempFolder dir_{"lumo_sweep_options"};
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(SweepOptionsTest, DefaultsAreEveryBuiltInMapEightSeedsRandomStartsAndTheAppBeside) {
    const ParsedSweepOptions parsed = parse({"--out", (dir_ / "out").string()});
    ASSERT_TRUE(parsed.options) << err_.str();
    // Counted from the shipped maps, so that adding a map does not break the test.
    EXPECT_EQ(parsed.options->maps.size(), shipped_map_files().size());
    EXPECT_EQ(parsed.options->seeds, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(parsed.options->start, StartMode::Random);
    EXPECT_EQ(parsed.options->duration_s, 120.0);
    EXPECT_TRUE(parsed.options->virtual_clock);
    EXPECT_EQ(parsed.options->speed, 1);
    EXPECT_EQ(parsed.options->jobs, default_jobs(false, 1, true));
    EXPECT_FALSE(parsed.options->realtime);
    // A sweep's default is tied to that of a single lumo_sim run; the two must change together.
    EXPECT_EQ(parsed.options->dust_density, Options{}.dust_density);
    EXPECT_EQ(parsed.options->app, dir_ / "lumo_app");
    // Parsing has a side effect: it creates the output folder before any run is started.
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "out"));
}

TEST_F(SweepOptionsTest, BadInputIsOneLineNamingItAndExitStatusTwo) {
    // A plain file as the parent of --out makes creating the folder fail whoever runs the test,
    // root included, which taking away permissions would not. The runs.jsonl below is what marks a
    // folder as holding a sweep.
    std::ofstream(dir_ / "a_file") << "x";
    std::filesystem::create_directories(dir_ / "done");
    std::ofstream(dir_ / "done" / "runs.jsonl") << "{}\n";
    const std::string out = (dir_ / "out").string();
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // Several rows sit just past a limit: homes are numbered from 1, so homes:0-2 and home-0 fail,
    // and homes:1-100001 is one home more than the 100000 allowed.
    const std::vector<Case> cases = {
        {{"--maps", "kitchen", "--out", out}, "no built-in map or map file named \"kitchen\""},
        {{"--maps", "bedroom,", "--out", out}, "empty name"},
        {{"--seeds", "5-2", "--out", out}, "--seeds takes"},
        {{"--seeds", "1-x", "--out", out}, "--seeds takes"},
        {{"--jobs", "0", "--out", out}, "--jobs"},
        {{"--speed", "0", "--out", out}, "--speed: \"0\" is not a whole number from 1 to 100"},
        {{"--speed", "x10", "--out", out}, "--speed"},
        {{"--duration", "0", "--out", out}, "--duration"},
        {{"--start", "left", "--out", out}, "--start"},
        {{"--app", (dir_ / "missing").string(), "--out", out}, "no controller program at"},
        {{"--out", (dir_ / "a_file" / "out").string()}, "cannot create"},
        {{"--out", (dir_ / "done").string()}, "already holds a sweep"},
        {{"--maps", "bedroom"}, "--out"},
        {{"--shard", "4/3", "--out", out}, "--shard takes K/N"},
        {{"--dust-density", "x", "--out", out},
         "--dust-density: \"x\" is not a number from 0 to 1"},
        {{"--maps", "homes:5-3", "--out", out}, "homes:5-3 ends before it begins"},
        {{"--maps", "bedroom,homes:1-100001", "--out", out}, "names more than 100000 homes"},
        {{"--maps", "homes:0-2", "--out", out}, "--maps takes generated homes as homes:A-B"},
        {{"--maps", "home-0", "--out", out}, "no built-in map or map file named \"home-0\""},
    };
    for (const Case& c : cases) {
        const ParsedSweepOptions parsed = parse(c.args);
        EXPECT_FALSE(parsed.options) << c.says;
        EXPECT_EQ(parsed.exit_code, 2) << c.says;
        const std::string said = err_.str();
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        // The first line break must also be the last character, so a second line or a missing
        // final break fails.
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "not one line: " << said;
    }
}

TEST_F(SweepOptionsTest, ASpedUpClockNeedsItsLibraryBesideLumoSimAndRealTimeDoesNot) {
    // The virtual clock's library stays in place, so the refusal can come from this one alone.
    std::filesystem::remove(dir_ / "lumo_sim" / dilation::kPreloadFile);
    const ParsedSweepOptions refused = parse({"--out", (dir_ / "a").string(), "--speed", "5"});
    EXPECT_FALSE(refused.options);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_NE(err_.str().find("--speed: it needs liblumo_dilate.so, and "), std::string::npos)
        << err_.str();
    EXPECT_NE(
        err_.str().find((dir_ / "lumo_sim" / dilation::kPreloadFile).string() + " are missing"),
        std::string::npos)
        << err_.str();
    // At speed 1 there is no clock to stretch, so the library still missing from the folder does
    // not matter.
    const ParsedSweepOptions real_time = parse({"--out", (dir_ / "b").string(), "--speed", "1"});
    ASSERT_TRUE(real_time.options) << err_.str();
    EXPECT_EQ(real_time.options->speed, 1);
    EXPECT_EQ(real_time.options->jobs, default_jobs(false, 1));
    // The division is between whole numbers and is lifted to at least one run per CPU. Were the
    // constant 50, speed 20 would give 50 / 20 = 2 runs per CPU; were it 15, the 0 would become 1.
    EXPECT_EQ(default_jobs(false, 20), std::max(1, kRobotSecondsPerCpu / 20) * usable_cpus())
        << kRobotSecondsPerCpu << " robot-seconds a second per CPU";
    EXPECT_LT(default_jobs(false, 5), default_jobs(false, 1));
}

TEST_F(SweepOptionsTest, ForceReplacesAnEarlierSweepAndNothingElse) {
    std::filesystem::create_directories(dir_ / "done" / "runs" / "bedroom-s1");
    std::ofstream(dir_ / "done" / "runs.jsonl") << "{}\n";
    std::ofstream(dir_ / "done" / "notes.txt") << "mine\n";
    // The parser itself clears the earlier sweep. It removes runs.jsonl and the runs folder by
    // name instead of emptying the output folder, so a person's own notes there survive.
    ASSERT_TRUE(parse({"--out", (dir_ / "done").string(), "--force"}).options) << err_.str();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "done" / "runs.jsonl"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "done" / "runs"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "done" / "notes.txt"));
}

TEST_F(SweepOptionsTest, RealtimeRaisesTheDefaultRunsAtOnceAndKeepsAGivenCount) {
    // A real-time priority needs the host's permission. Where it is refused the test is skipped
    // with the reason, as parsing --realtime could not succeed there.
    if (const std::string why = realtime::check_permitted(); !why.empty()) GTEST_SKIP() << why;
    const ParsedSweepOptions doubled = parse({"--out", (dir_ / "a").string(), "--realtime"});
    ASSERT_TRUE(doubled.options) << err_.str();
    EXPECT_TRUE(doubled.options->realtime);
    EXPECT_FALSE(doubled.options->virtual_clock);
    EXPECT_EQ(doubled.options->jobs, default_jobs(true, 1));
    // Four times the ordinary count, capped at 512: 40 runs become 160, while 128 or more all end
    // at 512.
    EXPECT_EQ(default_jobs(true, 1), std::min(4 * default_jobs(false, 1), 512));
    const ParsedSweepOptions given =
        parse({"--out", (dir_ / "b").string(), "--realtime", "--jobs", "3"});
    ASSERT_TRUE(given.options) << err_.str();
    EXPECT_EQ(given.options->jobs, 3);
}

// The virtual clock unless the real one is asked for, by name or by a speed or a priority that
// only it has; both at once are refused.
TEST_F(SweepOptionsTest, TheClockIsVirtualUnlessTheRealOneIsAskedFor) {
    struct Case {
        std::vector<std::string> args;
        bool virtual_clock;
        int speed;
        const char* refusal;  // empty: accepted
    };
    // In the rows with a refusal the clock and speed columns are not compared, as there are no
    // options to hold them against.
    const Case cases[] = {
        {{}, true, 1, ""},
        {{"--clock", "virtual"}, true, 1, ""},
        {{"--clock", "real"}, false, 1, ""},
        {{"--speed", "5"}, false, 5, ""},
        {{"--clock", "real", "--speed", "5"}, false, 5, ""},
        {{"--clock", "virtual", "--speed", "5"},
         true,
         5,
         "--clock virtual: --speed is for the real clock"},
        {{"--clock", "sundial"}, true, 1, "--clock"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--out", (dir_ / ("clock" + std::to_string(++n))).string()});
        const ParsedSweepOptions parsed = parse(args);
        if (std::string(c.refusal).empty()) {
            ASSERT_TRUE(parsed.options) << err_.str();
            // args has had --out appended by now, so front() is valid even for the row without
            // arguments.
            EXPECT_EQ(parsed.options->virtual_clock, c.virtual_clock) << args.front();
            EXPECT_EQ(parsed.options->speed, c.speed);
            EXPECT_EQ(parsed.options->jobs, default_jobs(false, c.speed, c.virtual_clock));
        } else {
            EXPECT_FALSE(parsed.options);
            EXPECT_EQ(parsed.exit_code, 2);
            EXPECT_NE(err_.str().find(c.refusal), std::string::npos) << err_.str();
        }
    }
    // The virtual clock keeps a few runs per CPU busy; the real one holds many more.
    EXPECT_EQ(default_jobs(false, 1, true), std::min(kVirtualRunsPerCpu * usable_cpus(), 512));
}

// More runs at once than this machine holds with their timing kept on the sweep's clock is
// warned of in one line naming the runs, the clock and what the machine holds; never on the
// virtual clock, whose runs no load on the host disturbs.
TEST(OverloadWarning, NamesTheRunsTheClockAndWhatTheMachineHoldsOnTheHostsClockOnly) {
    struct Case {
        bool realtime;
        int speed;
        record::SweepClock clock;
        const char* mode;  // empty: never warned
    };
    const Case cases[] = {
        {false, 1, record::SweepClock::Real, "in real time"},
        {false, 5, record::SweepClock::Real, "at 5 times real time"},
        {true, 1, record::SweepClock::Real, "in real time at a real-time priority"},
        {true, 10, record::SweepClock::Real, "at 10 times real time at a real-time priority"},
        {false, 5, record::SweepClock::Virtual, ""},
        {false, 1, record::SweepClock::Virtual, ""},
    };
    for (const Case& c : cases) {
        SweepOptions options;
        options.realtime = c.realtime;
        options.speed = c.speed;
        options.virtual_clock = c.clock == record::SweepClock::Virtual;
        // The same figure serves as the default for --jobs and as the warning's threshold, so a
        // sweep left at its default is not warned about.
        const int holds = default_jobs(c.realtime, c.speed);
        // The limit itself is still quiet; the warning starts one run above it, at holds + 1.
        EXPECT_EQ(overload_warning(options, holds), "") << c.mode;
        EXPECT_EQ(overload_warning(options, 1), "") << c.mode;
        const std::string warning = overload_warning(options, holds + 1);
        if (std::string(c.mode).empty()) {
            EXPECT_EQ(warning, "");
            // Far above the 512 that default_jobs() may return, to show that no count brings the
            // warning out on the virtual clock.
            EXPECT_EQ(overload_warning(options, 1000), "");
            continue;
        }
        // Stops at " CPU", and the ending checked below starts at the bracket, so what stands
        // between them, such as a plural ending, is left open.
        const std::string says =
            "lumo_sim sweep: warning: " + std::to_string(holds + 1) + " runs at once " + c.mode +
            " is more than this machine holds with their timing kept (" + std::to_string(holds) +
            " on " + std::to_string(usable_cpus()) + " CPU";
        EXPECT_TRUE(warning.starts_with(says)) << warning << "\nnot starting with " << says;
        EXPECT_TRUE(
            warning.ends_with("): runs may lose their connection and their reaction "
                              "figures will be the host's"))
            << warning;
        EXPECT_EQ(warning.find('\n'), std::string::npos) << warning;
    }
}

TEST_F(SweepOptionsTest, HomeRangesMixWithOtherMaps) {
    const ParsedSweepOptions parsed =
        parse({"--maps", "homes:2-4,bedroom,home-9", "--out", (dir_ / "out").string()});
    ASSERT_TRUE(parsed.options) << err_.str();
    // A range is replaced where it stood, so homes:2-4 gives three maps ahead of bedroom. The
    // order matters because the matrix is built in it.
    EXPECT_EQ(parsed.options->maps,
              (std::vector<std::string>{"home-2", "home-3", "home-4", "bedroom", "home-9"}));
}

TEST(Maps, HomeRangesExpandInPlaceAndBadOnesAreRefused) {
    std::string why;
    EXPECT_EQ(expand_maps({"homes:7-7"}, why), (std::vector<std::string>{"home-7"}));
    EXPECT_EQ(expand_maps({"a.txt", "homes:1-2", "l_hall"}, why),
              (std::vector<std::string>{"a.txt", "home-1", "home-2", "l_hall"}));
    // The limit is inclusive: exactly 100000 homes pass, and the list of refusals below has
    // 100001.
    EXPECT_EQ(expand_maps({"homes:1-100000"}, why)->size(), 100000u);
    // These two numbers lie on either side of the largest signed 64-bit value, so reading them as
    // signed would overflow. The upper one, 2^63, is also the highest home accepted: a range
    // ending one later is refused below.
    EXPECT_EQ(expand_maps({"homes:9223372036854775807-9223372036854775808"}, why)->back(),
              "home-9223372036854775808");
    for (const char* bad :
         {"homes:", "homes:3", "homes:3-", "homes:-3", "homes:a-b", "homes:1-2-3", "homes:2-1",
          "homes:0-1", "homes:1-9223372036854775809", "homes:1-100001", "homes: 1-2"}) {
        // Cleared so that the text found below comes from this case and not from the one before.
        why.clear();
        // A good map in front does not save the list: one bad range refuses all of it, and the
        // reason quotes that range.
        EXPECT_FALSE(expand_maps({"bedroom", bad}, why)) << bad;
        EXPECT_NE(why.find(bad), std::string::npos) << why;
    }
}

TEST(Seeds, RangesAndListsInOrderEachOnce) {
    EXPECT_EQ(parse_seeds("1-3"), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(parse_seeds("7"), (std::vector<std::uint64_t>{7}));
    // 3 is already in the range 1-4, so its second mention is dropped; 9 keeps its place after the
    // range. A duplicate would otherwise give two runs the same id.
    EXPECT_EQ(parse_seeds("1-4,9,3"), (std::vector<std::uint64_t>{1, 2, 3, 4, 9}));
    // The largest unsigned 64-bit value, 2^64 - 1, has to come through without wrapping or being
    // clipped.
    EXPECT_EQ(parse_seeds("18446744073709551615"),
              (std::vector<std::uint64_t>{18446744073709551615u}));
    // "-1" must fail here, where a lenient unsigned conversion would wrap it to a huge seed, and
    // the blank in " 1" is not skipped.
    for (const char* bad : {"", ",", "1-", "-1", "3-1", "a", "1,,2", "1-2-3", "0-1000000", " 1"}) {
        EXPECT_FALSE(parse_seeds(bad)) << bad;
    }
}

TEST(Matrix, EveryMapWithEverySeedWithStartsFixedBeforeAnyRun) {
    const std::vector<PlannedRun> random =
        build_matrix({"bedroom", "empty_room"}, {3, 5}, StartMode::Random);
    // Maps form the outer loop and seeds the inner one: index 1 is bedroom with seed 5, and index
    // 2 is already empty_room with seed 3.
    ASSERT_EQ(random.size(), 4u);
    EXPECT_EQ(random[1].id, "bedroom-s5");
    EXPECT_EQ(random[2].map_name, "empty_room");
    const Map bedroom = Map::parse(shipped_map_text("bedroom"));
    // Drawing again from the same map and seed must give the very same pose, hence the exact
    // comparison of doubles. A run's start can therefore be reproduced without the rest of the
    // sweep.
    const Pose drawn = random_start(bedroom, 5);
    EXPECT_EQ(random[1].start.x_cm, drawn.x_cm);
    EXPECT_EQ(random[1].start.heading_rad, drawn.heading_rad);
    // Guards against a start that ignores the seed: seeds 3 and 5 must land on different spots of
    // the same map.
    EXPECT_NE(random[0].start.x_cm + random[0].start.y_cm, drawn.x_cm + drawn.y_cm);

    // In this mode the seed has no say in the start: both runs begin at the pose the map itself
    // holds.
    const std::vector<PlannedRun> at_r = build_matrix({"bedroom"}, {3, 5}, StartMode::Map);
    EXPECT_EQ(at_r[0].start.x_cm, bedroom.start_pose().x_cm);
    EXPECT_EQ(at_r[1].start.y_cm, bedroom.start_pose().y_cm);
}

TEST(Matrix, AGeneratedHomesRunsAreNamedAfterItAndStartOnItsFloor) {
    const std::vector<PlannedRun> runs = build_matrix({"home-17"}, {3, 4}, StartMode::Random);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].id, "home-17-s3");
    EXPECT_EQ(runs[1].id, "home-17-s4");
    EXPECT_EQ(runs[0].map_name, "home-17");
    EXPECT_EQ(runs[0].map_arg, "home-17");
    // Home 17 is generated afresh from its number. Equal starts show that the matrix used the same
    // home, since the draw depends on the map as well as the seed.
    const Pose drawn = random_start(homes::generate_home(17), 3);
    EXPECT_EQ(runs[0].start.x_cm, drawn.x_cm);
    EXPECT_EQ(runs[0].start.y_cm, drawn.y_cm);
}

TEST(Shards, EveryRunInExactlyOneShardAndEveryMapDealtEvenly) {
    const std::vector<PlannedRun> matrix =
        build_matrix({"bedroom", "empty_room", "l_hall"}, *parse_seeds("1-7"), StartMode::Random);
    // Goes up to 8 shards, one more than a map's 7 runs, so the case of a shard without a run of
    // some map is covered.
    for (int n = 1; n <= 8; ++n) {
        std::map<std::string, int> seen;                  // run id: shards it is in
        std::map<std::string, std::vector<int>> per_map;  // map: its runs in each shard
        for (int k = 1; k <= n; ++k) {
            for (const PlannedRun& run : shard_of(matrix, {k, n})) {
                ++seen[run.id];
                auto& counts = per_map[run.map_name];
                // Filled up with zeros to one count per shard, so a shard that gets none of this
                // map's runs still counts as 0 in the comparison below.
                counts.resize(static_cast<std::size_t>(n));
                ++counts[static_cast<std::size_t>(k - 1)];
            }
        }
        EXPECT_EQ(seen.size(), matrix.size()) << n << " shards";
        for (const auto& [id, shards] : seen) EXPECT_EQ(shards, 1) << id << ", " << n << " shards";
        for (auto& [map, counts] : per_map) {
            counts.resize(static_cast<std::size_t>(n));
            const auto [low, high] = std::minmax_element(counts.begin(), counts.end());
            // Seven runs over three shards must split 3, 2, 2. Uneven dealing would leave one
            // machine with most of a slow map's runs.
            EXPECT_LE(*high - *low, 1) << map << " over " << n << " shards";
        }
    }
    // Runs are dealt in turn, so the first run of shard 2 of 3 is the matrix's second. Its start
    // comes along unchanged and is not drawn again.
    EXPECT_EQ(shard_of(matrix, {2, 3})[0].start.x_cm, matrix[1].start.x_cm)
        << "a shard runs the matrix's own starts";
}

TEST(Shards, ReadAsKOfN) {
    EXPECT_EQ(parse_shard("2/3")->k, 2);
    EXPECT_EQ(parse_shard("2/3")->n, 3);
    EXPECT_EQ(parse_shard("1/1")->n, 1);
    // K counts from 1 and may equal N, so 0/3 and 4/3 are both out; 1/0 fails because no K fits,
    // and trailing text as in 1/3/4 is not ignored.
    for (const char* bad : {"", "0/3", "4/3", "3", "/3", "1/", "a/b", "1/0", "-1/3", "1/3/4"}) {
        EXPECT_FALSE(parse_shard(bad)) << bad;
    }
}

TEST(Matrix, TheStartArgumentReadsBackToTheSamePose) {
    // Values that a default stream precision of six digits would spoil: 123.456789012345 would
    // come back as 123.457.
    const Pose pose{123.456789012345, 0.1, radians(-109.53)};
    double x = 0, y = 0, heading = 0;
    char c1 = 0, c2 = 0;
    std::istringstream(start_argument(pose)) >> x >> c1 >> y >> c2 >> heading;
    EXPECT_EQ(x, pose.x_cm);
    EXPECT_EQ(y, pose.y_cm);
    // The heading is written in degrees and turned back into radians, which may round the last
    // bits, so it gets a tolerance where x and y must match exactly.
    EXPECT_NEAR(radians(heading), pose.heading_rad, 1e-12);
}

}  // namespace
}  // namespace lumo_sim::sweep
