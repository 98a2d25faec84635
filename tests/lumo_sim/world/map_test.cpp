/*
 * Follows a map from its text to a room the robot can stand in. Small grids written in the tests
 * go through Map::parse, which either gives cells, dust, rooms and a start or throws a MapError
 * with the place of the fault. Other tests turn maps back into text or build them from cell arrays
 * and expect the same result. World comes in where the grid alone cannot tell, namely whether the
 * robot's body fits and what its sensors read. The shipped maps are read from a folder set at
 * build time and held to the same rules.
 */
#include "world/map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "catalog/shipped_maps.h"
#include "support/maps.h"
#include "world/sensors.h"
#include "world/world.h"

namespace lumo_sim {
namespace {

using ::testing::HasSubstr;

TEST(MapParse, ReadsCellsDustStartAndSkipsComments) {
    // One row ends in \r\n and an empty line follows the grid; both are accepted. The robot would
    // not fit in so small a room, but parsing does not check that.
    const Map map = Map::parse(
        "; a small room\n"
        "#######\n"
        "#..3..#\r\n"
        "; comments may sit between rows\n"
        "#.R.9.#\n"
        "#######\n"
        "\n");
    EXPECT_EQ(map.cols(), 7);
    EXPECT_EQ(map.rows(), 4);
    EXPECT_EQ(map.start(), (Cell{2, 2}));
    EXPECT_EQ(map.start_line(), 5);
    EXPECT_EQ(map.start_column(), 3);
    EXPECT_EQ(map.dust(3, 1), 3);
    EXPECT_EQ(map.dust(4, 2), 9);
    EXPECT_EQ(map.dust(1, 1), 0);
    EXPECT_TRUE(map.solid(0, 0));
    EXPECT_FALSE(map.solid(2, 2));
    EXPECT_TRUE(map.solid(-1, 2)) << "outside the grid is solid";
    EXPECT_TRUE(map.solid(7, 2));
    // Two inner rows of five cells. Dust and the start cell count as floor.
    EXPECT_EQ(map.floor_cells(), 10);

    const Pose start = map.start_pose();
    // The centre of cell 2, at 2.5 x 5 cm.
    EXPECT_DOUBLE_EQ(start.x_cm, 12.5);
    EXPECT_DOUBLE_EQ(start.y_cm, 12.5);
    EXPECT_DOUBLE_EQ(start.heading_rad, 0.0) << "the robot starts facing east";
}

// A faulty map and the error it must give. Line and column count from 1, and 0 means that the
// fault has no such position. The message need only be part of the full text.
struct BadMap {
    const char* name;
    const char* text;
    int line;
    int column;
    const char* message;
};

class MapErrors : public ::testing::TestWithParam<BadMap> {};

TEST_P(MapErrors, AreRefusedWithLineAndColumn) {
    const BadMap& bad = GetParam();
    try {
        Map::parse(bad.text);
        FAIL() << "accepted a map with " << bad.name;
    } catch (const MapError& e) {
        EXPECT_EQ(e.line(), bad.line);
        EXPECT_EQ(e.column(), bad.column);
        EXPECT_THAT(e.what(), HasSubstr(bad.message));
        // Faults of the whole map or of a whole line have a 0 here, so there is no full position
        // to look for in their text.
        if (bad.line > 0 && bad.column > 0) {
            EXPECT_THAT(e.what(), HasSubstr("line " + std::to_string(bad.line) + ", column " +
                                            std::to_string(bad.column)));
        }
    }
}

// A short row is reported at its first missing cell and a long one at its first extra cell, so
// three cells out of five give column 4. Anything but '#' on the border leaves it open, even dust
// or the start. Faults between two room lines are reported on the later one: room a covers columns
// 1 and 2, room b columns 2 and 3, so they overlap in column 2.
INSTANTIATE_TEST_SUITE_P(
    Table, MapErrors,
    ::testing::Values(
        BadMap{"unknown_character", "#####\n#R.x#\n#####\n", 2, 4, "unknown character 'x'"},
        BadMap{"unknown_byte", "#####\n#R.\x01#\n#####\n", 2, 4, "unknown character 0x01"},
        BadMap{"comment_shifts_lines", "; c\n; c\n#####\n#R?.#\n#####\n", 4, 3,
               "unknown character '?'"},
        BadMap{"short_row", "#####\n#R..#\n###\n", 3, 4, "row has 3 cells, the first row has 5"},
        BadMap{"long_row", "#####\n#R...#\n#####\n", 2, 6, "row has 6 cells"},
        BadMap{"open_top", "##.##\n#R..#\n#####\n", 1, 3, "open border"},
        BadMap{"open_bottom", "#####\n#R..#\n###.#\n", 3, 4, "open border"},
        BadMap{"open_left", "#####\n.R..#\n#####\n", 2, 1, "open border"},
        BadMap{"open_right", "#####\n#R..1\n#####\n", 2, 5, "open border"},
        BadMap{"start_on_border", "##R##\n#...#\n#####\n", 1, 3, "open border"},
        BadMap{"no_start", "#####\n#...#\n#####\n", 0, 0, "no robot start 'R'"},
        BadMap{"second_start", "#####\n#R..#\n#..R#\n#####\n", 3, 4,
               "second robot start 'R' (the first is on line 2, column 2)"},
        BadMap{"blank_line_inside", "#####\n#R..#\n\n#####\n", 3, 0, "blank line inside"},
        BadMap{"empty", "; only a comment\n", 0, 0, "no grid rows"},
        BadMap{"too_small", "##\n##\n", 1, 0, "at least 3 x 3"},
        BadMap{"room_line_short", "; room hall 1 1 2\n#####\n#R..#\n#####\n", 1, 0,
               "a room line reads"},
        BadMap{"room_outside", "#####\n#R..#\n#####\n; room hall 1 1 5 1\n", 4, 0,
               "room hall reaches outside the map"},
        BadMap{"rooms_overlap", "; room a 1 1 2 1\n; room b 2 1 2 1\n#####\n#R..#\n#####\n", 2, 0,
               "room b overlaps room a"},
        BadMap{"room_twice", "; room a 1 1 1 1\n; room a 3 1 1 1\n#####\n#R..#\n#####\n", 2, 0,
               "second room named a"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MapErrors, RobotThatDoesNotFitAtItsStartIsRefusedAtTheR) {
    // 17 cm radius needs more than 3 free cells on each side of the start cell.
    const std::string text = test::box_text(12, 12, {3, 6});
    try {
        World world(Map::parse(text), {});
        FAIL() << "placed the robot 12.5 cm from a wall";
    } catch (const MapError& e) {
        // Row 6 and column 3, counted from 1 as in a text editor.
        EXPECT_EQ(e.line(), 7);
        EXPECT_EQ(e.column(), 4);
        EXPECT_THAT(e.what(), HasSubstr("does not fit"));
    }
    // Column 5 leaves 22.5 cm to the nearest wall, so the same room is accepted.
    EXPECT_NO_THROW(World(test::box_map(12, 12, {5, 6}), {}));
}

TEST(MapLoad, NamesTheFileInErrors) {
    const auto missing = std::filesystem::path(LUMO_SIM_TEST_DATA_DIR) / "no_such_map.txt";
    // A file that is not there gives the same error type as a bad one, so callers have one type to
    // catch.
    EXPECT_THROW(Map::load(missing), MapError);
    try {
        Map::load(std::filesystem::path(LUMO_SIM_TEST_DATA_DIR) / "bad_border.txt");
        FAIL() << "accepted bad_border.txt";
    } catch (const MapError& e) {
        EXPECT_THAT(e.what(), HasSubstr("bad_border.txt: line "));
        EXPECT_GT(e.line(), 0);
    }
}

TEST(MapText, ParsesBackToTheSameGridWithoutItsComments) {
    const Map map = Map::parse("; a room\n#####\n#3R.#\n#.9.#\n#####\n");
    EXPECT_EQ(map.to_text(), "#####\n#3R.#\n#.9.#\n#####\n");
    for (const auto& entry : std::filesystem::directory_iterator(LUMO_SIM_MAPS_DIR)) {
        SCOPED_TRACE(entry.path().string());
        const Map shipped = Map::load(entry.path());
        const std::string text = shipped.to_text();
        // Shipped files may hold comments that to_text drops, so the written text is compared with
        // its own second pass and not with the file.
        EXPECT_EQ(Map::parse(text).to_text(), text);
        EXPECT_EQ(Map::parse(text).start(), shipped.start());
        EXPECT_EQ(Map::parse(text).floor_cells(), shipped.floor_cells());
    }
}

TEST(MapRooms, AreReadFromRoomLinesWrittenBackAndKeptByFromCells) {
    // The hall covers the wall cell at column 4, row 1, so a room may contain solid cells. The
    // plain comment put before this text is the part that must not come back.
    const std::string text =
        "; room kitchen 1 1 3 2\n; room hall 4 1 2 2\n#######\n#R..#.#\n#.....#\n#######\n";
    const Map map = Map::parse("; a flat\n" + text);
    const std::vector<Room> rooms = {{"kitchen", 1, 1, 3, 2}, {"hall", 4, 1, 2, 2}};
    EXPECT_EQ(map.rooms(), rooms);
    EXPECT_EQ(map.to_text(), text);

    // Filled row by row, so a cell sits at row x 7 + column, the order in which from_cells is
    // given them.
    std::vector<std::uint8_t> solid, dust;
    for (int row = 0; row < map.rows(); ++row) {
        for (int col = 0; col < map.cols(); ++col) {
            solid.push_back(map.solid(col, row) ? 1 : 0);
            dust.push_back(static_cast<std::uint8_t>(map.dust(col, row)));
        }
    }
    const Map built = Map::from_cells(map.cols(), map.rows(), solid, dust, map.start(), rooms);
    EXPECT_EQ(built.to_text(), text);
    EXPECT_EQ(built.floor_cells(), map.floor_cells());
    // Both ends of the range are included: 4 to 4 checks the single wall cell in that row.
    EXPECT_TRUE(built.any_solid_in_row(1, 4, 4));
    EXPECT_FALSE(built.any_solid_in_row(2, 1, 5));

    solid[1] = 0;  // a hole in the top wall
    EXPECT_THROW(Map::from_cells(map.cols(), map.rows(), solid, dust, map.start()), MapError);
    // Closes the hole again, so that the next error comes from a start placed on a wall cell.
    solid[1] = 1;
    EXPECT_THROW(Map::from_cells(map.cols(), map.rows(), solid, dust, Cell{4, 1}), MapError);
    // The arrays still hold 28 cells where 7 x 3 needs 21.
    EXPECT_THROW(Map::from_cells(map.cols(), map.rows() - 1, solid, dust, map.start()), MapError);
}

TEST(ShippedMaps, AllLoadAndFitTheRobot) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(LUMO_SIM_MAPS_DIR)) {
        if (entry.path().extension() != ".txt") continue;
        SCOPED_TRACE(entry.path().string());
        // Building the World is what checks that the robot fits at its start; loading alone does
        // not.
        EXPECT_NO_THROW(World(Map::load(entry.path()), {}));
        ++count;
    }
    // Without this the test would pass on an empty folder.
    EXPECT_GE(count, 3);
}

TEST(DefaultMap, IsTheShippedLivingRoomFileAsItStandsNow) {
    std::ifstream file(std::filesystem::path(LUMO_SIM_MAPS_DIR) / "living_room.txt",
                       std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    // A file that could not be opened reads as empty, and comparing with that would say nothing
    // about the map.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(default_map_text(), text);
    EXPECT_EQ(shipped_map_text(kDefaultMapName), text);
    // An unknown name gives empty text and no exception.
    EXPECT_EQ(shipped_map_text("no_such_room"), "");
}

TEST(DefaultMap, IsTheLivingRoomWithDustAndADeadEnd) {
    const Map map = Map::parse(default_map_text());
    EXPECT_NEAR(map.width_cm(), 600.0, 50.0);
    EXPECT_NEAR(map.height_cm(), 450.0, 50.0);

    int dusty = 0;
    for (int r = 0; r < map.rows(); ++r) {
        for (int c = 0; c < map.cols(); ++c) dusty += map.dust(c, r) > 0 ? 1 : 0;
    }
    EXPECT_GT(dusty, 100);

    // Somewhere the robot fits with the front and both sides reading blocked: a dead end.
    World world(Map::parse(default_map_text()), {});
    bool dead_end = false;
    for (int r = 0; r < map.rows() && !dead_end; ++r) {
        for (int c = 0; c < map.cols() && !dead_end; ++c) {
            // The readings depend on which way the robot faces, so each cell is tried in four
            // directions.
            for (const double heading : std::array{0.0, 90.0, 180.0, 270.0}) {
                const Pose pose{(c + 0.5) * Map::kCellCm, (r + 0.5) * Map::kCellCm,
                                radians(heading)};
                // place_robot returns false where the body does not fit; the readings would then
                // not belong to this pose.
                if (!world.place_robot(pose)) continue;
                const Readings& seen = world.readings();
                // All three must be near at once: a corridor is open in front and a corner is open
                // on one side.
                if (seen.front <= 20 && seen.left <= 60 && seen.right <= 60) dead_end = true;
            }
        }
    }
    EXPECT_TRUE(dead_end);
}

}  // namespace
}  // namespace lumo_sim
