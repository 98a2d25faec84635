/*
 * Checks the text form of a grid of cleaned cells and how the grid is taken from a Floor. The text
 * lists the lengths of alternating stretches, uncleaned first, over the cells in row order. The
 * tests write grids and read them back, feed from_lengths texts it must reject, and compare a
 * swept floor cell by cell.
 */
#include "results/cleaned_cells.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/maps.h"
#include "world/floor.h"
#include "world/reach.h"

namespace lumo_sim {
namespace {

TEST(CleanedCells, WritesTheGridAsStretchesAndReadsThemBack) {
    struct Case {
        const char* what;
        int cols;
        int rows;
        std::vector<bool> cleaned;
        const char* lengths;
    };
    // A grid that starts with a cleaned cell needs a leading 0 for the empty uncleaned stretch: 1
    // 0 0 0 0 1 becomes "0 1 4 1". Stretches run on across row ends.
    for (const Case& c : {
             Case{"none cleaned", 3, 2, {0, 0, 0, 0, 0, 0}, "6"},
             Case{"all cleaned", 3, 2, {1, 1, 1, 1, 1, 1}, "0 6"},
             Case{"a stretch across a row's end", 3, 2, {0, 0, 1, 1, 0, 0}, "2 2 2"},
             Case{"the first and the last cell", 3, 2, {1, 0, 0, 0, 0, 1}, "0 1 4 1"},
             Case{"every other", 5, 1, {0, 1, 0, 1, 0}, "1 1 1 1 1"},
             Case{"an empty grid", 0, 0, {}, "0"},
         }) {
        const CleanedCells cells{c.cols, c.rows, c.cleaned};
        EXPECT_EQ(cells.lengths(), c.lengths) << c.what;
        EXPECT_EQ(CleanedCells::from_lengths(c.cols, c.rows, c.lengths), cells) << c.what;
    }
}

TEST(CleanedCells, RefusesATextThatDoesNotFillItsGrid) {
    // For these 6 cells "3 2 1" would be right. "3 2" covers 5 cells and "3 2 6" covers 11, while
    // "-1 7" adds up to 6 and must still fail, so checking the sum is not enough.
    for (const char* lengths : {"", "3 2", "3 2 6", "3,2 1", "3  2 1", "3 2 1 ", " 3 2 1", "x",
                                "-1 7", "99999999999999999999"}) {
        EXPECT_THROW(CleanedCells::from_lengths(3, 2, lengths), std::invalid_argument) << lengths;
    }
}

// A floor wider than high with one corner swept: a grid read by columns, or from another corner,
// would put the cleaned cells elsewhere.
TEST(CleanedCells, TakesTheFloorsSweptCellsRowByRow) {
    const Map map = test::box_map(12, 7, {9, 4});
    Floor floor(map, reachable_floor(map, map.start_pose().position()));
    floor.sweep({12.5, 12.5}, 6.0, 1000, 1);

    const CleanedCells cells = CleanedCells::of(floor);
    ASSERT_EQ(cells.cols, 12);
    ASSERT_EQ(cells.rows, 7);
    ASSERT_EQ(cells.cleaned.size(), 84u);
    int cleaned = 0;
    for (int row = 0; row < 7; ++row) {
        for (int col = 0; col < 12; ++col) {
            EXPECT_EQ(cells.cleaned[map.index(col, row)], floor.swept({col, row}))
                << col << ", " << row;
            cleaned += cells.cleaned[map.index(col, row)] ? 1 : 0;
        }
    }
    EXPECT_EQ(cleaned, floor.swept_cells());
    // Without this, a sweep that cleaned nothing would pass the comparisons above with every cell
    // false.
    EXPECT_GT(cleaned, 0);
    EXPECT_TRUE(cells.cleaned[map.index(2, 2)]);
    EXPECT_FALSE(cells.cleaned[map.index(9, 4)]);
}

}  // namespace
}  // namespace lumo_sim
