#include "world/reach.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "catalog/shipped_maps.h"
#include "support/maps.h"
#include "world/world.h"

namespace lumo_sim {
namespace {

using ::testing::HasSubstr;

// Two rooms of 95 x 70 cm floor (x 5..100 and 105..200, y 5..75) on either side of a wall at
// x 100..105, with a door in it from row `door_first` to `door_last` (none when first > last).
Map two_rooms(int door_first, int door_last) {
    std::vector<test::Fill> fills;
    if (door_first > 1) fills.push_back({20, 1, 20, door_first - 1, '#'});
    if (door_last < 14) fills.push_back({20, std::max(door_last + 1, 1), 20, 14, '#'});
    return test::box_map(41, 16, {10, 8}, fills);
}

World world_at(const Map& map, Pose start) {
    WorldConfig config;
    config.start = start;
    return World(map, config);
}

std::vector<Cell> reachable_cells(const World& world) {
    std::vector<Cell> cells;
    for (int row = 0; row < world.map().rows(); ++row) {
        for (int col = 0; col < world.map().cols(); ++col) {
            if (world.floor().reachable({col, row})) cells.push_back({col, row});
        }
    }
    return cells;
}

// The robot's centre stays 17 cm from the walls, which leaves it 7 cm short of them with its
// 10 cm inlet: along each wall one row of cells (centres 2.5 cm out) is never swept, and in
// each corner two more cells, whose centres lie more than 10 cm from the nearest place the
// robot's centre can reach.
struct KnownCase {
    const char* name;
    Map map;
    int floor_cells;
    int reachable;
};

class ReachableFloor : public ::testing::TestWithParam<KnownCase> {};

TEST_P(ReachableFloor, IsWhatTheInletCanPassOver) {
    const KnownCase& c = GetParam();
    const World world(c.map, {});
    const Figures f = world.figures();
    EXPECT_EQ(f.floor_cells, c.floor_cells);
    EXPECT_EQ(f.reachable_cells, c.reachable);
    EXPECT_EQ(static_cast<int>(reachable_cells(world).size()), c.reachable);
    for (const Cell cell : reachable_cells(world)) {
        EXPECT_FALSE(world.map().solid(cell.col, cell.row));
        // Along the walls the first row of cells is out of reach.
        EXPECT_FALSE(world.map().solid(cell.col - 1, cell.row)) << cell.col << "," << cell.row;
        EXPECT_FALSE(world.map().solid(cell.col, cell.row + 1)) << cell.col << "," << cell.row;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReachableFloor,
    ::testing::Values(
        // 18 x 14 floor cells; cells 2..17 x 2..13 less three in each corner.
        KnownCase{"open_room", test::box_map(20, 16, {10, 8}), 18 * 14, 16 * 12 - 4 * 3},
        // The room east of the wall is sealed off: only the west room, 17 x 12 less the corners.
        KnownCase{"sealed_closet", two_rooms(1, 0), 38 * 14, 17 * 12 - 4 * 3},
        // A 30 cm door is narrower than the robot, but it can put its front into it, its centre
        // 12.5 cm from the wall at y 37.5 or 42.5: two more cells, beside the door.
        KnownCase{"narrow_door", two_rooms(5, 10), 38 * 14 + 6, 17 * 12 - 4 * 3 + 2}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ReachableFloor, DependsOnTheStartAndCrossesADoorTheRobotFits) {
    const Map sealed = two_rooms(1, 0);
    const World east = world_at(sealed, {152.5, 42.5, 0.0});
    const std::vector<Cell> east_cells = reachable_cells(east);
    ASSERT_EQ(east_cells.size(), 17u * 12u - 4u * 3u);
    for (const Cell c : east_cells) EXPECT_GT(c.col, 20) << "only the east room";

    // A 35 cm door lets the 34 cm robot through: all of the east room is reachable from the west.
    const World through_door(two_rooms(5, 11), {});
    for (const Cell c : east_cells) EXPECT_TRUE(through_door.floor().reachable(c));
    EXPECT_GT(through_door.figures().reachable_cells, 2 * static_cast<int>(east_cells.size()));

    // A start between cell centres reaches the same.
    const World off_centre = world_at(sealed, {151.3, 44.9, 0.0});
    EXPECT_EQ(reachable_cells(off_centre).size(), east_cells.size());
}

TEST(ReachableFloor, CountsOnlyTheSweptCellsInReach) {
    World world(two_rooms(1, 0), {});
    world.set_suction(Suction::On);
    // Into the sealed east room: swept, but not reachable from the start.
    ASSERT_TRUE(world.place_robot({152.5, 42.5, 0.0}));
    world.step();
    Figures f = world.figures();
    EXPECT_EQ(f.swept_cells, 13) << "the inlet covers 13 cells";
    EXPECT_EQ(f.swept_reachable_cells, 0);
    EXPECT_EQ(f.reachable_coverage_percent(), 0.0);

    ASSERT_TRUE(world.place_robot({52.5, 42.5, 0.0}));
    world.step();
    f = world.figures();
    EXPECT_EQ(f.swept_cells, 26);
    EXPECT_EQ(f.swept_reachable_cells, 13);
    EXPECT_DOUBLE_EQ(f.reachable_coverage_percent(), 100.0 * 13 / f.reachable_cells);
    EXPECT_DOUBLE_EQ(f.coverage_percent(), 100.0 * 26 / f.floor_cells);
}

// A bump-and-turn driver with suction on for three minutes of the living room, with its
// tables and chairs: every cell it sweeps must be one counted as reachable.
TEST(ReachableFloor, HoldsEveryCellADriverSweeps) {
    World world(Map::parse(default_map_text()), {3, 0.05});
    world.set_suction(Suction::On);
    int turning = 0;
    int turns = 0;
    for (int i = 0; i < 3 * 60 * 200; ++i) {
        if (turning > 0 && --turning == 0) world.set_motion(Motion::Forward);
        if (turning == 0) {
            if (world.readings().front <= 20 || world.blocked()) {
                ++turns;
                world.set_motion(turns % 3 != 0 ? Motion::TurnLeft : Motion::TurnRight);
                turning = 100 + turns * 37 % 200;
            } else {
                world.set_motion(Motion::Forward);
            }
        }
        world.step();
    }
    const Figures f = world.figures();
    EXPECT_GT(f.swept_cells, f.reachable_cells / 5) << "the driver must get around";
    EXPECT_EQ(f.swept_reachable_cells, f.swept_cells);
    EXPECT_LT(f.reachable_cells, f.floor_cells);
}

bool at_cell_centre(const Pose& p) {
    return std::fmod(p.x_cm, Map::kCellCm) == Map::kCellCm / 2 &&
           std::fmod(p.y_cm, Map::kCellCm) == Map::kCellCm / 2;
}

TEST(RandomStart, RepeatsForASeedAndIsAPlaceReachableFromTheMapsStart) {
    for (const EmbeddedFile& file : shipped_map_files()) {
        SCOPED_TRACE(std::string(file.name));
        const Map map = Map::parse(file.data);
        const World from_r(map, {});
        std::set<std::pair<double, double>> places;
        for (std::uint64_t seed = 0; seed < 25; ++seed) {
            const Pose start = random_start(map, seed);
            EXPECT_EQ(random_start(map, seed), start);
            EXPECT_TRUE(at_cell_centre(start)) << start.x_cm << ", " << start.y_cm;
            places.insert({start.x_cm, start.y_cm});
            const World world = world_at(map, start);
            EXPECT_EQ(world.pose(), start);
            EXPECT_EQ(reachable_cells(world), reachable_cells(from_r)) << "seed " << seed;
        }
        EXPECT_GE(places.size(), 23u);
    }
}

TEST(RandomStart, DrawsEveryPlaceAndHeadingAlike) {
    // Free floor 45 cm square: the robot fits at the centres of the middle 3 x 3 cells only.
    const Map map = test::box_map(11, 11, {5, 5});
    std::array<int, 9> places{};
    std::array<int, 4> quarters{};
    constexpr int kDraws = 1800;
    for (std::uint64_t seed = 0; seed < kDraws; ++seed) {
        const Pose p = random_start(map, seed);
        const int col = static_cast<int>(p.x_cm / Map::kCellCm) - 4;
        const int row = static_cast<int>(p.y_cm / Map::kCellCm) - 4;
        ASSERT_TRUE(col >= 0 && col < 3 && row >= 0 && row < 3) << p.x_cm << ", " << p.y_cm;
        ++places[static_cast<std::size_t>(row * 3 + col)];
        ASSERT_GT(p.heading_rad, -std::numbers::pi);
        ASSERT_LE(p.heading_rad, std::numbers::pi);
        const auto quarter = static_cast<std::size_t>(
            std::floor((p.heading_rad + std::numbers::pi) / (std::numbers::pi / 2)));
        ++quarters[std::min<std::size_t>(quarter, 3)];
    }
    // 200 expected in each place, 450 in each quarter turn; the bounds are five deviations out.
    for (const int n : places) EXPECT_NEAR(n, 200, 67);
    for (const int n : quarters) EXPECT_NEAR(n, 450, 95);
}

TEST(RandomStart, LeavesAPocketWhereTheRobotCannotMoveForTheLargestArea) {
    // The 'R' sits in a 35 cm square pocket, where the robot fits at its centre only; two
    // places fit in the strip below it; the rest of the room is large.
    const Map map = test::box_map(40, 20, {4, 4}, {{8, 1, 8, 18, '#'}, {1, 8, 7, 8, '#'}});
    EXPECT_NO_THROW(World(map, {}));
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        const Pose p = random_start(map, seed);
        EXPECT_GT(p.x_cm, 45.0) << "seed " << seed;
        EXPECT_NO_THROW(world_at(map, p));
    }
}

TEST(RandomStart, IsRefusedWhereTheRobotCannotMoveAtAll) {
    const Map pocket = test::box_map(9, 9, {4, 4});
    EXPECT_NO_THROW(World(pocket, {})) << "the robot fits at the 'R'";
    try {
        random_start(pocket, 1);
        FAIL() << "drew a start where the robot cannot move";
    } catch (const MapError& e) {
        EXPECT_THAT(e.what(), HasSubstr("cannot drive anywhere"));
        EXPECT_THAT(e.what(),
                    HasSubstr(std::to_string(static_cast<int>(robot::kRadiusCm)) + " cm radius"));
    }
}

TEST(LargestDrivableArea, IsTheLargerOfTwoRoomsWhereverTheStartIs) {
    // The 'R' in the small pocket room (x 5..40 cm); the larger room beyond a wall is the answer.
    const Map map = test::box_map(40, 20, {4, 4}, {{8, 1, 8, 18, '#'}});
    const std::vector<Cell> area = largest_drivable_area(map);
    ASSERT_FALSE(area.empty());
    for (const Cell c : area) {
        EXPECT_GT(c.col, 8);
        EXPECT_NO_THROW(
            world_at(map, {(c.col + 0.5) * Map::kCellCm, (c.row + 0.5) * Map::kCellCm, 0.0}));
    }
    EXPECT_TRUE(std::is_sorted(area.begin(), area.end(), [&](Cell a, Cell b) {
        return map.index(a.col, a.row) < map.index(b.col, b.row);
    }));
    EXPECT_TRUE(largest_drivable_area(test::box_map(8, 8, {3, 3})).empty())
        << "a 30 cm room holds no 34 cm robot";
}

}  // namespace
}  // namespace lumo_sim
