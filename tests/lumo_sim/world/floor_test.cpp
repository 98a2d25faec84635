// The home's figures a floor keeps as it is swept: its wall and corner bands, passes, rooms.
#include "world/floor.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/maps.h"
#include "world/reach.h"
#include "world/world.h"

namespace lumo_sim {
namespace {

// One second of simulated time, in which the robot drives 30 cm, or 0.15 cm a step.
constexpr int kStepsPerSecond = 200;

// Steps the world directly with no clock involved, so the results do not depend on the speed of
// the machine.
void run_steps(World& world, int steps) {
    for (int i = 0; i < steps; ++i) world.step();
}

// Reachability is worked out from the start position, so the bands are judged for a robot that
// sets out there.
Floor floor_of(const Map& map) {
    return Floor(map, reachable_floor(map, map.start_pose().position()));
}

// 1.9 m x 1.4 m of free floor: the inlet reaches from the third cell in from each wall.
TEST(FloorBands, AreTheReachableRimAndItsRoundedCorners) {
    constexpr int kCols = 40;
    constexpr int kRows = 30;
    const Floor floor = floor_of(test::box_map(kCols, kRows, {20, 15}));
    // Column 0 is wall and column 1 lies beyond the inlet, so reach begins at 2. Mirrored, it ends
    // at column 37 and row 27.
    const int first = 2;
    const int last_col = kCols - 3;
    const int last_row = kRows - 3;
    int corners_near_box_corners = 0;
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kCols; ++col) {
            const Cell c{col, row};
            const bool rim = col == first || col == last_col || row == first || row == last_row;
            // Leaves out the ring just inside the rim, such as columns 3 and 36, so the test does
            // not say whether those cells belong to the band.
            const bool inside =
                col > first + 1 && col < last_col - 1 && row > first + 1 && row < last_row - 1;
            // Fewer than three cells from the rim in both directions: columns up to 4 or from 35,
            // with rows up to 4 or from 25.
            const bool near_corner = std::min(col - first, last_col - col) < 3 &&
                                     std::min(row - first, last_row - row) < 3;
            if (floor.wall_band(c)) {
                EXPECT_TRUE(floor.reachable(c)) << col << "," << row;
            }
            if (inside) {
                EXPECT_FALSE(floor.wall_band(c)) << col << "," << row;
            }
            // Away from the corners the whole rim is wall band and none of it corner band. Near
            // them the rounding decides, so nothing is asked there.
            if (rim && floor.reachable(c) && !near_corner) {
                EXPECT_TRUE(floor.wall_band(c) && !floor.corner_band(c)) << col << "," << row;
            }
            if (floor.corner_band(c)) {
                EXPECT_TRUE(floor.wall_band(c));
                EXPECT_TRUE(near_corner) << col << "," << row;
                ++corners_near_box_corners;
            }
        }
    }
    EXPECT_EQ(floor.corner_cells(), corners_near_box_corners);
    // Each corner of the room rounds off with the same few cells.
    EXPECT_GT(floor.corner_cells(), 0);
    EXPECT_EQ(floor.corner_cells() % 4, 0);
    // The rim is 2 x 35 + 2 x 25 = 120 cells. Taking off three at both ends of each side leaves
    // 96, and the band must hold more than that.
    EXPECT_GT(floor.wall_cells(), 2 * (last_col - first) + 2 * (last_row - first) - 8 * 3);
}

