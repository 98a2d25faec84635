/*
 * Turns an image of free and blocked pixels into a grid of floor and solid cells. Each axis is
 * worked out on its own first: how many cells cover it, then which pixels lie under each cell. The
 * ranges are then combined cell by cell, and the result is copied into a larger grid when it needs
 * a ring. Image sides must be at least one pixel and the resolution above zero.
 */
#include "mapio/resample.h"

#include <algorithm>
#include <cmath>

#include "world/map.h"

namespace lumo_sim::mapio {

namespace {

// Pixel coordinates are compared with this slack, so that a cell edge falling on a pixel edge
// (2.5 cm, 10 cm pixels) does not take in the neighbouring pixel through rounding.
constexpr double kSlackPx = 1e-6;

double pixels_per_cell(double resolution_m) {
    return (Map::kCellCm / 100.0) / resolution_m;
}

// The pixels a cell's side overlaps along one axis; `inside` false when it runs off the image.
struct Span {
    int first = 0;
    int last = 0;
    bool inside = true;
};

// With 2 cm pixels a cell is 2.5 pixels wide: cell 0 takes pixels 0 to 2 and cell 1 pixels 2 to 4,
// so a shared pixel counts for both.
std::vector<Span> spans(int cells, int pixels, double per_cell) {
    std::vector<Span> out(static_cast<std::size_t>(cells));
    for (int c = 0; c < cells; ++c) {
        const double from = c * per_cell;
        const double to = (c + 1) * per_cell;
        Span& s = out[static_cast<std::size_t>(c)];
        s.first = static_cast<int>(std::floor(from + kSlackPx));
        s.last = static_cast<int>(std::ceil(to - kSlackPx)) - 1;
        // Judged on the unclamped end, since the clamps below pull the range back onto the image.
        s.inside = to <= pixels + kSlackPx;
        s.first = std::clamp(s.first, 0, pixels - 1);
        s.last = std::clamp(s.last, s.first, pixels - 1);
    }
    return out;
}

}  // namespace

long long cells_covering(int pixels, double resolution_m) {
    // Seven 2.5 cm pixels make 3.5 cells, so 4. The cap keeps llround in range for a huge
    // resolution, and a tiny image still gets one cell.
    const double cells = std::ceil(pixels / pixels_per_cell(resolution_m) - kSlackPx);
    return cells > 1e12 ? static_cast<long long>(1e12) : std::max(1LL, std::llround(cells));
}

CellGrid resample(const PixelMask& mask, double resolution_m) {
    const double per_cell = pixels_per_cell(resolution_m);
    const int cols = static_cast<int>(cells_covering(mask.cols, resolution_m));
    const int rows = static_cast<int>(cells_covering(mask.rows, resolution_m));
    const std::vector<Span> across = spans(cols, mask.cols, per_cell);
    const std::vector<Span> down = spans(rows, mask.rows, per_cell);

    // Cells start solid, so those skipped below need no write.
    std::vector<std::uint8_t> inner(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows),
                                    1);
    bool open_edge = false;
    for (int r = 0; r < rows; ++r) {
        const Span& y = down[static_cast<std::size_t>(r)];
        for (int c = 0; c < cols; ++c) {
            const Span& x = across[static_cast<std::size_t>(c)];
            if (!x.inside || !y.inside) continue;
            bool free = true;
            for (int py = y.first; py <= y.last && free; ++py) {
                const std::size_t at =
                    static_cast<std::size_t>(py) * static_cast<std::size_t>(mask.cols);
                for (int px = x.first; px <= x.last && free; ++px) {
                    free = mask.free[at + static_cast<std::size_t>(px)] != 0;
                }
            }
            if (!free) continue;
            inner[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
                  static_cast<std::size_t>(c)] = 0;
            open_edge = open_edge || r == 0 || c == 0 || r == rows - 1 || c == cols - 1;
        }
    }

    CellGrid grid;
    grid.border_cells = open_edge ? 1 : 0;
    grid.cols = cols + 2 * grid.border_cells;
    grid.rows = rows + 2 * grid.border_cells;
    if (grid.border_cells == 0) {
        grid.solid = std::move(inner);
        return grid;
    }
    grid.solid.assign(static_cast<std::size_t>(grid.cols) * static_cast<std::size_t>(grid.rows), 1);
    // Inner row r lands in row r + 1 from column 1: with 3 inner columns, row 0 starts at index 5
    // + 1 = 6.
    for (int r = 0; r < rows; ++r) {
        std::copy_n(inner.begin() + static_cast<std::ptrdiff_t>(r) * cols, cols,
                    grid.solid.begin() + static_cast<std::ptrdiff_t>(r + 1) * grid.cols + 1);
    }
    return grid;
}

}  // namespace lumo_sim::mapio
