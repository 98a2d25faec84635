#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "world/geometry.h"
#include "world/map.h"
#include "world/rooms.h"

namespace lumo_sim {

// What changed on one floor cell, for a viewer that keeps its own copy of the floor.
struct CellChange {
    Cell cell;
    int dust_milli = 0;
    bool swept = false;
    bool operator==(const CellChange&) const = default;
};

// Dust (in thousandths of a map dust unit) and coverage of every floor cell, and which of them the
// robot can reach. Every change is stamped with the caller's revision so that changes_since() can
// list what a viewer missed. A plain value: a viewer may keep a copy.
//
// Its bands and rooms are fixed with the map, and counted as the inlet first sweeps each cell:
// - the wall band: reachable cells with an unreachable or solid cell 5 cm away, centre to centre
//   (one of its four side neighbours): the outermost strip the inlet can sweep along walls and
//   furniture;
// - the corner band: wall band cells with such a neighbour both across a row (left or right) and
//   across a column (above or below), as in the corners of a room. A wall that runs neither
//   along rows nor along columns is a staircase of cells, each one a corner by this rule;
// - a pass over a cell: the steps during which it stays under the inlet without a break; a
//   cell swept at one step and again at the next is in one pass;
// - a room is entered once the inlet has swept at least 1 % of its reachable cells, and at least
//   20 of them (0.05 m^2, the inlet's width over 25 cm) or all it has when it has fewer.
class Floor {
  public:
    // `reachable` has one byte per map cell in Map::index order, nonzero where the inlet can reach
    // (see reachable_floor()).
    Floor(const Map& map, const std::vector<std::uint8_t>& reachable);

    int cols() const { return cols_; }
    int rows() const { return rows_; }
    int dust_milli(Cell c) const { return dust_[at(c)]; }
    bool swept(Cell c) const { return passes_[at(c)] != 0; }
    // How many separate passes of the inlet swept the cell, up to 255.
    int passes(Cell c) const { return passes_[at(c)]; }
    int swept_cells() const { return swept_cells_; }
    bool reachable(Cell c) const { return (kind_[at(c)] & kReachable) != 0; }
    bool wall_band(Cell c) const { return (kind_[at(c)] & kWall) != 0; }
    bool corner_band(Cell c) const { return (kind_[at(c)] & kCorner) != 0; }
    int reachable_cells() const { return reachable_cells_; }
    int swept_reachable_cells() const { return swept_reachable_cells_; }
    int wall_cells() const { return wall_.cells; }
    int swept_wall_cells() const { return wall_.swept; }
    int corner_cells() const { return corner_.cells; }
    int swept_corner_cells() const { return corner_.swept; }
    // Reachable cells swept in more than one pass.
    int repeat_swept_cells() const { return repeat_swept_cells_; }
    // The rooms of the map (see room_labels()): none when it has none.
    std::optional<int> rooms() const;
    int rooms_entered() const { return rooms_entered_; }
    // The cell's room, 1 to rooms(), or 0 when it is in none.
    int room_of(Cell c) const { return rooms_->label[at(c)]; }
    std::int64_t total_dust_milli() const { return total_dust_; }

    // Sum of the dust on the floor cells whose centres lie within `radius_cm` of `centre`.
    std::int64_t dust_within(Vec2 centre, double radius_cm) const;

    // Marks those cells swept and takes up to `milli_per_cell` from each; returns what it took.
    std::int64_t sweep(Vec2 centre, double radius_cm, int milli_per_cell, std::uint64_t revision);

    std::vector<CellChange> changes_since(std::uint64_t revision) const;

    // A row of text per map row, '1' where the inlet can reach the floor, '0' elsewhere.
    std::vector<std::string> reachable_rows() const;

  private:
    std::size_t at(Cell c) const {
        return static_cast<std::size_t>(c.row) * static_cast<std::size_t>(cols_) +
               static_cast<std::size_t>(c.col);
    }
    template <typename Visit>
    void for_each_cell_within(Vec2 centre, double radius_cm, Visit visit) const;
    void mark_bands();
    void count_rooms();
    // Counts a new pass over cell `i`.
    void count_pass(std::size_t i);

    static constexpr std::uint8_t kReachable = 1;
    static constexpr std::uint8_t kWall = 2;
    static constexpr std::uint8_t kCorner = 4;

    struct Band {
        int cells = 0;
        int swept = 0;
    };
    struct RoomCount {
        int swept = 0;     // reachable cells swept
        int to_enter = 0;  // how many make it entered; 0 when it has no reachable cell
    };

    int cols_;
    int rows_;
    std::vector<std::uint8_t> solid_;
    std::vector<std::int32_t> dust_;
    std::vector<std::uint8_t> passes_;
    std::vector<std::uint8_t> kind_;  // kReachable, kWall and kCorner bits
    std::vector<std::uint64_t> changed_at_;
    // Fixed with the map and shared by every copy.
    std::shared_ptr<const RoomLabels> rooms_;
    std::vector<RoomCount> room_counts_;
    // The cells under the inlet at the last sweep, in index order, and that sweep's revision.
    std::vector<std::uint32_t> under_inlet_;
    std::vector<std::uint32_t> was_under_inlet_;
    std::uint64_t under_inlet_revision_ = 0;
    std::int64_t total_dust_ = 0;
    int swept_cells_ = 0;
    int reachable_cells_ = 0;
    int swept_reachable_cells_ = 0;
    int repeat_swept_cells_ = 0;
    int rooms_entered_ = 0;
    Band wall_;
    Band corner_;
};

}  // namespace lumo_sim