// Along a strip: forward 30 cm, a pause, and back to the start, sweeping all the while.
TEST(FloorPasses, CountEachReturnOfTheInletAndNotAPauseUnderIt) {
    World world(test::box_map(80, 20, {10, 10}), {});
    const Cell start = Map::cell_at(world.pose().position());
    // Cells are 5 cm, so two columns are 10 cm and the six below are the full 30 cm.
    const Cell ahead_10cm{start.col + 2, start.row};
    const Cell turn = {start.col + 6, start.row};  // under the inlet where it turns back
    world.set_suction(Suction::On);
    world.set_motion(Motion::Forward);
    run_steps(world, kStepsPerSecond);
    world.set_motion(Motion::Stop);
    run_steps(world, kStepsPerSecond);
    Figures f = world.figures();
    EXPECT_EQ(world.floor().passes(start), 1);
    EXPECT_EQ(world.floor().passes(turn), 1) << "a pause under the inlet is one pass";
    EXPECT_EQ(f.repeat_swept_cells, 0);
    // Zero and not empty: floor has been swept, so the share that was repeated is known.
    EXPECT_EQ(f.repeat_coverage_percent(), 0.0);

    world.set_motion(Motion::Backward);
    run_steps(world, 2 * kStepsPerSecond);
    f = world.figures();
    EXPECT_EQ(world.floor().passes(start), 2);
    EXPECT_EQ(world.floor().passes(ahead_10cm), 2);
    EXPECT_EQ(world.floor().passes(turn), 1) << "it never left the inlet while it turned back";
    EXPECT_GT(f.repeat_swept_cells, 0);
    // Cells at the far end were passed once, so the repeated cells must stay fewer than the swept
    // ones.
    EXPECT_LT(f.repeat_swept_cells, f.swept_reachable_cells);
    ASSERT_TRUE(f.repeat_coverage_percent());
    // The share is taken of the swept reachable cells, not of the whole floor.
    EXPECT_NEAR(*f.repeat_coverage_percent(),
                100.0 * f.repeat_swept_cells / f.swept_reachable_cells, 1e-9);
}

// Two 2.4 m rooms joined by an 80 cm doorway, as the map names them.
Map two_named_rooms() {
    // The second patch reopens rows 15 to 30 of the wall drawn by the first: 16 cells, or 80 cm.
    // The order matters, since the wall would otherwise cover the doorway. The rooms are columns 1
    // to 48 and 51 to 98.
    const std::string grid =
        test::box_text(100, 50, {10, 25}, {{49, 0, 50, 49, '#'}, {49, 15, 50, 30, '.'}});
    return Map::parse("; room west 1 1 48 48\n; room east 51 1 48 48\n" + grid);
}

TEST(FloorRooms, AreEnteredOnceEnoughOfTheirFloorIsSwept) {
    World world(two_named_rooms(), {});
    EXPECT_EQ(world.figures().rooms, 2);
    EXPECT_EQ(world.figures().entered_rooms(), 0);
    world.set_suction(Suction::On);
    world.step();
    EXPECT_EQ(world.figures().rooms_entered, 0) << "the inlet's first dozen cells are too few";
    world.set_motion(Motion::Forward);
    run_steps(world, kStepsPerSecond);
    EXPECT_EQ(world.figures().rooms_entered, 1);
    EXPECT_EQ(world.figures().rooms_entered_percent(), 50.0);
    // Column 70 lies inside the east room. Placing the robot there skips the drive through the
    // doorway, and suction and motion stay as they were set.
    ASSERT_TRUE(world.place_robot({70 * Map::kCellCm, 25 * Map::kCellCm, 0.0}));
    run_steps(world, kStepsPerSecond);
    EXPECT_EQ(world.figures().rooms_entered, 2);
    EXPECT_EQ(world.figures().rooms_entered_percent(), 100.0);
}

TEST(FloorFigures, AreNoneWhenTheyCannotBeKnownAndNeverZeroForUnknown) {
    // Default figures belong to no floor, so each of these is empty; a zero would read as a
    // measured result.
    const Figures none;
    EXPECT_FALSE(none.rooms);
    EXPECT_FALSE(none.entered_rooms());
    EXPECT_FALSE(none.rooms_entered_percent());
    EXPECT_FALSE(none.wall_coverage_percent());
    EXPECT_FALSE(none.corner_coverage_percent());
    EXPECT_FALSE(none.repeat_coverage_percent());
    EXPECT_FALSE(none.missed_percent());

    // A room too small to derive a room from, before anything is swept.
    World world(test::box_map(40, 30, {20, 15}), {});
    const Figures f = world.figures();
    EXPECT_FALSE(f.rooms);
    EXPECT_FALSE(f.rooms_entered_percent());
    EXPECT_FALSE(f.repeat_coverage_percent()) << "nothing swept to repeat";
    // The bands are known and none of their cells is swept, so zero is a real value here, unlike
    // the repeat share, which has nothing to divide by.
    EXPECT_EQ(f.wall_coverage_percent(), 0.0);
    EXPECT_EQ(f.corner_coverage_percent(), 0.0);
    EXPECT_EQ(f.missed_percent(), 100.0);
}

}  // namespace
}  // namespace lumo_sim
