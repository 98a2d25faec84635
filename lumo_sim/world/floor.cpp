/*
 * Keeps the state of the room's floor, cell by cell: the dust left, how often each cell was swept,
 * and the running totals. The constructor classes the cells and sets each room's threshold for
 * counting as entered; sweep() then takes dust and passes newly covered cells to count_pass(),
 * which updates the totals. Each change is stamped with the caller's revision, which is how
 * changes_since() finds what to report.
 */
#include "world/floor.h"

#include <algorithm>

namespace lumo_sim {

// The other vectors take their size from solid_, so the class must declare solid_ before them. A
// solid cell is never marked reachable, nor is one past the end of a shorter `reachable`.
Floor::Floor(const Map& map, const std::vector<std::uint8_t>& reachable)
    : cols_(map.cols()),
      rows_(map.rows()),
      solid_(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_), 0),
      dust_(solid_.size(), 0),
      passes_(solid_.size(), 0),
      kind_(solid_.size(), 0),
      changed_at_(solid_.size(), 0),
      rooms_(std::make_shared<const RoomLabels>(room_labels(map))) {
    for (int row = 0; row < rows_; ++row) {
        for (int col = 0; col < cols_; ++col) {
            const std::size_t i = at({col, row});
            solid_[i] = map.solid(col, row) ? 1 : 0;
            dust_[i] = map.dust(col, row) * 1000;
            total_dust_ += dust_[i];
            if (solid_[i] == 0 && i < reachable.size() && reachable[i] != 0) {
                kind_[i] = kReachable;
                ++reachable_cells_;
            }
        }
    }
    // Both need the reachable flags of the whole grid, since a cell's band depends on neighbours
    // in later rows and columns too.
    mark_bands();
    count_rooms();
}

void Floor::mark_bands() {
    const auto outside = [&](int col, int row) {
        return col < 0 || row < 0 || col >= cols_ || row >= rows_ ||
               (kind_[at({col, row})] & kReachable) == 0;
    };
    for (int row = 0; row < rows_; ++row) {
        for (int col = 0; col < cols_; ++col) {
            std::uint8_t& kind = kind_[at({col, row})];
            if ((kind & kReachable) == 0) continue;
            // A neighbour beyond the edge or unreachable counts as a wall. A corridor one cell
            // wide has walls on two opposite sides, which is one axis only, so its cells are wall
            // but not corner. A corner cell counts in both bands.
            const bool across_row = outside(col - 1, row) || outside(col + 1, row);
            const bool across_column = outside(col, row - 1) || outside(col, row + 1);
            if (!across_row && !across_column) continue;
            kind |= kWall;
            ++wall_.cells;
            if (across_row && across_column) {
                kind |= kCorner;
                ++corner_.cells;
            }
        }
    }
}

void Floor::count_rooms() {
    room_counts_.assign(static_cast<std::size_t>(rooms_->count), {});
    for (std::size_t i = 0; i < kind_.size(); ++i) {
        const int room = rooms_->label[i];
        if (room != 0 && (kind_[i] & kReachable) != 0)
            ++room_counts_[static_cast<std::size_t>(room - 1)].to_enter;
    }
    for (RoomCount& room : room_counts_) {
        const int reachable = room.to_enter;
        // A room counts as entered after 1% of its reachable cells, rounded up, but at least 20,
        // or all of them if it has fewer. So 5000 cells need 50, 1000 need 20 and 12 need 12.
        room.to_enter = std::min(reachable, std::max(20, (reachable + 99) / 100));
    }
}

std::optional<int> Floor::rooms() const {
    return rooms_->count > 0 ? std::optional<int>(rooms_->count) : std::nullopt;
}

// Goes by cell centres, the rim included, and skips solid cells. The visits run row by row, an
// order sweep() depends on.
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
    // A cell under the inlet at the previous step as well is still in the same pass.
    was_under_inlet_.swap(under_inlet_);
    // The same or the next revision continues a pass; after a gap the old list is dropped. A cell
    // swept at revisions 7 and 8 has one pass, at 7 and 9 two.
    if (revision != under_inlet_revision_ + 1 && revision != under_inlet_revision_)
        was_under_inlet_.clear();
    under_inlet_.clear();
    under_inlet_revision_ = revision;
    std::size_t before = 0;
    std::int64_t taken = 0;
    for_each_cell_within(centre, radius_cm, [&](Cell c) {
        const std::size_t i = at(c);
        under_inlet_.push_back(static_cast<std::uint32_t>(i));
        // Dust is taken at each step, whether or not the pass is new. With 1500 in a cell and 1000
        // per step, the steps take 1000, 500 and then nothing.
        const std::int32_t take = std::min(dust_[i], milli_per_cell);
        if (take > 0) {
            dust_[i] -= take;
            taken += take;
            changed_at_[i] = revision;
        }
        // Both lists are in index order.
        while (before < was_under_inlet_.size() && was_under_inlet_[before] < i) ++before;
        if (before < was_under_inlet_.size() && was_under_inlet_[before] == i) return;
        // The first pass changes the swept flag even where there was no dust, so it has to be
        // stamped as well.
        if (passes_[i] == 0) changed_at_[i] = revision;
        count_pass(i);
    });
    total_dust_ -= taken;
    return taken;
}

// Works from the count before this pass: 0 is the first sweep and 1 the second, so a cell enters
// each total once. The count stops at 255 rather than wrapping to 0, which would make the cell
// look unswept.
void Floor::count_pass(std::size_t i) {
    const std::uint8_t passes = passes_[i];
    if (passes < 255) passes_[i] = static_cast<std::uint8_t>(passes + 1);
    const std::uint8_t kind = kind_[i];
    if (passes == 0) ++swept_cells_;
    if ((kind & kReachable) == 0) return;
    if (passes == 1) ++repeat_swept_cells_;
    if (passes != 0) return;
    ++swept_reachable_cells_;
    if ((kind & kWall) != 0) ++wall_.swept;
    if ((kind & kCorner) != 0) ++corner_.swept;
    if (const int room = rooms_->label[i]; room != 0) {
        RoomCount& count = room_counts_[static_cast<std::size_t>(room - 1)];
        // The equality holds only once as swept grows by one, so a room is counted a single time.
        if (++count.swept == count.to_enter) ++rooms_entered_;
    }
}

std::vector<CellChange> Floor::changes_since(std::uint64_t revision) const {
    std::vector<CellChange> changes;
    for (int row = 0; row < rows_; ++row) {
        for (int col = 0; col < cols_; ++col) {
            const std::size_t i = at({col, row});
            // Strictly later than `revision`. Untouched cells keep stamp 0 and are never listed;
            // the others come with their present values, not differences.
            if (changed_at_[i] > revision)
                changes.push_back({{col, row}, dust_[i], passes_[i] != 0});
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
