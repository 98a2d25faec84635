/*
 * Tests seed_dust on a drawn floor plan. The number of dusty cells must match the requested
 * density exactly, levels stay within 0 to 9 and solid cells stay bare. A second test repeats a
 * call with equal input, then changes one cell and expects different dust.
 */
#include "mapio/dust.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace lumo_sim::mapio {
namespace {

// A floor of cols x rows with a solid border and a solid block in the middle.
std::vector<std::uint8_t> floor_plan(int cols, int rows) {
    std::vector<std::uint8_t> solid;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const bool border = r == 0 || c == 0 || r == rows - 1 || c == cols - 1;
            const bool block = c > cols / 3 && c < cols / 2 && r > rows / 3 && r < rows / 2;
            solid.push_back(border || block ? 1 : 0);
        }
    }
    return solid;
}

TEST(Dust, CoversTheAskedShareOfTheFloorWithLevelsOneToNine) {
    const std::vector<std::uint8_t> solid = floor_plan(200, 150);
    std::size_t floor = 0;
    for (const std::uint8_t s : solid) floor += s == 0 ? 1 : 0;
    for (const double density : {0.0, 0.01, kDefaultDustDensity, 0.3, 0.95, 1.0}) {
        const std::vector<std::uint8_t> dust = seed_dust(200, 150, solid, density);
        std::size_t dusty = 0;
        std::vector<int> per_level(10, 0);
        for (std::size_t i = 0; i < dust.size(); ++i) {
            ASSERT_LE(dust[i], 9);
            if (solid[i] != 0) {
                ASSERT_EQ(dust[i], 0) << "dust on a solid cell";
            } else if (dust[i] > 0) {
                ++dusty;
                ++per_level[dust[i]];
            }
        }
        // The count has no tolerance. The plan has 198 x 148 inner cells less a block of 33 x 24,
        // so 28512 of floor; a density of 0.3 asks for 8553.6 and must give 8554.
        EXPECT_EQ(dusty,
                  static_cast<std::size_t>(std::llround(density * static_cast<double>(floor))))
            << density;
        // A very small share may hold too few dusty cells to show several levels, so only the
        // count and the bounds are checked there.
        if (density >= kDefaultDustDensity) {
            int heavy_levels = 0;
            for (int level = 2; level <= 9; ++level)
                heavy_levels += per_level[static_cast<std::size_t>(level)] > 0;
            EXPECT_GE(heavy_levels, 3) << density;  // patches of several levels
            EXPECT_GT(per_level[1], 0) << density;  // and single specks
        }
    }
}

TEST(Dust, TheSameMapGetsTheSameDustAndAnotherMapOther) {
    const std::vector<std::uint8_t> solid = floor_plan(120, 90);
    EXPECT_EQ(seed_dust(120, 90, solid, 0.07), seed_dust(120, 90, solid, 0.07));
    std::vector<std::uint8_t> moved = solid;
    // Column 100 in row 45 is floor in this plan, as the block covers columns 41 to 59.
    moved[static_cast<std::size_t>(45 * 120 + 100)] = 1;  // one more solid cell
    EXPECT_NE(seed_dust(120, 90, solid, 0.07), seed_dust(120, 90, moved, 0.07));
}

}  // namespace
}  // namespace lumo_sim::mapio
