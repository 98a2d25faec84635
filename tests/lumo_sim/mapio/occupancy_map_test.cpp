/*
 * Checks how occupancy maps are read into LUMO cells and written back out, by putting small drawn
 * pictures on disk as real files and comparing the resulting cells as text. The import tests write
 * an image first and then call the fixture's import, which writes map.yaml beside it and passes it
 * to read_occupancy_map. Bad files are listed in a table and matched on the message of the
 * MapError they cause. The export tests go the other way, from a built-in map through
 * write_occupancy_map and back in. The last test loads a ready-made example from
 * LUMO_EXAMPLES_DIR.
 */
#include "mapio/occupancy_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/map_source.h"
#include "catalog/shipped_maps.h"
#include "map_files.h"
#include "results/summary.h"
#include "world/collision.h"
#include "world/reach.h"
#include "world/robot.h"
#include "world/rooms.h"

namespace lumo_sim::mapio {
namespace {

using test::MapFilesTest;
using test::Picture;
using test::YamlFields;

// The map's cells as rows of '#' and '.'.
std::vector<std::string> cells_of(const Map& map) {
    // Rows run from the top and are indexed [r][c], like the drawn pictures, so the two compare
    // directly. Dust and start are left out: maps with equal text can still differ in those.
    std::vector<std::string> rows;
    for (int r = 0; r < map.rows(); ++r) {
        std::string row;
        for (int c = 0; c < map.cols(); ++c) row += map.solid(c, r) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// A room of 20 x 16 pixels with a wall round it, a pillar and an unknown patch.
const std::vector<std::string> kRoom = {
    "####################",  //
    "#..................#",  //
    "#..##..............#",  //
    "#..##..............#",  //
    "#..................#",  //
    "#..................#",  //
    "#..................#",  //
    "#..................#",  //
    "#..................#",  //
    "#..................#",  //
    "#..................#",  //
    "#..................#",  //
    "#.............??...#",  //
    "#..................#",  //
    "#..................#",  //
    "####################",  //
};
// The same as LUMO cells at 5 cm a pixel: the unknown patch is solid too.
const std::vector<std::string> kRoomCells = {
    "####################",  //
    "#..................#",  //
    "#..##..............#",  //
    "#..##..............#",  //
    "#..................#",  //
    "#..................#",  //
    "#..................#",  //
    "#..................#",  //
    "#..................#",  //
    "#..................#",  //
    "#..................#",  //
    "#..................#",  //
    "#.............##...#",  //
    "#..................#",  //
    "#..................#",  //
    "####################",  //
};

// Lets a test set only the YAML fields it is about. The image must be on disk before import is
// called, because the map is read at once. The default fields name map.pgm at 0.05 m a pixel,
// which makes one pixel one cell and lets a drawing double as the expected result.
class OccupancyImport : public MapFilesTest {
  protected:
    // Writes the YAML beside its image and reads it.
    ImportedMap import(const YamlFields& fields, const ImportOptions& options = {}) {
        // Each call overwrites map.yaml, so one test can try several sets of fields on the same
        // image.
        test::write_yaml(path("map.yaml"), fields);
        return read_occupancy_map(path("map.yaml"), options);
    }
};

// One picture in six encodings must end in the same cells, so a slip in byte order, sample scaling
// or the alpha channel shows up as a different floor.
TEST_F(OccupancyImport, EveryImageFormatGivesTheSameFloor) {
    const Picture grey = test::saver_picture(kRoom);
    Picture wide = grey;  // 16 bits: free 65000, unknown 52000, occupied 0
    wide.maxval = 65535;
    // Occupancy is 1 - value / maxval. 65000 / 65535 gives about 0.008, below the free threshold
    // of 0.196, while 52000 / 65535 gives about 0.207 and stays unknown. The values thus fall on
    // the same sides as 254 and 205 do at 8 bits.
    for (int& v : wide.grey) v = v == 254 ? 65000 : v == 205 ? 52000 : 0;
    Picture with_alpha = grey;
    // Opaque everywhere, so the alpha channel must change nothing.
    with_alpha.alpha.assign(grey.grey.size(), 255);

    struct Format {
        const char* file;
        std::function<void(const std::filesystem::path&)> write;
    };
    // The writers capture the pictures by reference, so the list must not outlive them.
    const std::vector<Format> formats = {
        {"room.pgm", [&](const auto& f) { test::write_pgm(f, grey); }},
        {"plain.pgm", [&](const auto& f) { test::write_pgm(f, grey, true); }},
        {"wide.pgm", [&](const auto& f) { test::write_pgm(f, wide); }},
        {"wide_plain.pgm", [&](const auto& f) { test::write_pgm(f, wide, true); }},
        {"room.png", [&](const auto& f) { test::write_png(f, grey); }},
        {"room_alpha.png", [&](const auto& f) { test::write_png(f, with_alpha); }},
    };
    for (const Format& format : formats) {
        format.write(path(format.file));
        YamlFields fields;
        fields.image = format.file;
        const ImportedMap imported = import(fields);
        EXPECT_EQ(cells_of(imported.map), kRoomCells) << format.file;
        // The drawn wall already closes the map. A ring added here would shift every cell by one.
        EXPECT_EQ(imported.frame.border_cells, 0) << format.file;
    }
}

TEST_F(OccupancyImport, ColourImagesAreAveragedToGrey) {
    // P6: each pixel's three channels averaged, as map_server does.
    std::string ppm = "P6\n20 16\n255\n";
    // The picture must stay 20 x 16, the size written in the header above.
    const Picture grey = test::saver_picture(kRoom);
    for (const int v : grey.grey) {
        // Free pixels are tinted but average to near white; the others average as grey.
        const int r = v == 254 ? 255 : v;
        // (255 + 252 + 255) / 3 is 254, the grey of a free pixel in the other tests.
        const int g = v == 254 ? 252 : v;
        const int b = v == 254 ? 255 : v;
        ppm += static_cast<char>(r);
        ppm += static_cast<char>(g);
        ppm += static_cast<char>(b);
    }
    test::write_bytes(path("room.ppm"), ppm);
    YamlFields fields;
    fields.image = "room.ppm";
    EXPECT_EQ(cells_of(import(fields).map), kRoomCells);
}

TEST_F(OccupancyImport, NegateTakesDarkAsFree) {
    Picture inverted = test::saver_picture(kRoom);
    // Free becomes 1, the walls 255 and the patch 50. With negate on, occupancy is value / 255, so
    // the floor gets 0.004 and the patch 0.19608, the same numbers as the upright picture gives
    // without it.
    for (int& v : inverted.grey) v = 255 - v;
    test::write_pgm(path("map.pgm"), inverted);
    for (const char* negate : {"1", "true"}) {
        YamlFields fields;
        fields.negate = negate;
        EXPECT_EQ(cells_of(import(fields).map), kRoomCells) << negate;
    }
    YamlFields plain;
    plain.negate = "false";  // the dark room is then solid everywhere
    // What reads as free now is the value 255 of the walls and the pillar, strips of 5 cm and a
    // block of 10 cm, where a robot of 17 cm radius has no room.
    EXPECT_THROW(import(plain), MapError);
}

TEST_F(OccupancyImport, FreeThresholdDecidesWhichGreysAreFloor) {
    // The unknown patch is map_saver's 205: occ 0.196, free only below a higher free_thresh.
    test::write_pgm(path("map.pgm"), test::saver_picture(kRoom));
    YamlFields loose;
    // 1 - 205 / 255 is 0.19608, just above the default 0.196 and below 0.25, so this field alone
    // turns the patch from solid to floor.
    loose.free_thresh = "0.25";
    const std::vector<std::string> cells = cells_of(import(loose).map);
    // Row 12 is the one that holds the patch.
    EXPECT_EQ(cells[12], "#..................#");
    YamlFields strict;
    strict.free_thresh = "0.001";  // even map_saver's free 254 (occ 0.0039) is not below
    EXPECT_THROW(import(strict), MapError);
}

// The same file is read in each mode. Trinary and scale take a transparent pixel as unknown, while
// raw skips the thresholding of greys and takes the sample itself as a percentage.
TEST_F(OccupancyImport, ModesDifferOnTransparencyAndRawValues) {
    // Grey+alpha: white everywhere inside, the patch transparent.
    Picture p = test::saver_picture(kRoom);
    p.alpha.assign(p.grey.size(), 255);
    for (std::size_t i = 0; i < p.grey.size(); ++i) {
        if (p.grey[i] == 205) {
            // White would be free by its grey value, so only the alpha of 0 can make the patch
            // solid.
            p.grey[i] = 255;
            p.alpha[i] = 0;
        }
    }
    test::write_png(path("map.png"), p);
    // The empty text leaves the key out of the YAML, so a missing mode must give the same floor as
    // the two named ones.
    for (const char* mode : {"", "trinary", "scale"}) {
        YamlFields fields;
        fields.image = "map.png";
        fields.mode = mode;
        EXPECT_EQ(cells_of(import(fields).map), kRoomCells) << "mode " << mode;
    }
    YamlFields raw;
    raw.image = "map.png";
    raw.mode = "raw";  // 254 and 255 are no occupancy: only the walls' 0 % is free, too thin
    EXPECT_THROW(import(raw), MapError);

    // Raw: the values are occupancy in percent.
    test::write_pgm(path("raw.pgm"), test::picture(kRoom, {{'.', 0}, {'#', 100}, {'?', 255}}));
    // The mode is still raw from above. 0 is free and 100 occupied, while 255 lies outside 0 to
    // 100, so the patch is unknown and comes out solid.
    raw.image = "raw.pgm";
    EXPECT_EQ(cells_of(import(raw).map), kRoomCells);
}

// A cell may be floor only if every pixel it covers is free; otherwise a thin obstacle could
// vanish when pixels are merged.
TEST_F(OccupancyImport, FinerAndCoarserPixelsAreResampledConservatively) {
    // 2.5 cm: 2 x 2 pixels a cell; one unknown pixel makes its whole cell solid.
    std::vector<std::string> fine;
    for (const std::string& row : kRoom) {
        std::string doubled;
        // The patch is drawn as floor here, so the pixel set below is the only unknown one in the
        // picture. That is why row 12 of the expected cells is reset to floor.
        for (const char c : row) doubled += std::string(2, c == '?' ? '.' : c);
        fine.push_back(doubled);
        fine.push_back(doubled);
    }
    // Column 21 and row 15 halve to 10 and 7. It is the lower right pixel of its cell, so a reader
    // that sampled just the first pixel would miss it.
    fine[15][21] = '?';  // one pixel of the cell (10, 7)
    test::write_pgm(path("fine.pgm"), test::saver_picture(fine));
    YamlFields fields;
    fields.image = "fine.pgm";
    fields.resolution = "0.025";
    std::vector<std::string> expected = kRoomCells;
    expected[7][10] = '#';
    expected[12] = "#..................#";
    EXPECT_EQ(cells_of(import(fields).map), expected);

    // 10 cm: each pixel covers 2 x 2 cells.
    const std::vector<std::string> coarse = {"############", "#..........#", "#..........#",
                                             "#....#.....#", "#..........#", "#..........#",
                                             "#..........#", "############"};
    test::write_pgm(path("coarse.pgm"), test::saver_picture(coarse));
    fields.image = "coarse.pgm";
    fields.resolution = "0.1";
    std::vector<std::string> doubled;
    for (const std::string& row : coarse) {
        std::string wide;
        // Every character is repeated across and every row down, so the 12 x 8 picture becomes 24
        // x 16 cells.
        for (const char c : row) wide += std::string(2, c);
        doubled.push_back(wide);
        doubled.push_back(wide);
    }
    EXPECT_EQ(cells_of(import(fields).map), doubled);
}

TEST_F(OccupancyImport, AnOpenEdgeGetsASolidRingAndTheFrameSaysWhere) {
    // All free: the ring closes it.
    const std::vector<std::string> open(36, std::string(40, '.'));
    test::write_pgm(path("map.pgm"), test::saver_picture(open));
    YamlFields fields;
    fields.resolution = "0.025";
    fields.origin = "[-1.5, 2.0, 0.3]";
    const ImportedMap imported = import(fields);
    // 40 pixels of 2.5 cm are 100 cm or 20 cells, and 36 are 90 cm or 18 cells. The ring adds one
    // cell on each side.
    EXPECT_EQ(imported.map.cols(), 20 + 2);
    EXPECT_EQ(imported.map.rows(), 18 + 2);
    for (int c = 0; c < imported.map.cols(); ++c) {
        EXPECT_TRUE(imported.map.solid(c, 0));
        EXPECT_TRUE(imported.map.solid(c, imported.map.rows() - 1));
    }
    // The ring lies outside the image and is not painted over its edge, so the first image cell
    // stays floor.
    EXPECT_FALSE(imported.map.solid(1, 1));

    const MapFrame& frame = imported.frame;
    EXPECT_EQ(frame.border_cells, 1);
    EXPECT_EQ(frame.image_cols, 40);
    EXPECT_EQ(frame.image_rows, 36);
    // The yaw is passed on as read. The corner positions checked below are not rotated by it.
    EXPECT_DOUBLE_EQ(frame.origin_yaw_rad, 0.3);
    // The centre of the image's bottom-left pixel: map_server puts it at origin + half a pixel;
    // in LUMO it is the ring's 5 cm in, and 35.5 pixels down from the image's top.
    const double x_cm = 5.0 + 0.5 * 2.5;
    // Image rows count down from the top while the map's y grows upwards, so the bottom row's
    // centre is 36 - 0.5 pixels down: 5 + 88.75 = 93.75 cm. This is also why y is subtracted below
    // and x added.
    const double y_cm = 5.0 + 35.5 * 2.5;
    EXPECT_NEAR(frame.top_left_x_m() + x_cm / 100.0, -1.5 + 0.0125, 1e-12);
    EXPECT_NEAR(frame.top_left_y_m() - y_cm / 100.0, 2.0 + 0.0125, 1e-12);

    // The JSON states the corner of the ring, not of the image: x is -1.5 - 0.05 = -1.55, and y is
    // 2.0 + 36 x 0.025 + 0.05 = 2.95.
    const nlohmann::ordered_json json = to_json(frame);
    EXPECT_EQ(json["image"], "map.pgm");
    EXPECT_EQ(json["image_px"], nlohmann::ordered_json::parse("[40, 36]"));
    EXPECT_EQ(json["border_cells"], 1);
    EXPECT_NEAR(json["top_left_m"][0].get<double>(), -1.55, 1e-12);
    EXPECT_NEAR(json["top_left_m"][1].get<double>(), 2.0 + 0.9 + 0.05, 1e-12);
}

TEST_F(OccupancyImport, StartsInTheLargestAreaTheRobotCanDriveIn) {
    // A small room on the left, a larger one on the right, apart.
    std::vector<std::string> rows(14, std::string(34, '.'));
    for (int r = 0; r < 14; ++r) {
        for (int c = 0; c < 34; ++c) {
            // Columns 10 and 11 part a room 9 columns wide from one 21 columns wide, both 12 rows
            // high. With no door between them, a start in the wrong room could never reach the
            // larger one.
            if (r == 0 || r == 13 || c == 0 || c == 33 || c == 10 || c == 11)
                rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = '#';
        }
    }
    test::write_pgm(path("map.pgm"), test::saver_picture(rows));
    const ImportedMap first = import({});
    const Cell start = first.map.start();
    EXPECT_GT(start.col, 11);
    // The robot's whole disk has to fit at the start, not just its centre cell.
    EXPECT_FALSE(disk_hits_solid(first.map, first.map.start_pose().position(), robot::kRadiusCm));
    // Near the larger room's middle (columns 12-32, rows 1-12).
    EXPECT_NEAR(start.col, 22, 1);
    EXPECT_NEAR(start.row, 6.5, 1);
    // A second read of the same files must choose the same start, so the choice may not depend on
    // chance.
    EXPECT_EQ(import({}).map.start(), start);
    // A random start is drawn from the area reachable from it.
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        // The left edge of column 12 is where the larger room begins, so no seed may place the
        // robot in the small one.
        EXPECT_GT(random_start(first.map, seed).x_cm, 12 * Map::kCellCm);
    }
}

TEST_F(OccupancyImport, DustIsSeededFromTheMapItself) {
    test::write_pgm(path("map.pgm"), test::walled(60, 40));
    const ImportedMap a = import({});
    // Two separate reads of the same files, compared cell by cell below: the seed must come from
    // the map and not from the clock or a shared generator.
    const ImportedMap b = import({});
    int dusty = 0;
    int level_one = 0;
    for (int r = 0; r < a.map.rows(); ++r) {
        for (int c = 0; c < a.map.cols(); ++c) {
            EXPECT_EQ(a.map.dust(c, r), b.map.dust(c, r));
            dusty += a.map.dust(c, r) > 0 ? 1 : 0;
            level_one += a.map.dust(c, r) == 1 ? 1 : 0;
        }
    }
    // The wall takes one pixel on each side of 60 x 40, which leaves 2204 floor cells.
    const int floor = 58 * 38;
    EXPECT_EQ(dusty, static_cast<int>(std::lround(kDefaultDustDensity * floor)));
    EXPECT_GT(level_one, 0);
    EXPECT_LT(level_one, dusty / 2);  // most of it in patches of heavier dust

    // Only the density differs from the reads above. 0 must leave the floor bare and 1 must put
    // dust on all of it.
    const ImportedMap none = import({}, {.dust_density = 0.0});
    const ImportedMap all = import({}, {.dust_density = 1.0});
    int none_dusty = 0;
    int all_dusty = 0;
    for (int r = 0; r < a.map.rows(); ++r) {
        for (int c = 0; c < a.map.cols(); ++c) {
            none_dusty += none.map.dust(c, r) > 0 ? 1 : 0;
            all_dusty += all.map.dust(c, r) > 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(none_dusty, 0);
    EXPECT_EQ(all_dusty, floor);
}

TEST_F(OccupancyImport, LoadMapReadsYamlAndYmlByTheirEnding) {
    test::write_pgm(path("map.pgm"), test::saver_picture(kRoom));
    test::write_yaml(path("house.yml"), {});
    // The argument is a path here and a built-in name at the end of the test. The map's name is
    // the file name without its ending, and the source keeps the path as given.
    const LoadedMap loaded = load_map(path("house.yml").string(), {.dust_density = 0.0});
    EXPECT_EQ(loaded.name, "house");
    EXPECT_EQ(loaded.source, path("house.yml").string());
    // An assertion and not an expectation, because the frame is dereferenced next.
    ASSERT_TRUE(loaded.frame.has_value());
    EXPECT_EQ(loaded.frame->image, "map.pgm");
    EXPECT_EQ(cells_of(loaded.map), kRoomCells);
    // A built-in map has no image behind it and so no frame.
    EXPECT_EQ(load_map("bedroom").frame, std::nullopt);
}

// The key is absent, not null, when no frame is set, so a reader of the summary can test for its
// presence.
TEST(OccupancySummary, TheSummaryStatesTheFrameOnlyForAnOccupancyMap) {
    Summary summary;
    EXPECT_FALSE(to_json(summary).contains("map_frame"));
    MapFrame frame;
    frame.image = "house.pgm";
    frame.image_cols = 400;
    frame.image_rows = 300;
    frame.resolution_m = 0.05;
    frame.origin_x_m = -10.0;
    frame.origin_y_m = -5.0;
    frame.border_cells = 1;
    summary.map_frame = frame;
    const nlohmann::ordered_json json = to_json(summary);
    ASSERT_TRUE(json.contains("map_frame"));
    EXPECT_EQ(json["map_frame"]["origin"], nlohmann::ordered_json::parse("[-10.0, -5.0, 0.0]"));
    // 300 rows of 0.05 m are 15 m above the origin, and the ring adds its 0.05 m.
    EXPECT_NEAR(json["map_frame"]["top_left_m"][1].get<double>(), -5.0 + 15.0 + 0.05, 1e-12);
}

// A bad file is refused with one line naming the file and the fault.
struct BadCase {
    const char* fault;  // what the message must say
    YamlFields yaml;
    // Receives the folder as an argument, since the table is built before the folder of each case
    // exists.
    std::function<void(const std::filesystem::path& dir)> write;  // the image and anything else
};

// A good image for the cases whose fault is in the YAML, so that the image cannot be what gets
// refused.
void room_pgm(const std::filesystem::path& dir) {
    test::write_pgm(dir / "map.pgm", test::saver_picture(kRoom));
}

// The default fields with a single one replaced, picked by pointer to member. An empty value
// removes the key, because write_yaml skips empty texts; that is how the "is missing" cases are
// made.
YamlFields with(std::string YamlFields::*field, std::string value) {
    YamlFields fields;
    fields.*field = std::move(value);
    return fields;
}

// Adds nothing to the fixture but a suite name of its own for the refusals. Its tests call
// read_occupancy_map directly, as they need control over the folder or the YAML text.
class OccupancyRefusal : public OccupancyImport {};

TEST_F(OccupancyRefusal, EveryBadFileIsOneLineNamingItAndTheFault) {
    const auto bytes = [](std::string name, std::string content) {
        // Captures by copy, because the parameters are gone by the time the table is run. Contents
        // with zero bytes are given with an explicit length, as a bare literal would end at the
        // first zero.
        return [name, content](const std::filesystem::path& dir) {
            test::write_bytes(dir / name, content);
        };
    };
    // The size cases hold a header and no pixels, yet must be refused for their size, so the
    // limits have to be checked before pixel data is read. 5000 x 5000 is 25 million pixels, 3000
    // pixels of 5 cm are 3000 cells, and 101 pixels of 1 m are 2020 cells. The 20 x 20 image with
    // 30 bytes, where 400 are needed, is the plain truncated file.
    const std::vector<BadCase> cases = {
        {"none.pgm: cannot open: No such file", with(&YamlFields::image, "none.pgm"), room_pgm},
        {"JPEG images are not read", with(&YamlFields::image, "map.jpg"),
         bytes("map.jpg", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11))},
        {"not a PGM, PBM, PPM, PAM or PNG image", {}, bytes("map.pgm", "hello, map\n")},
        {"image ", {}, bytes("map.pgm", "P5\n20 20\n255\n" + std::string(30, '\xfe'))},
        {"image ", {}, bytes("map.pgm", "P5\n20 20\n0\n")},
        {"image ", {}, bytes("map.pgm", "P2\n2 2\n255\n0 1 2\n")},
        {"PNG: ", with(&YamlFields::image, "map.png"),
         bytes("map.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0", 18))},
        {"is too large (at most 8192 a side and 16 Mpixel)",
         {},
         bytes("map.pgm", "P5\n9000 10\n255\n")},
        {"is too large (at most 8192 a side and 16 Mpixel)",
         {},
         bytes("map.pgm", "P5\n5000 5000\n255\n")},
        {"make 3000 x 10 cells of 5 cm, more than 2000 a side",
         {},
         bytes("map.pgm", "P5\n3000 10\n255\n")},
        {"cells of 5 cm, more than 2000 a side", with(&YamlFields::resolution, "1"),
         bytes("map.pgm", "P5\n101 10\n255\n")},
        {"resolution is missing", with(&YamlFields::resolution, ""), room_pgm},
        {"resolution is not a number: \"fine\"", with(&YamlFields::resolution, "fine"), room_pgm},
        {"resolution is not a number", with(&YamlFields::resolution, ".nan"), room_pgm},
        {"resolution must be above 0 (metres per pixel), not 0", with(&YamlFields::resolution, "0"),
         room_pgm},
        {"resolution must be above 0 (metres per pixel), not -0.05",
         with(&YamlFields::resolution, "-0.05"), room_pgm},
        {"image is missing", with(&YamlFields::image, ""), room_pgm},
        {"origin must be [x, y, yaw]", with(&YamlFields::origin, "[1.0, 2.0]"), room_pgm},
        {"origin's yaw is not a number", with(&YamlFields::origin, "[1.0, 2.0, east]"), room_pgm},
        {"negate must be 0, 1, true or false, not \"2\"", with(&YamlFields::negate, "2"), room_pgm},
        {"negate is missing", with(&YamlFields::negate, ""), room_pgm},
        {"occupied_thresh is missing", with(&YamlFields::occupied_thresh, ""), room_pgm},
        {"free_thresh is not a number", with(&YamlFields::free_thresh, "low"), room_pgm},
        {"occupied_thresh must be from 0 to 1, not 1.5", with(&YamlFields::occupied_thresh, "1.5"),
         room_pgm},
        {"free_thresh (0.7) must be below occupied_thresh (0.65)",
         with(&YamlFields::free_thresh, "0.7"), room_pgm},
        {"free_thresh (0.65) must be below occupied_thresh (0.65)",
         with(&YamlFields::free_thresh, "0.65"), room_pgm},
        {"mode must be trinary, scale or raw, not \"fuzzy\"", with(&YamlFields::mode, "fuzzy"),
         room_pgm},
        {"malformed YAML at line ", with(&YamlFields::image, "[unclosed"), room_pgm},
        {"the map has no free floor",
         {},
         [](const std::filesystem::path& dir) {
             test::write_pgm(dir / "map.pgm", test::saver_picture({"####", "####", "####"}));
         }},
        {"the robot (17 cm radius) fits nowhere on this map",
         {},
         [](const std::filesystem::path& dir) {
             // Inside the wall 6 x 6 cells remain, 30 cm across, while the robot is 34 cm wide.
             // There is floor, so this must not be reported as a map without any.
             test::write_pgm(dir / "map.pgm", test::walled(8, 8));
         }},
    };
    for (const BadCase& c : cases) {
        // A map.pgm left over from an earlier case could otherwise hide the fault of a later one.
        const test::TempFolder folder("lumo_mapio");  // each case's files alone
        const std::filesystem::path yaml = folder / "map.yaml";
        c.write(folder.path());
        test::write_yaml(yaml, c.yaml);
        try {
            read_occupancy_map(yaml);
            // Reached only when the read did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << "accepted: " << c.fault;
        } catch (const MapError& e) {
            const std::string what = e.what();
            // The message starts with the YAML's path even when the fault lies in the image, since
            // that is the file the caller named.
            EXPECT_THAT(what, ::testing::StartsWith(yaml.string() + ": ")) << c.fault;
            EXPECT_THAT(what, ::testing::HasSubstr(c.fault));
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

TEST_F(OccupancyRefusal, NonMappingsOversizedAndMissingYamlAreRefused) {
    // A good map.pgm is in place, so the refusals below can come only from the YAML file.
    room_pgm(dir_.path());
    const auto refused = [&](const std::string& name, const std::string& fault) {
        try {
            read_occupancy_map(path(name));
            ADD_FAILURE() << "accepted " << name;
        } catch (const MapError& e) {
            EXPECT_THAT(e.what(), ::testing::StartsWith(path(name).string() + ": "));
            EXPECT_THAT(e.what(), ::testing::HasSubstr(fault));
        }
    };
    test::write_bytes(path("list.yaml"), "- image\n- map.pgm\n");
    refused("list.yaml", "not a map description");
    // 70000 characters exceed the limit of 64 x 1024 = 65536 bytes. The padding is a YAML comment,
    // so the size is reached without adding any key.
    test::write_bytes(path("big.yaml"), "image: map.pgm\n# " + std::string(70000, 'x') + "\n");
    refused("big.yaml", "map description is larger than 64 KiB");
    // This file is never written.
    refused("gone.yaml", "cannot read map");
}

// Every built-in map written out and read back: the same cells, and writing that again gives
// the same image, so that round trips never grow the map.
TEST_F(OccupancyImport, ExportedMapsReadBackToTheSameFloor) {
    for (const std::string& name : shipped_map_names()) {
        const LoadedMap original = load_map(name);
        // The test does not create the folder "out" itself, so the export has to.
        const ExportedFiles files = write_occupancy_map(original.map, dir_ / "out", name);
        EXPECT_EQ(files.yaml, dir_ / "out" / (name + ".yaml"));
        EXPECT_EQ(files.image, dir_ / "out" / (name + ".pgm"));

        // Read with default options. Only the cells are compared, because the image carries
        // neither dust nor start.
        const ImportedMap back = read_occupancy_map(files.yaml);
        EXPECT_EQ(cells_of(back.map), cells_of(original.map)) << name;
        // The exported border is solid already. If reading added a ring, each round trip would
        // grow the map by two rows and two columns.
        EXPECT_EQ(back.frame.border_cells, 0) << name;
        EXPECT_EQ(back.frame.resolution_m, 0.05);

        std::ifstream pgm(files.image, std::ios::binary);
        std::string magic;
        int cols = 0;
        int rows = 0;
        int maxval = 0;
        pgm >> magic >> cols >> rows >> maxval;
        // Extraction stops at the single whitespace byte that ends the header. Left in place, it
        // would count as a pixel and shift all the others.
        pgm.get();
        EXPECT_EQ(magic, "P5");
        EXPECT_EQ(cols, original.map.cols());
        EXPECT_EQ(rows, original.map.rows());
        EXPECT_EQ(maxval, 255);
        std::string pixels((std::istreambuf_iterator<char>(pgm)), {});
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(cols * rows));
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // Plain char may be signed, in which case 254 would compare as -2.
            const auto v = static_cast<unsigned char>(pixels[i]);
            EXPECT_TRUE(v == 254 || v == 0) << name << " pixel " << i;
        }

        // Written from the map that was read back, not from the original, into a second folder
        // under the same name. Equal bytes then show that the trip has settled after one round.
        const ExportedFiles again = write_occupancy_map(back.map, dir_ / "again", name);
        std::ifstream a(files.image, std::ios::binary);
        std::ifstream b(again.image, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(a)), {}),
                  std::string((std::istreambuf_iterator<char>(b)), {}))
            << name;
    }
}

TEST_F(OccupancyImport, TheExportedYamlIsAMapServerDescription) {
    const ExportedFiles files =
        write_occupancy_map(load_map("empty_room").map, dir_.path(), "empty");
    std::ifstream in(files.yaml);
    std::stringstream text;
    text << in.rdbuf();
    // The lines are matched with their line ends, so the number format is fixed too: the origin is
    // written as 0 and not as 0.0.
    for (const char* line : {"image: empty.pgm\n", "resolution: 0.05\n", "origin: [0, 0, 0]\n",
                             "negate: 0\n", "occupied_thresh: 0.65\n", "free_thresh: 0.196\n"}) {
        EXPECT_THAT(text.str(), ::testing::HasSubstr(line));
    }
}

TEST_F(OccupancyImport, AFolderThatCannotBeWrittenIsAnExportError) {
    // A regular file stands where a parent folder is needed, so the export fails whatever rights
    // the user running the test has.
    test::write_bytes(path("file"), "not a folder");
    EXPECT_THROW(write_occupancy_map(load_map("empty_room").map, path("file") / "out", "empty"),
                 ExportError);
}

}  // namespace
// The shipped example is a SLAM-style scan: one-pixel walls, specks and gaps, unknown all round.
// Its noise must not cut the flat up: the robot reaches nearly all its floor, through doorways
// that still part its rooms.
TEST(OccupancyExample, TheNoisyScanIsAFlatTheRobotCanCleanRoomByRoom) {
    const LoadedMap house = load_map(std::string(LUMO_EXAMPLES_DIR) + "/house.yaml");
    // Stops the test here if there is no frame, as the next line dereferences it.
    ASSERT_TRUE(house.frame);
    EXPECT_EQ(house.frame->resolution_m, 0.025);
    const std::vector<std::uint8_t> reach =
        reachable_floor(house.map, house.map.start_pose().position());
    const auto reached = std::count(reach.begin(), reach.end(), std::uint8_t{1});
    // Multiplies before dividing, since 8 / 10 alone would be 0 in integers.
    EXPECT_GT(reached, house.map.floor_cells() * 8 / 10);
    // 20000 cells of 5 x 5 cm are 50 m², a lower bound that leaves room below the area named in
    // the message.
    EXPECT_GT(house.map.floor_cells(), 20000) << "about 75 m² of floor";
    const RoomLabels rooms = room_labels(house.map);
    EXPECT_TRUE(rooms.derived);
    EXPECT_GE(rooms.count, 3);
}

}  // namespace lumo_sim::mapio
