#include "world/floor.h"

#include <algorithm>

namespace lumo_sim {

Floor::Floor(const Map& map, const std::vector<std::uint8_t>& reachable)
    : cols_(map.cols()),
      rows_(map.rows()),
      solid_(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_), 0),
      dust_(solid_.size(), 0),
      swept_(solid_.size(), 0),
      reachable_(solid_.size(), 0),
      changed_at_(solid_.size(), 0) {
    for (int row = 0; row < rows_; ++row) {
        for (int col = 0; col < cols_; ++col) {
            const std::size_t i = at({col, row});
            solid_[i] = map.solid(col, row) ? 1 : 0;
            dust_[i] = map.dust(col, row) * 1000;
            total_dust_ += dust_[i];
            if (solid_[i] == 0 && i < reachable.size() && reachable[i] != 0) {
                reachable_[i] = 1;
                ++reachable_cells_;
            }
        }
    }
}

template <typename Visit>
void Floor::for_each_cell_within(Vec2 centre, double radius_cm, Visit visit) const {
    const Cell low = Map::cell_at({centre.x - radius_cm, centre.y - radius_cm});
    const Cell high = Map::cell_at({centre.x + radius_cm, centre.y + radius_cm});
    const double r2 = radius_cm * radius_cm;
    for (int row = std::max(low.row, 0); row <= std::min(high.row, rows_ - 1); ++row) {
        for (int col = std::max(low.col, 0); col <= std::min(high.col, cols_ - 1); ++col) {
            if (solid_[at({col, row})] != 0) continue;
            const double dx = (col + 0.5) * Map::kCellCm - centre.x;
            const double dy = (row + 0.5) * Map::kCellCm - centre.y;
            if (dx * dx + dy * dy <= r2) visit(Cell{col, row});
        }
    }
}

std::int64_t Floor::dust_within(Vec2 centre, double radius_cm) const {
    std::int64_t sum = 0;
    for_each_cell_within(centre, radius_cm, [&](Cell c) { sum += dust_[at(c)]; });
    return sum;
}

std::int64_t Floor::sweep(Vec2 centre, double radius_cm, int milli_per_cell,
                          std::uint64_t revision) {
    std::int64_t taken = 0;
    for_each_cell_within(centre, radius_cm, [&](Cell c) {
        const std::size_t i = at(c);
        const std::int32_t take = std::min(dust_[i], milli_per_cell);
        if (take > 0) {
            dust_[i] -= take;
            taken += take;
            changed_at_[i] = revision;
        }
        if (swept_[i] == 0) {
            swept_[i] = 1;
            ++swept_cells_;
            swept_reachable_cells_ += reachable_[i];
            changed_at_[i] = revision;
        }
    });
    total_dust_ -= taken;
    return taken;
}

std::vector<CellChange> Floor::changes_since(std::uint64_t revision) const {
    std::vector<CellChange> changes;
    for (int row = 0; row < rows_; ++row) {
        for (int col = 0; col < cols_; ++col) {
            const std::size_t i = at({col, row});
            if (changed_at_[i] > revision)
                changes.push_back({{col, row}, dust_[i], swept_[i] != 0});
        }
    }
    return changes;
}

std::vector<std::string> Floor::reachable_rows() const {
    std::vector<std::string> rows;
    rows.reserve(static_cast<std::size_t>(rows_));
    for (int row = 0; row < rows_; ++row) {
        std::string line(static_cast<std::size_t>(cols_), '0');
        for (int col = 0; col < cols_; ++col) {
            if (reachable({col, row})) line[static_cast<std::size_t>(col)] = '1';
        }
        rows.push_back(std::move(line));
    }
    return rows;
}

}  // namespace lumo_sim
