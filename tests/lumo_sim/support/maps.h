#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "world/map.h"

namespace lumo_sim::test {

// A rectangle of cells filled with one map character, corners inclusive.
struct Fill {
    int col0, row0, col1, row1;
    char ch;
};

// Map text for a closed box of cols x rows cells with the robot's start at `start`.
inline std::string box_text(int cols, int rows, Cell start, const std::vector<Fill>& fills = {}) {
    std::vector<std::string> grid(static_cast<std::size_t>(rows),
                                  std::string(static_cast<std::size_t>(cols), '.'));
    auto at = [&](int c, int r) -> char& {
        return grid[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    };
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (r == 0 || c == 0 || r == rows - 1 || c == cols - 1) at(c, r) = '#';
        }
    }
    for (const Fill& f : fills) {
        for (int r = f.row0; r <= f.row1; ++r) {
            for (int c = f.col0; c <= f.col1; ++c) at(c, r) = f.ch;
        }
    }
    at(start.col, start.row) = 'R';
    std::string text;
    for (const std::string& row : grid) text += row + "\n";
    return text;
}

inline Map box_map(int cols, int rows, Cell start, const std::vector<Fill>& fills = {}) {
    return Map::parse(box_text(cols, rows, start, fills));
}

// Distance from `p` to the nearest solid cell within `reach_cm` (infinity if none), by brute
// force over the cells; written apart from the simulator's own collision code so that tests
// check it rather than repeat it.
inline double clearance_cm(const Map& map, Vec2 p, double reach_cm = 1e9) {
    double best = std::numeric_limits<double>::infinity();
    const int reach = static_cast<int>(std::min(reach_cm / Map::kCellCm, 1e6)) + 1;
    const int pc = static_cast<int>(p.x / Map::kCellCm);
    const int pr = static_cast<int>(p.y / Map::kCellCm);
    for (int row = std::max(0, pr - reach); row < std::min(map.rows(), pr + reach + 1); ++row) {
        for (int col = std::max(0, pc - reach); col < std::min(map.cols(), pc + reach + 1); ++col) {
            if (!map.solid(col, row)) continue;
            const double left = col * Map::kCellCm;
            const double top = row * Map::kCellCm;
            const double dx = std::max({left - p.x, 0.0, p.x - (left + Map::kCellCm)});
            const double dy = std::max({top - p.y, 0.0, p.y - (top + Map::kCellCm)});
            best = std::min(best, std::hypot(dx, dy));
        }
    }
    return best;
}

}  // namespace lumo_sim::test
