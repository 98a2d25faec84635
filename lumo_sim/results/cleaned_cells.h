#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumo_sim {

class Floor;

// Which cells of a room's grid the robot cleaned (had under its inlet with suction on), compact
// enough for a sweep to keep one per run. As text (lengths()), the grid row by row from the
// top-left is cut into stretches of cells alike, alternately not cleaned and cleaned, the first
// stretch not cleaned (0 long when the first cell was cleaned); the text is their lengths,
// separated by one space, summing to cols × rows. "3 2 5" on a 5 × 2 grid: the cells 3 and 4 were
// cleaned.
struct CleanedCells {
    int cols = 0;
    int rows = 0;
    std::vector<bool> cleaned;  // cols × rows, row-major

    static CleanedCells of(const Floor& floor);
    // Throws std::invalid_argument when `lengths` is not such a text for that grid.
    static CleanedCells from_lengths(int cols, int rows, std::string_view lengths);

    std::string lengths() const;
    bool operator==(const CleanedCells&) const = default;
};

}  // namespace lumo_sim
