#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "world/geometry.h"
#include "world/map.h"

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
class Floor {
  public:
    // `reachable` has one byte per map cell in Map::index order, nonzero where the inlet can reach
    // (see reachable_floor()).
    Floor(const Map& map, const std::vector<std::uint8_t>& reachable);

    int cols() const { return cols_; }
    int rows() const { return rows_; }
    int dust_milli(Cell c) const { return dust_[at(c)]; }
    bool swept(Cell c) const { return swept_[at(c)] != 0; }
    int swept_cells() const { return swept_cells_; }
    bool reachable(Cell c) const { return reachable_[at(c)] != 0; }
    int reachable_cells() const { return reachable_cells_; }
    int swept_reachable_cells() const { return swept_reachable_cells_; }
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

    int cols_;
    int rows_;
    std::vector<std::uint8_t> solid_;
    std::vector<std::int32_t> dust_;
    std::vector<std::uint8_t> swept_;
    std::vector<std::uint8_t> reachable_;
    std::vector<std::uint64_t> changed_at_;
    std::int64_t total_dust_ = 0;
    int swept_cells_ = 0;
    int reachable_cells_ = 0;
    int swept_reachable_cells_ = 0;
};

}  // namespace lumo_sim
