/*
 * Drives World one 5 ms step at a time on small made-up rooms and the default map, and checks what
 * comes out: pose, contacts, dust, coverage, interrupts, noisy readings and refused
 * configurations. A test sets a motion or suction mode, which stays in force while step() is
 * repeated, then reads the pose, readings and figures. Expected values mostly come from the room's
 * geometry and the fixed step length. The lookahead tests use plain stepping of a copied World as
 * their reference, and the determinism tests fold whole paths into a hash so that two runs can be
 * compared exactly.
 */
#include "world/world.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "catalog/shipped_maps.h"
#include "support/maps.h"

namespace lumo_sim {
namespace {

// One step is 5 ms, so 200 make a second. Step counts in these tests are durations: 204 steps are
// 1020 ms.
constexpr int kStepsPerSecond = 200;

// Drops what step() returns, so a test that needs to see interrupts has to call step() itself.
void run_steps(World& world, int steps) {
    for (int i = 0; i < steps; ++i) world.step();
}

// A 300 x 300 cm room with an L-shaped block in the middle, so that there are inner corners.
Map l_room() {
    // The arms cover x 150..225, y 150..170 and x 150..170, y 170..225, so they meet in an inner
    // corner at (170, 170).
    return test::box_map(60, 60, {15, 15}, {{30, 30, 44, 33, '#'}, {30, 34, 33, 44, '#'}});
}

// Forward runs at 30 cm/s (0.15 cm a step) and backward at half that. The robot faces east at the
// start, so all of the travel shows in x and y must not drift.
TEST(WorldMotion, DrivesAtTheRatedSpeeds) {
    World world(test::box_map(60, 60, {30, 30}), {});
    const Pose start = world.pose();

    world.set_motion(Motion::Forward);
    run_steps(world, kStepsPerSecond);
    EXPECT_NEAR(world.pose().x_cm - start.x_cm, 30.0, 1e-9);
    EXPECT_NEAR(world.pose().y_cm, start.y_cm, 1e-9);

    world.set_motion(Motion::Backward);
    run_steps(world, kStepsPerSecond);
    EXPECT_NEAR(world.pose().x_cm - start.x_cm, 15.0, 1e-9);

    world.set_motion(Motion::Stop);
    run_steps(world, kStepsPerSecond);
    EXPECT_NEAR(world.pose().x_cm - start.x_cm, 15.0, 1e-9);
    // The odometer adds up path length whatever the direction: 30 cm out and 15 cm back make 45,
    // although the robot ends only 15 cm from its start.
    EXPECT_NEAR(world.figures().distance_cm, 45.0, 1e-9);
    // Time also passes while the robot stands: three legs of 200 steps at 5 ms each.
    EXPECT_EQ(world.elapsed(), std::chrono::seconds(3));
}

struct TurnCase {
    Motion motion;
    int quarter_turns;
    // Final heading, with the map's start heading at 0. It is given within one turn, so three
    // right turns (-270) are written as 90.
    double expected_deg;
};

class WorldTurns : public ::testing::TestWithParam<TurnCase> {};

TEST_P(WorldTurns, A1020MsTurnIsARightAngleInPlace) {
    const TurnCase& c = GetParam();
    World world(test::box_map(60, 60, {30, 30}), {});
    const Pose start = world.pose();
    for (int i = 0; i < c.quarter_turns; ++i) {
        world.set_motion(c.motion);
        run_steps(world, 204);  // 1020 ms
        world.set_motion(Motion::Stop);
        // A short stand between the turns would show any turning that went on after Stop.
        run_steps(world, 10);
    }
    // The difference is wrapped, not just the heading: after two left turns the heading may land a
    // rounding error to either side of the half turn, where the plain difference would be close to
    // a full circle.
    EXPECT_NEAR(wrap_angle(world.pose().heading_rad - radians(c.expected_deg)), 0.0, 1e-9)
        << degrees(world.pose().heading_rad);
    EXPECT_DOUBLE_EQ(world.pose().x_cm, start.x_cm);
    EXPECT_DOUBLE_EQ(world.pose().y_cm, start.y_cm);
}

INSTANTIATE_TEST_SUITE_P(Table, WorldTurns,
                         ::testing::Values(TurnCase{Motion::TurnLeft, 1, 90.0},
                                           TurnCase{Motion::TurnRight, 1, -90.0},
                                           TurnCase{Motion::TurnLeft, 2, 180.0},
                                           TurnCase{Motion::TurnRight, 3, 90.0},
                                           TurnCase{Motion::TurnLeft, 4, 0.0}),
                         [](const auto& row) {
                             return std::string(to_string(row.param.motion)) + "_x" +
                                    std::to_string(row.param.quarter_turns);
                         });

// Fixes the sign convention: headings grow to the left while y grows downwards, so a robot that
// faces east and turns left must then drive towards smaller y.
TEST(WorldMotion, LeftTurnThenForwardHeadsNorthUpTheMap) {
    World world(test::box_map(60, 60, {30, 30}), {});
    const Pose start = world.pose();
    world.set_motion(Motion::TurnLeft);
    run_steps(world, 204);
    world.set_motion(Motion::Forward);
    run_steps(world, kStepsPerSecond);
    EXPECT_NEAR(world.pose().x_cm, start.x_cm, 1e-9);
    EXPECT_NEAR(world.pose().y_cm, start.y_cm - 30.0, 1e-9) << "north is towards row 0";
}

// Drives into walls and corners from many places at many angles, forward and backward: the robot
// must never overlap a solid cell, and must end up touching something (or the check is empty).
class NoPenetration : public ::testing::TestWithParam<Motion> {};

// The headings run 3, 13, ... 353 degrees, so none is parallel to a wall or exactly diagonal, and
// each drive meets the walls at a slant. Every run gets a fresh World, so an earlier contact
// cannot influence it.
TEST_P(NoPenetration, AtAnyAngle) {
    const Map map = l_room();
    const Motion motion = GetParam();
    // (195, 195) sits in the block's inner corner.
    const Vec2 starts[] = {
        {75.0, 75.0}, {130.0, 130.0}, {195.0, 195.0}, {25.0, 270.0}, {120.0, 200.0}};
    int runs = 0;
    for (const Vec2& start : starts) {
        for (int k = 0; k < 36; ++k) {
            World world(map, {});
            ASSERT_TRUE(world.place_robot({start.x, start.y, radians(10.0 * k + 3.0)}));
            world.set_motion(motion);
            double closest = 1e9;
            // Time enough to cross the room even backward: 30 s at 15 cm/s is 450 cm, while the
            // diagonal of the 290 cm square floor is about 410 cm.
            for (int i = 0; i < 30 * kStepsPerSecond; ++i) {
                world.step();
                const double gap = test::clearance_cm(map, world.pose().position(), 30.0);
                closest = std::min(closest, gap);
                // Checked after each step and before the break below, so the step that makes
                // contact is covered too. Touching is allowed, hence the tiny tolerance for
                // rounding.
                ASSERT_GE(gap, robot::kRadiusCm - 1e-9)
                    << "from " << start.x << "," << start.y << " at " << 10 * k + 3 << " deg";
                if (world.blocked()) break;
            }
            EXPECT_TRUE(world.blocked());
            // A robot that stopped well short of the wall would pass the overlap check, so the
            // nearest approach must also come within half a centimetre of contact.
            EXPECT_LT(closest, robot::kRadiusCm + 0.5) << "never reached a wall";
            ++runs;
        }
    }
    EXPECT_EQ(runs, 5 * 36);
}

INSTANTIATE_TEST_SUITE_P(Directions, NoPenetration,
                         ::testing::Values(Motion::Forward, Motion::Backward),
                         [](const auto& row) { return std::string(to_string(row.param)); });

// The rim has 295 - 17 - 152.5 = 125.5 cm to go, about 4.2 s, so the robot presses against the
// wall for more than five seconds and still counts a single bump.
TEST(WorldBumps, CountOncePerContactAndAgainAfterAMotionChange) {
    World world(test::box_map(60, 60, {30, 30}), {});
    world.set_motion(Motion::Forward);
    run_steps(world, 10 * kStepsPerSecond);  // far longer than the 1.2 m to the wall
    EXPECT_TRUE(world.blocked());
    EXPECT_EQ(world.figures().bumps, 1);
    world.set_motion(Motion::Stop);
    // No step runs between Stop and Forward: the change of motion alone ends the old contact, and
    // pressing on the same wall counts as a new bump.
    world.set_motion(Motion::Forward);
    run_steps(world, kStepsPerSecond);
    EXPECT_EQ(world.figures().bumps, 2);
}

struct SuctionCase {
    Suction suction;
    int taken_per_cell_milli;  // after one second
};

class DustRemoval : public ::testing::TestWithParam<SuctionCase> {};

TEST_P(DustRemoval, DependsOnTheSuctionMode) {
    const SuctionCase& c = GetParam();
    // The robot stands on a patch of 9s larger than its inlet, which covers the 13 cells whose
    // centres lie within 10 cm of the robot's; the start cell itself holds no dust.
    World world(test::box_map(40, 40, {20, 20}, {{12, 12, 28, 28, '9'}}), {});
    // Of the 13 cells under the inlet, the robot's own start cell is clean, which leaves 12 with
    // dust.
    const int inlet_cells = 12;
    ASSERT_EQ(world.readings().dust, inlet_cells * 9);

    world.set_suction(c.suction);
    run_steps(world, kStepsPerSecond);

    const double taken = inlet_cells * c.taken_per_cell_milli / 1000.0;
    EXPECT_DOUBLE_EQ(world.figures().dust_collected, taken);
    // The reading is the dust left under the inlet in whole units, rounded up. With suction On, 12
    // cells keep 7000 thousandths each, so (84000 + 999) / 1000 gives 84.
    EXPECT_EQ(world.readings().dust, (inlet_cells * (9000 - c.taken_per_cell_milli) + 999) / 1000);
    // Sweeping does not depend on finding dust: the clean start cell counts as well, which makes
    // 13.
    EXPECT_EQ(world.figures().swept_cells, c.suction == Suction::Off ? 0 : inlet_cells + 1);
}

INSTANTIATE_TEST_SUITE_P(Table, DustRemoval,
                         ::testing::Values(SuctionCase{Suction::Off, 0},
                                           SuctionCase{Suction::On, 2000},
                                           SuctionCase{Suction::Up, 6000}),
                         [](const auto& row) { return std::string(to_string(row.param.suction)); });

// A '1' is 1000 thousandths and On takes 2000 a second, or 10 a step, so a cell is empty after
// exactly 100 steps. After 99 steps the 12 cells hold 10 each, 120 in all, which must round up to
// 1 and not down to 0.
TEST(DustRemoval, EmptiesTheInletAndReadsZeroOnlyWhenNothingIsLeft) {
    World world(test::box_map(40, 40, {20, 20}, {{12, 12, 28, 28, '1'}}), {});
    world.set_suction(Suction::On);
    run_steps(world, kStepsPerSecond / 2 - 1);
    EXPECT_GT(world.readings().dust, 0) << "a trace of dust still reads as dust";
    run_steps(world, 1);
    EXPECT_EQ(world.readings().dust, 0);
    // Counting from revision 0 gives the cells changed since the start. The robot has not moved,
    // so they all lie under the inlet and must be both empty and swept.
    const auto changed = world.floor().changes_since(0);
    EXPECT_FALSE(changed.empty());
    for (const CellChange& cell : changed) {
        EXPECT_EQ(cell.dust_milli, 0);
        EXPECT_TRUE(cell.swept);
    }
    // The revision passed in is itself excluded, so a caller that is up to date gets nothing back.
    EXPECT_TRUE(world.floor().changes_since(world.revision()).empty());
}

// The first second drives with suction off and must leave no cell swept. The second one sweeps new
// floor, and coverage is then measured against the whole floor, not only the part within reach.
TEST(WorldCoverage, GrowsOnlyWhileSuctionIsOn) {
    World world(test::box_map(60, 60, {15, 30}), {});
    world.set_motion(Motion::Forward);
    run_steps(world, kStepsPerSecond);
    EXPECT_EQ(world.figures().swept_cells, 0);
    world.set_suction(Suction::On);
    run_steps(world, kStepsPerSecond);
    const Figures f = world.figures();
    // 30 cm of travel with a 20 cm wide inlet sweeps at least 6 x 4 cells.
    EXPECT_GE(f.swept_cells, 24);
    EXPECT_NEAR(f.coverage_percent(), 100.0 * f.swept_cells / f.floor_cells, 1e-12);
}

class ObstacleInterrupts : public ::testing::Test {
  protected:
    // Facing east, 120 cm of free floor to the east wall.
    World world{test::box_map(60, 60, {30, 30}), {}};
    int raised = 0;

