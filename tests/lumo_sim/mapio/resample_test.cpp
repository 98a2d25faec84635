#include "mapio/resample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lumo_sim::mapio {
namespace {

// Pixels free everywhere but a scattering of blocked ones.
PixelMask speckled(int cols, int rows) {
    PixelMask mask{cols, rows, {}};
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) mask.free.push_back((c * 7 + r * 13) % 29 == 0 ? 0 : 1);
    }
    return mask;
}

// The cells as exact arithmetic gives them, for a resolution of `pixel_mm` millimetres: cell c
// spans [50c, 50c + 50) mm and pixel p [pixel_mm p, pixel_mm (p + 1)) mm; a cell is floor when it
// lies on the image and every pixel it shares some length with is free.
std::vector<std::uint8_t> expected_inner(const PixelMask& mask, int pixel_mm, int& cols,
                                         int& rows) {
    cols = (mask.cols * pixel_mm + 49) / 50;
    rows = (mask.rows * pixel_mm + 49) / 50;
    std::vector<std::uint8_t> solid;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            bool floor =
                50 * (c + 1) <= mask.cols * pixel_mm && 50 * (r + 1) <= mask.rows * pixel_mm;
            for (int py = 0; py < mask.rows && floor; ++py) {
                if (py * pixel_mm >= 50 * (r + 1) || (py + 1) * pixel_mm <= 50 * r) continue;
                for (int px = 0; px < mask.cols && floor; ++px) {
                    if (px * pixel_mm >= 50 * (c + 1) || (px + 1) * pixel_mm <= 50 * c) continue;
                    floor = mask.free[static_cast<std::size_t>(py * mask.cols + px)] != 0;
                }
            }
            solid.push_back(floor ? 0 : 1);
        }
    }
    return solid;
}

TEST(Resample, EveryResolutionKeepsOnlyCellsWhollyOnFreePixels) {
    // Exact halves and doubles, and resolutions whose cell edges fall inside pixels.
    for (const int pixel_mm : {10, 25, 30, 50, 70, 100, 130}) {
        const PixelMask mask = speckled(61, 47);
        int cols = 0;
        int rows = 0;
        const std::vector<std::uint8_t> inner = expected_inner(mask, pixel_mm, cols, rows);
        const CellGrid grid = resample(mask, pixel_mm / 1000.0);
        ASSERT_EQ(grid.border_cells, 1) << pixel_mm;  // the speckled edge is mostly free
        ASSERT_EQ(grid.cols, cols + 2) << pixel_mm;
        ASSERT_EQ(grid.rows, rows + 2) << pixel_mm;
        int mismatches = 0;
        for (int r = 0; r < grid.rows; ++r) {
            for (int c = 0; c < grid.cols; ++c) {
                const bool ring = r == 0 || c == 0 || r == grid.rows - 1 || c == grid.cols - 1;
                const std::uint8_t want =
                    ring ? 1 : inner[static_cast<std::size_t>((r - 1) * cols + (c - 1))];
                mismatches += grid.solid[static_cast<std::size_t>(r * grid.cols + c)] != want;
            }
        }
        EXPECT_EQ(mismatches, 0) << pixel_mm << " mm pixels";
    }
}

TEST(Resample, AClosedGridGetsNoRing) {
    PixelMask mask{4, 3, {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}};
    const CellGrid grid = resample(mask, 0.05);
    EXPECT_EQ(grid.border_cells, 0);
    EXPECT_EQ(grid.cols, 4);
    EXPECT_EQ(grid.rows, 3);
    EXPECT_EQ(grid.solid, (std::vector<std::uint8_t>{1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1}));
}

TEST(Resample, CellsCoveringRoundsUpOnlyForAPartCell) {
    EXPECT_EQ(cells_covering(40, 0.025), 20);
    EXPECT_EQ(cells_covering(41, 0.025), 21);
    EXPECT_EQ(cells_covering(3, 0.1), 6);
    EXPECT_EQ(cells_covering(5, 0.03), 3);
    EXPECT_EQ(cells_covering(8192, 1000.0), 163840000LL);
    EXPECT_EQ(cells_covering(8192, 1e300), 1000000000000LL);  // held to a count that fits
}

}  // namespace
}  // namespace lumo_sim::mapio
