#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "world/geometry.h"

namespace lumo_sim {

// The share of floor cells that carry dust on the built-in maps, pooled (1401 of 20792 cells:
// 6.7 %; each map alone has 5.1 to 8.7 %): what maps that come without dust, imported or
// generated, get unless asked for another.
inline constexpr double kDefaultDustDensity = 0.07;

// A map that cannot be used. line() and column() are 1-based and 0 when the fault has no place.
class MapError : public std::runtime_error {
  public:
    MapError(int line, int column, const std::string& what);

    int line() const { return line_; }
    int column() const { return column_; }

  private:
    int line_;
    int column_;
};

struct Cell {
    int col = 0;
    int row = 0;
    bool operator==(const Cell&) const = default;
};

// A room of a home: a rectangle of cells, `cols` x `rows` from (`col`, `row`). Its floor cells
// belong to it; a map's rooms do not overlap.
struct Room {
    std::string name;
    int col = 0;
    int row = 0;
    int cols = 0;
    int rows = 0;
    bool operator==(const Room&) const = default;
    bool contains(Cell c) const {
        return c.col >= col && c.row >= row && c.col < col + cols && c.row < row + rows;
    }
};

// The room as a grid of 5 cm cells, parsed from text: '#' solid, '.' floor, '1'-'9' floor with
// that much dust, 'R' the robot's start; lines starting with ';' are comments, except
// "; room NAME COL ROW COLS ROWS", which names a room of a home (a rectangle of cells).
class Map {
  public:
    static constexpr double kCellCm = 5.0;
    static constexpr int kMaxSide = 2000;

    static Map parse(std::string_view text);
    // A map from its cells in index() order: `solid` and `dust` (0-9) hold cols x rows bytes.
    // Checks what parse() checks (size, a solid border, the start on floor, the rooms) and throws
    // MapError with no place.
    static Map from_cells(int cols, int rows, std::vector<std::uint8_t> solid,
                          std::vector<std::uint8_t> dust, Cell start, std::vector<Room> rooms = {});
    static Map load(const std::filesystem::path& file);
    // The grid as parse() reads it, one row a line, without the comments.
    std::string to_text() const;

    int cols() const { return cols_; }
    int rows() const { return rows_; }
    double width_cm() const { return cols_ * kCellCm; }
    double height_cm() const { return rows_ * kCellCm; }
    bool contains(int col, int row) const {
        return col >= 0 && row >= 0 && col < cols_ && row < rows_;
    }
    // Everything outside the grid counts as solid.
    bool solid(int col, int row) const { return !contains(col, row) || solid_[index(col, row)]; }
    int dust(int col, int row) const { return contains(col, row) ? dust_[index(col, row)] : 0; }
    // Whether any of the cells from `first` to `last` (inclusive) of a column or a row is solid,
    // in constant time: the distance sensors ask this of many runs at each step.
    bool any_solid_in_column(int col, int first_row, int last_row) const {
        if (col < 0 || col >= cols_ || first_row < 0 || last_row >= rows_) return true;
        const std::size_t at = static_cast<std::size_t>(col) * static_cast<std::size_t>(rows_ + 1);
        return solid_above_[at + static_cast<std::size_t>(last_row + 1)] !=
               solid_above_[at + static_cast<std::size_t>(first_row)];
    }
    bool any_solid_in_row(int row, int first_col, int last_col) const {
        if (row < 0 || row >= rows_ || first_col < 0 || last_col >= cols_) return true;
        const std::size_t at = static_cast<std::size_t>(row) * static_cast<std::size_t>(cols_ + 1);
        return solid_left_[at + static_cast<std::size_t>(last_col + 1)] !=
               solid_left_[at + static_cast<std::size_t>(first_col)];
    }
    int floor_cells() const { return floor_cells_; }
    // Floor cells that carry dust.
    int dusty_cells() const { return dusty_cells_; }
    // Their share of the floor, in %.
    double dusty_percent() const {
        return floor_cells_ > 0 ? 100.0 * dusty_cells_ / floor_cells_ : 0.0;
    }
    // The home's rooms as the map names them; empty when it names none.
    const std::vector<Room>& rooms() const { return rooms_; }

    Cell start() const { return start_; }
    Pose start_pose() const;
    // Where the 'R' stands in the text, for messages about the start.
    int start_line() const { return start_line_; }
    int start_column() const { return start_column_; }

    std::size_t index(int col, int row) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(cols_) +
               static_cast<std::size_t>(col);
    }
    static Cell cell_at(Vec2 p) {
        return {static_cast<int>(std::floor(p.x / kCellCm)),
                static_cast<int>(std::floor(p.y / kCellCm))};
    }

  private:
    Map() = default;
    // Counts the floor and builds the running counts, once the cells are in.
    void finish();

    int cols_ = 0;
    int rows_ = 0;
    int floor_cells_ = 0;
    int dusty_cells_ = 0;
    std::vector<std::uint8_t> solid_;
    std::vector<std::uint8_t> dust_;
    // Running counts of solid cells: down each column (rows + 1 per column) and along each row
    // (cols + 1 per row).
    std::vector<std::uint16_t> solid_above_;
    std::vector<std::uint16_t> solid_left_;
    std::vector<Room> rooms_;
    Cell start_;
    int start_line_ = 0;
    int start_column_ = 0;
};

}  // namespace lumo_sim