    void run_for(int steps) {
        for (int i = 0; i < steps; ++i) {
            // Has to be read before step(), which replaces the readings. An interrupt raised by
            // distance must come in the very step where the front falls from above 20 to 20 or
            // less.
            const int front_before = world.readings().front;
            if (world.step().interrupt) {
                ++raised;
                EXPECT_TRUE(world.readings().front <= 20 || world.blocked());
                // A bump can raise the interrupt whatever the front read before, and so can a new
                // forward motion against the wall, so the check for lateness applies only without
                // contact.
                if (!world.blocked()) {
                    EXPECT_GT(front_before, 20) << "raised late";
                }
            }
        }
    }
};

TEST_F(ObstacleInterrupts, RaisedOncePerApproach) {
    world.set_motion(Motion::Forward);
    // The interrupt comes at 20 cm, and the robot then drives on into the wall. That later contact
    // belongs to the same approach and must not raise a second one.
    run_for(10 * kStepsPerSecond);
    EXPECT_TRUE(world.blocked());
    EXPECT_EQ(raised, 1) << "pressing on must not raise it again";

    world.set_motion(Motion::Stop);
    run_for(kStepsPerSecond);
    world.set_motion(Motion::Forward);
    run_for(kStepsPerSecond);
    EXPECT_EQ(raised, 2) << "a new forward motion towards the obstacle raises it again";

    world.set_motion(Motion::Backward);
    // Three seconds backward open a gap of about 45 cm, well past the 20 cm limit, and the three
    // seconds forward cover up to 90 cm, enough to come near the wall again.
    run_for(3 * kStepsPerSecond);
    EXPECT_GT(world.readings().front, 20);
    world.set_motion(Motion::Forward);
    run_for(3 * kStepsPerSecond);
    EXPECT_EQ(raised, 3);
    EXPECT_EQ(world.figures().interrupts, 3);
}

// Backing up covers the 130.5 cm to the west wall and ends in contact. The five seconds of turning
// make more than a full circle, so the front also sweeps across that touching wall, and still
// nothing may be raised.
TEST_F(ObstacleInterrupts, NotRaisedWhenNotDrivingForward) {
    world.set_motion(Motion::Backward);
    run_for(20 * kStepsPerSecond);
    EXPECT_TRUE(world.blocked());
    world.set_motion(Motion::TurnLeft);
    run_for(5 * kStepsPerSecond);
    EXPECT_EQ(raised, 0);
}

TEST_F(ObstacleInterrupts, ABumpRaisesItEvenWhenTheFrontIsClear) {
    // Heading 5 degrees towards the north wall with 0.5 cm to spare: the rim scrapes the wall
    // long before the front ray meets it.
    ASSERT_TRUE(world.place_robot({60.0, 5.0 + 17.5, radians(5.0)}));
    // The robot nears the wall at 30 x sin 5 = 2.6 cm/s and so touches it after about 0.2 s. The
    // upper edge of the front beam, 17.5 degrees off the wall's direction, then still meets the
    // wall some 50 cm ahead.
    world.set_motion(Motion::Forward);
    run_for(3 * kStepsPerSecond);
    EXPECT_TRUE(world.blocked());
    EXPECT_GT(world.readings().front, 20);
    EXPECT_EQ(raised, 1);
}

// What stepping a copy of `world` with no change of motion finds: the step that raises the next
// interrupt, if within `max_steps`.
std::optional<int> stepped_to_interrupt(World world, int max_steps) {
    // The world is taken by value, so the caller's own is not moved. Counting starts at 1: a
    // result of 1 means that the very next step raises the interrupt.
    for (int step = 1; step <= max_steps; ++step) {
        if (world.step().interrupt) return step;
    }
    return std::nullopt;
}

TEST(InterruptLookahead, FindsTheStepThatRaisesItAsSteppingDoes) {
    struct Case {
        const char* name;
        // The braces in the table fill the seed, the speed noise, the beam width in degrees and
        // the reading noise in cm, in that order.
        WorldConfig config;
        // When empty, the robot stays at the map's start.
        std::optional<Pose> place;
    };
    const std::vector<Case> cases = {
        {"front limit", {}, std::nullopt},
        {"speed and reading noise", {3, 0.1, robot::kBeamDeg, 4.0}, std::nullopt},
        {"single ray", {5, 0.05, 0.0, 0.0}, std::nullopt},
        // Heading 5 degrees towards the north wall: a bump long before the front reads 20.
        {"bump", {}, Pose{60.0, 5.0 + 17.5, radians(5.0)}},
        {"into a corner", {9, 0.1, robot::kBeamDeg, 2.0}, Pose{200.0, 200.0, radians(45.0)}},
        // The front reads 20 or less from the first step on.
        {"at the wall already", {}, Pose{295.0 - 17.0 - 15.0, 100.0, 0.0}},
    };
    for (const Case& c : cases) {
        World world(test::box_map(60, 60, {30, 30}), c.config);
        if (c.place) {
            ASSERT_TRUE(world.place_robot(*c.place)) << c.name;
        }
        // Without forward motion no interrupt can come, however far the lookahead goes.
        EXPECT_EQ(world.steps_to_interrupt(1000), std::nullopt) << c.name << ": standing still";
        world.set_motion(Motion::Forward);
        int checked = 0;
        // The world advances in the loop header, so the continue below skips only the comparison
        // and not the step.
        for (int i = 0; i < 4 * kStepsPerSecond; world.step(), ++i) {
            if (i % 5 != 0) continue;
            // From just the next step to a full second ahead. The short horizons check that an
            // interrupt beyond the limit is reported as none.
            for (const int horizon : {1, 4, 200}) {
                const std::optional<int> stepped = stepped_to_interrupt(world, horizon);
                ASSERT_EQ(world.steps_to_interrupt(horizon), stepped)
                    << c.name << ", step " << i << ", looking " << horizon << " steps ahead";
                // Counts the comparisons in which the longest horizon did find an interrupt.
                // Without them the test could pass on none matching none alone.
                checked += horizon == 200 && stepped.has_value();
            }
        }
        EXPECT_GT(checked, 0) << c.name << ": the drive never came near an interrupt";
        // A copy taken beforehand shows that looking ahead leaves the real world's pose and front
        // reading as they were.
        const World before = world;
        world.steps_to_interrupt(1000);
        EXPECT_EQ(world.readings().front, before.readings().front) << "looking ahead changed it";
        EXPECT_EQ(world.pose().x_cm, before.pose().x_cm);
    }
}

// Every motion in turn, with approaches after a turn and after backing off: the lookahead says
// none while the robot does not drive forward, and finds the step stepping finds while it does.
TEST(InterruptLookahead, AgreesWithSteppingThroughAScheduleOfMotions) {
    World world(l_room(), {11, 0.1, robot::kBeamDeg, 3.0});
    // Each number is a count of steps. The turns are not right angles (150 steps are about 66
    // degrees, 320 about 141), so the later approaches meet the walls at a slant.
    const std::vector<std::pair<Motion, int>> schedule = {
        {Motion::Forward, 900},  {Motion::TurnLeft, 150}, {Motion::Forward, 600},
        {Motion::Backward, 200}, {Motion::Forward, 300},  {Motion::TurnRight, 320},
        {Motion::Stop, 20},      {Motion::Forward, 900}};
    int found = 0;
    for (const auto& [motion, steps] : schedule) {
        world.set_motion(motion);
        for (int i = 0; i < steps; world.step(), ++i) {
            if (i % 7 != 0) continue;
            for (const int horizon : {1, 50, 200}) {
                const std::optional<int> stepped = stepped_to_interrupt(world, horizon);
                ASSERT_EQ(world.steps_to_interrupt(horizon), stepped)
                    << to_string(motion) << ", step " << i << ", looking " << horizon << " ahead";
                // Checks the reference as well: stepping itself must find no interrupt while the
                // robot turns, backs off or stands.
                if (motion != Motion::Forward) {
                    ASSERT_EQ(stepped, std::nullopt) << to_string(motion);
                }
                found += horizon == 200 && stepped.has_value();
            }
        }
    }
    EXPECT_GT(world.figures().interrupts, 1) << "the schedule must meet walls";
    EXPECT_GT(found, 0);
}

// Works on the exact bits of the double, so even a difference in the last place changes the
// result. Multiplying by an odd number loses nothing modulo 2^64, and the order in which values
// are mixed in matters.
std::uint64_t mix(std::uint64_t hash, double value) {
    hash ^= std::bit_cast<std::uint64_t>(value);
    return hash * 0x100000001b3ULL;
}

// A fixed reflex controller: forward until the front reads 20 or less, then a quarter turn left.
std::uint64_t pose_hash(std::uint64_t seed, double noise) {
    World world(Map::parse(default_map_text()), {seed, noise});
    world.set_suction(Suction::On);
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    int turning = 0;
    for (int i = 0; i < 60 * kStepsPerSecond; ++i) {
        // A turn lasts exactly 204 steps. When the count reaches 0, the front is looked at again
        // before the next step, so a robot still facing something close starts another turn
        // without driving forward in between.
        if (turning > 0 && --turning == 0) world.set_motion(Motion::Forward);
        if (turning == 0) {
            if (world.readings().front <= 20) {
                world.set_motion(Motion::TurnLeft);
                turning = 204;
            } else {
                world.set_motion(Motion::Forward);
            }
        }
        world.step();
        // Hashing the pose after every step compares the whole path, so two runs that part and
        // meet again still differ.
        hash = mix(mix(mix(hash, world.pose().x_cm), world.pose().y_cm), world.pose().heading_rad);
    }
    EXPECT_GT(world.figures().distance_cm, 300.0) << "the schedule must actually drive";
    return hash;
}

// Runs with the same seed must agree to the last bit. With noise at 0 the seed must have no effect
// at all, so seeds 1 and 2 give one hash.
TEST(WorldDeterminism, SameSeedSameHashOtherSeedOtherHash) {
    const std::uint64_t first = pose_hash(7, 0.05);
    EXPECT_EQ(pose_hash(7, 0.05), first);
    EXPECT_NE(pose_hash(8, 0.05), first);
    EXPECT_EQ(pose_hash(1, 0.0), pose_hash(2, 0.0)) << "without noise the seed does not matter";
}

struct ScheduledRun {
    std::vector<Readings> readings;
    std::vector<Readings> exact;  // what the sensors would read without noise
    std::uint64_t path = 0xcbf29ce484222325ULL;
};

// A schedule that does not look at the readings: a second each of forward, turning left and
// backward, over and over.
ScheduledRun run_schedule(const WorldConfig& config) {
    World world(Map::parse(default_map_text()), config);
    ScheduledRun run;
    constexpr std::array<Motion, 3> kPhases = {Motion::Forward, Motion::TurnLeft, Motion::Backward};
    for (int i = 0; i < 30 * kStepsPerSecond; ++i) {
        // Steps 0..199 drive forward, 200..399 turn left, 400..599 back off, and step 600 starts
        // over: ten rounds in 30 s.
        world.set_motion(kPhases[static_cast<std::size_t>(i / kStepsPerSecond % 3)]);
        world.step();
        const Pose& p = world.pose();
        run.path = mix(mix(mix(run.path, p.x_cm), p.y_cm), p.heading_rad);
        run.readings.push_back(world.readings());
        // Starts as a copy so that the fields other than the three distances match, and comparing
        // whole Readings comes down to comparing the distances.
        Readings exact = world.readings();
        const double beam = radians(config.beam_deg);
        exact.front = range_reading(world.map(), p, 0.0, beam);
        exact.left = range_reading(world.map(), p, radians(90.0), beam);
        exact.right = range_reading(world.map(), p, radians(-90.0), beam);
        run.exact.push_back(exact);
    }
    return run;
}

// The schedule ignores the readings, so reading noise has no way to change the commands. If the
// path differs between the noisy and the quiet run, the noise itself has leaked into the motion.
TEST(ReadingNoise, RepeatsForASeedAndLeavesThePathAsItWas) {
    WorldConfig noisy;
    noisy.seed = 7;
    noisy.noise = 0.05;
    noisy.sensor_noise_cm = 3.0;
    const ScheduledRun first = run_schedule(noisy);
    EXPECT_EQ(run_schedule(noisy).readings, first.readings);
    EXPECT_NE(first.readings, first.exact);

    WorldConfig other_seed = noisy;
    other_seed.seed = 8;
    EXPECT_NE(run_schedule(other_seed).readings, first.readings);

    WorldConfig quiet = noisy;
    quiet.sensor_noise_cm = 0.0;
    const ScheduledRun clean = run_schedule(quiet);
    EXPECT_EQ(clean.path, first.path) << "noise on the readings must not move the robot";
    EXPECT_EQ(clean.readings, clean.exact) << "no noise reads the exact distances";
}

// The robot standing 78 cm from the east wall, with the north and south walls out of range.
std::vector<Readings> standing_readings(double sigma_cm, int steps) {
    WorldConfig config;
    config.sensor_noise_cm = sigma_cm;
    World world(test::box_map(60, 60, {30, 30}), config);
    // The rim is 295 - 200 - 17 = 78 cm from the east wall and 128 cm from the north and south
    // walls, just over the 127 cm range. A function that returns a value cannot use ASSERT_TRUE,
    // hence EXPECT_TRUE.
    EXPECT_TRUE(world.place_robot({200.0, 150.0, 0.0}));
    std::vector<Readings> seen;
    for (int i = 0; i < steps; ++i) {
        world.step();
        seen.push_back(world.readings());
    }
    return seen;
}

// At a spread of 3 cm the distance of 78 is far from both 0 and 127, so clamping does not distort
// the sample.
TEST(ReadingNoise, IsCentredOnTheDistanceWithTheGivenSpread) {
    ASSERT_EQ(standing_readings(0.0, 1).front().front, 78);
    const std::vector<Readings> seen = standing_readings(3.0, 8000);
    double sum = 0.0;
    double sum2 = 0.0;
    for (const Readings& r : seen) {
        sum += r.front;
        sum2 += static_cast<double>(r.front) * r.front;
        EXPECT_EQ(r.left, robot::kRangeMaxCm) << "nothing in range gives no echo to blur";
        EXPECT_EQ(r.right, robot::kRangeMaxCm);
    }
    const double n = static_cast<double>(seen.size());
    const double mean = sum / n;
    // Rounding to whole centimetres adds 1/12 cm^2 to the 9 cm^2 of the noise.
    const double sd = std::sqrt(sum2 / n - mean * mean);
    // The mean of 8000 draws strays by about 3 / sqrt(8000) = 0.034 cm, so the bound is more than
    // four deviations out. It is also tight enough to tell rounding to the nearest centimetre from
    // cutting off, which would give about 77.5.
    EXPECT_NEAR(mean, 78.0, 0.15);
    EXPECT_NEAR(sd, std::sqrt(9.0 + 1.0 / 12.0), 0.12);
}

TEST(ReadingNoise, IsClampedToTheSensorsRange) {
    int at_zero = 0;
    int at_max = 0;
    for (const Readings& r : standing_readings(60.0, 2000)) {
        EXPECT_GE(r.front, 0);
        EXPECT_LE(r.front, robot::kRangeMaxCm);
        at_zero += r.front == 0 ? 1 : 0;
        at_max += r.front == robot::kRangeMaxCm ? 1 : 0;
    }
    // About 10% of the draws fall below -78 cm and 21% above +49 cm.
    EXPECT_GT(at_zero, 100);
    EXPECT_GT(at_max, 250);
}

// A 200 x 150 cm room (floor x 5..195, y 5..145) with a table top from x 100 to 125, y 50 to 75.
Map table_room() {
    return test::box_map(40, 30, {5, 5}, {{20, 10, 24, 14, '#'}});
}

struct BadStart {
    const char* name;
    Pose start;
    const char* message;  // after "the robot (17 cm radius) " when it starts so
};

class StartRefused : public ::testing::TestWithParam<BadStart> {};

TEST_P(StartRefused, SaysWhatIsWrong) {
    const BadStart& c = GetParam();
    WorldConfig config;
    config.start = c.start;
    // Caught by hand and not with EXPECT_THROW, because the text and the line number of the error
    // are checked too.
    try {
        World world(table_room(), config);
        FAIL() << "started at " << c.start.x_cm << ", " << c.start.y_cm;
    } catch (const MapError& e) {
        const std::string robot =
            "the robot (" + std::to_string(static_cast<int>(robot::kRadiusCm)) + " cm radius) ";
        const std::string message = c.message;
        EXPECT_EQ(e.what(), message.starts_with("does not fit") ? robot + message : message);
        EXPECT_EQ(e.line(), 0) << "the fault is not in the map's text";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartRefused,
    ::testing::Values(
        BadStart{"against_the_west_wall",
                 {20.0, 80.0, 0.0},
                 "does not fit at x 20 cm, y 80 cm: it overlaps a wall or furniture"},
        BadStart{"under_the_table_edge",
                 {90.5, 62.5, 1.0},
                 "does not fit at x 90.5 cm, y 62.5 cm: it overlaps a wall or furniture"},
        BadStart{"on_the_table",
                 {112.5, 62.5, 0.0},
                 "does not fit at x 112.5 cm, y 62.5 cm: it overlaps a wall or furniture"},
        BadStart{"west_of_the_map",
                 {-40.0, 80.0, 0.0},
                 "does not fit at x -40 cm, y 80 cm: it leaves the map, which is 200 x 150 cm"},
        BadStart{"south_of_the_map",
                 {100.0, 140.0, 0.0},
                 "does not fit at x 100 cm, y 140 cm: it leaves the map, which is 200 x 150 cm"},
        BadStart{"far_away",
                 {1e12, 80.0, 0.0},
                 "does not fit at x 1000000000000 cm, y 80 cm: it leaves the map, which is 200 x "
                 "150 cm"},
        BadStart{
            "not_a_number", {100.0, std::nan(""), 0.0}, "the robot's start must be finite numbers"},
        BadStart{"endless_heading",
                 {100.0, 100.0, HUGE_VAL},
                 "the robot's start must be finite numbers"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(StartPose, OverridesTheMapsStartAndIsWhereReadingsAreTakenFrom) {
    WorldConfig config;
    // 540 degrees is one full turn more than facing west.
    config.start = Pose{60.0, 62.5, radians(180.0 + 360.0)};
    World world(table_room(), config);
    EXPECT_EQ(world.pose().x_cm, 60.0);
    EXPECT_EQ(world.pose().y_cm, 62.5);
    EXPECT_NEAR(world.pose().heading_rad, std::numbers::pi, 1e-12) << "wrapped into (-pi, pi]";
    // Facing west, the rim 38 cm from the west wall's face at x 5.
    EXPECT_EQ(world.readings().front, 38);

    // Touching the table's west side is allowed.
    config.start = Pose{100.0 - robot::kRadiusCm, 62.5, 0.0};
    // The rim lies exactly on the table's face at x 100, so the front reads 0 and the start is
    // still accepted: only overlap is refused.
    World touching(table_room(), config);
    EXPECT_EQ(touching.readings().front, 0);
}

// The beam must be at least 0 and less than 180 degrees: 180 itself is refused, and 179 is
// accepted at the end. NaN is tried because it compares false with any bound, so a check that only
// looks for values outside the limits would let it through.
TEST(WorldConfigLimits, RefuseABeamOrNoiseOutOfRange) {
    for (const double beam : {-1.0, 180.0, 720.0, std::nan("")}) {
        WorldConfig config;
        config.beam_deg = beam;
        EXPECT_THROW(World(table_room(), config), std::invalid_argument) << beam;
    }
    for (const double noise : {-0.5, HUGE_VAL, std::nan("")}) {
        WorldConfig config;
        config.sensor_noise_cm = noise;
        EXPECT_THROW(World(table_room(), config), std::invalid_argument) << noise;
    }
    WorldConfig widest;
    widest.beam_deg = 179.0;
    EXPECT_NO_THROW(World(table_room(), widest));
}

// The patch of 5s spans x 125..180. The robot drives 15 cm from x 152.5, so its inlet stays over
// the patch and some dust is certain to be collected.
TEST(WorldSnapshot, CopiesTheState) {
    World world(test::box_map(60, 60, {30, 30}, {{25, 25, 35, 35, '5'}}), {});
    world.set_motion(Motion::Forward);
    world.set_suction(Suction::Up);
    run_steps(world, 100);
    const WorldSnapshot s = world.snapshot();
    EXPECT_EQ(s.pose, world.pose());
    EXPECT_EQ(s.readings, world.readings());
    EXPECT_EQ(s.motion, Motion::Forward);
    EXPECT_EQ(s.suction, Suction::Up);
    // One revision for each step. The two setter calls before the run add none.
    EXPECT_EQ(s.revision, 100u);
    EXPECT_EQ(s.elapsed, std::chrono::milliseconds(500));
    EXPECT_GT(s.figures.dust_collected, 0.0);
    EXPECT_EQ(s.figures.swept_cells, world.floor().swept_cells());
}

}  // namespace
}  // namespace lumo_sim
