#include "world/rooms.h"

#include <gtest/gtest.h>

#include <string>

#include "catalog/shipped_maps.h"
#include "support/maps.h"
#include "world/reach.h"

namespace lumo_sim {
namespace {

using test::Fill;

constexpr int kCols = 100;
constexpr int kRows = 50;
constexpr int kWallCol = 49;  // the dividing wall takes this column and the next
constexpr int kDoorRow = 15;

// Two rooms of 2.4 m x 2.4 m side by side, joined by a doorway `door_cells` wide in the wall
// between them, with `room_lines` appended.
Map two_rooms(int door_cells, const std::string& room_lines = "") {
    const std::string grid =
        test::box_text(kCols, kRows, {10, 25},
                       {{kWallCol, 0, kWallCol + 1, kRows - 1, '#'},
                        {kWallCol, kDoorRow, kWallCol + 1, kDoorRow + door_cells - 1, '.'}});
    return Map::parse(room_lines + grid);
}

const std::string kRoomLines = "; room west 1 1 48 48\n; room east 51 1 48 48\n";

TEST(DerivedRooms, ADoorwayUpTo90CmPartsTwoRoomsAndAWiderOpeningJoinsThem) {
    struct Case {
        int door_cells;
        int rooms;
    };
    for (const Case c : {Case{16, 2}, Case{18, 2}, Case{19, 1}, Case{30, 1}}) {
        const Map map = two_rooms(c.door_cells);
        const RoomLabels rooms = room_labels(map);
        EXPECT_TRUE(rooms.derived);
        ASSERT_EQ(rooms.count, c.rooms) << c.door_cells * 5 << " cm doorway";
        // Every floor cell is in a room, and each side of the wall is in one room.
        for (int row = 0; row < kRows; ++row) {
            for (int col = 0; col < kCols; ++col) {
                const int label = rooms.of(map, {col, row});
                EXPECT_EQ(label == 0, map.solid(col, row)) << col << "," << row;
                if (label == 0 || col == kWallCol || col == kWallCol + 1) continue;
                EXPECT_EQ(label, c.rooms == 1 || col < kWallCol ? 1 : 2) << col << "," << row;
            }
        }
    }
}

TEST(DerivedRooms, FloorTooNarrowForACoreHasNoRoom) {
    const Map corridor = test::box_map(80, 18, {5, 8});  // 80 cm wide inside
    const RoomLabels rooms = room_labels(corridor);
    EXPECT_EQ(rooms.count, 0);
    EXPECT_EQ(rooms.of(corridor, {5, 8}), 0);
}

TEST(NamedRooms, TakeTheirRectanglesAndLeaveTheDoorwayInNoRoom) {
    // The opening is wide enough to join the derived rooms: the map's own rooms win.
    const Map map = two_rooms(30, kRoomLines);
    const RoomLabels rooms = room_labels(map);
    EXPECT_FALSE(rooms.derived);
    EXPECT_EQ(rooms.count, 2);
    EXPECT_EQ(rooms.of(map, {1, 1}), 1);
    EXPECT_EQ(rooms.of(map, {48, 48}), 1);
    EXPECT_EQ(rooms.of(map, {51, 20}), 2);
    EXPECT_EQ(rooms.of(map, {kWallCol, kDoorRow + 3}), 0) << "a doorway cell";
    EXPECT_EQ(rooms.of(map, {kWallCol, 5}), 0) << "a wall cell";
}

TEST(DerivedRooms, EachShippedMapIsOneRoomHoldingAllItsReachableFloor) {
    for (const std::string& name : shipped_map_names()) {
        const Map map = Map::parse(shipped_map_text(name));
        ASSERT_TRUE(map.rooms().empty()) << name;
        const RoomLabels rooms = room_labels(map);
        EXPECT_EQ(rooms.count, 1) << name;
        const auto reachable = reachable_floor(map, map.start_pose().position());
        int outside = 0;
        for (int row = 0; row < map.rows(); ++row) {
            for (int col = 0; col < map.cols(); ++col) {
                if (reachable[map.index(col, row)] != 0 && rooms.of(map, {col, row}) != 1)
                    ++outside;
            }
        }
        EXPECT_EQ(outside, 0) << name;
    }
}

}  // namespace
}  // namespace lumo_sim
