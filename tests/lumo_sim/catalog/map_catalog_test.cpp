/*
 * Checks the catalog of built-in maps against the text files in LUMO_SIM_MAPS_DIR, then its lookup
 * and replacement rules, and last how a map's description is taken from its text. The catalog's
 * copy and the file are loaded separately and compared, so a map that changed on one side alone
 * shows up here.
 */
#include "catalog/map_catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/maps.h"
#include "world/world.h"

namespace lumo_sim {
namespace {

using ::testing::ElementsAre;

// Binary mode keeps line ends as they are in the file, so map_description sees the same bytes on
// any platform.
std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(MapCatalog, HoldsEveryShippedMapAsItsFileHasIt) {
    const MapCatalog catalog = MapCatalog::shipped();
    // ElementsAre checks order as well as content, so entries() must give the shipped maps in this
    // order.
    std::vector<std::string> names;
    for (const MapCatalog::Entry& e : catalog.entries()) names.push_back(e.name);
    EXPECT_THAT(names, ElementsAre("bedroom", "empty_room", "l_hall", "living_room"));

    for (const MapCatalog::Entry& e : catalog.entries()) {
        SCOPED_TRACE(e.name);
        const std::filesystem::path file =
            std::filesystem::path(LUMO_SIM_MAPS_DIR) / (e.name + ".txt");
        const Map on_disk = Map::load(file);
        EXPECT_EQ(e.map.cols(), on_disk.cols());
        EXPECT_EQ(e.map.rows(), on_disk.rows());
        EXPECT_EQ(e.map.floor_cells(), on_disk.floor_cells());
        EXPECT_EQ(e.map.start(), on_disk.start());
        EXPECT_EQ(e.description, map_description(read_file(file)));
        EXPECT_FALSE(e.description.empty());
        EXPECT_NO_THROW(World(e.map, {})) << "the robot fits at the start";
    }
}

TEST(MapCatalog, FindsByExactNameAndAnAddedMapReplacesItsNamesake) {
    MapCatalog catalog = MapCatalog::shipped();
    EXPECT_EQ(catalog.find("Bedroom"), nullptr);
    EXPECT_EQ(catalog.find("bedroom.txt"), nullptr);
    // An assertion, since the lookups of bedroom below dereference the result.
    ASSERT_NE(catalog.find("bedroom"), nullptr);

    // Four shipped maps plus two added make five entries, not six, because this one takes the
    // place of the shipped bedroom. Its 12 columns and new description show that both map and text
    // were replaced.
    catalog.add("bedroom", "mine", test::box_map(12, 10, {5, 5}));
    catalog.add("attic", "", test::box_map(20, 10, {5, 5}));
    EXPECT_EQ(catalog.entries().size(), 5u);
    EXPECT_EQ(catalog.find("bedroom")->map.cols(), 12);
    EXPECT_EQ(catalog.find("bedroom")->description, "mine");
    EXPECT_EQ(catalog.find("attic")->map.cols(), 20);
}

struct DescriptionCase {
    const char* name;
    const char* text;
    const char* expected;
};

class MapDescriptions : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(MapDescriptions, AreTheFirstCommentLine) {
    EXPECT_EQ(map_description(GetParam().text), GetParam().expected);
}

// A description ends before a carriage return and may follow blank lines, but a comment after the
// first grid row does not count. The lambda names each case after its row, so names must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, MapDescriptions,
    ::testing::Values(DescriptionCase{"first_of_two", "; Attic\n; low roof\n###\n", "Attic"},
                      DescriptionCase{"no_space", ";Attic\r\n###\r\n", "Attic"},
                      DescriptionCase{"after_blank_lines", "\n\n; Attic\n", "Attic"},
                      DescriptionCase{"none", "###\n#R#\n###\n", ""},
                      DescriptionCase{"after_the_grid_does_not_count", "###\n; Attic\n", ""},
                      DescriptionCase{"empty_comment", ";\n###\n", ""},
                      DescriptionCase{"empty_text", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace lumo_sim
