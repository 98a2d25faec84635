/*
 * Works out where the round robot can drive on a map, which floor its inlet can then cover, and
 * where a random run may start. The robot's positions are reduced to cell centres where its disk
 * fits, joined by straight steps to the eight neighbours; Lattice tests these and collects
 * connected areas by flood fill. Callers own the `seen` bytes passed to Lattice::area(), and
 * reusing them across calls splits the map into separate areas. StartDraw does this search once in
 * its constructor and can then draw a start for each seed.
 */
#include "world/reach.h"

#include <algorithm>
#include <array>
#include <deque>
#include <numbers>
#include <random>
#include <string>

#include "world/collision.h"
#include "world/noise.h"
#include "world/robot.h"

namespace lumo_sim {

namespace {

// The position in this list is the direction number that also selects the entry of swept_between_,
// so both must keep the same order.
constexpr std::array<Cell, 8> kSteps = {
    {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, 1}, {-1, -1}, {1, -1}}};

Vec2 centre_of(Cell c) {
    return {(c.col + 0.5) * Map::kCellCm, (c.row + 0.5) * Map::kCellCm};
}

// The centres of cells where the robot fits, and the straight steps between neighbouring ones
// that stay clear all along.
class Lattice {
  public:
    // Keeps a reference to the map, which must outlive the lattice.
    explicit Lattice(const Map& map)
        : map_(map),
          fits_(static_cast<std::size_t>(map.cols()) * static_cast<std::size_t>(map.rows()),
                kUnknown) {
        // Between two centres where the disk fits, a step can only be blocked by a cell that the
        // disk misses at both ends and sweeps across on the way; those are few, and the same
        // (relative to the cell stepped from) for every step in one direction.
        const Vec2 from = centre_of({0, 0});
        for (std::size_t k = 0; k < kSteps.size(); ++k) {
            const Vec2 to = centre_of(kSteps[k]);
            for (int row = -5; row <= 6; ++row) {
                for (int col = -5; col <= 6; ++col) {
                    const Cell c{col, row};
                    // The first test takes cells the disk touches on its way; the other two, with
                    // segments of no length, drop those it touches at either end, which fits()
                    // already covers. A cell exactly one radius away counts as untouched.
                    if (segment_to_cell_cm(from, to, c) < robot::kRadiusCm &&
                        segment_to_cell_cm(from, from, c) >= robot::kRadiusCm &&
                        segment_to_cell_cm(to, to, c) >= robot::kRadiusCm) {
                        swept_between_[k].push_back(c);
                    }
                }
            }
        }
    }

    std::size_t size() const { return fits_.size(); }

    // Tests a centre on first request and remembers the answer, so it is not const. Cells outside
    // the map never fit, and that check must precede the index.
    bool fits(Cell c) {
        if (!map_.contains(c.col, c.row)) return false;
        std::uint8_t& known = fits_[map_.index(c.col, c.row)];
        if (known == kUnknown)
            known = disk_hits_solid(map_, centre_of(c), robot::kRadiusCm) ? kNo : kYes;
        return known == kYes;
    }

    // The centres joined to `seeds` (which must fit) by free steps, in Map::index order; marks
    // them in `seen`.
    std::vector<Cell> area(const std::vector<Cell>& seeds, std::vector<std::uint8_t>& seen) {
        std::vector<Cell> found;
        std::deque<Cell> queue;
        for (const Cell c : seeds) {
            if (seen[map_.index(c.col, c.row)] != 0) continue;
            // Marked when queued rather than when taken out, so that a centre reached from several
            // neighbours enters the queue once.
            seen[map_.index(c.col, c.row)] = 1;
            queue.push_back(c);
        }
        while (!queue.empty()) {
            const Cell from = queue.front();
            queue.pop_front();
            found.push_back(from);
            for (std::size_t k = 0; k < kSteps.size(); ++k) {
                const Cell to{from.col + kSteps[k].col, from.row + kSteps[k].row};
                // The order matters: fits() rejects cells outside the map before `seen` is
                // indexed, and clear_between() is meaningful only when both ends fit.
                if (!fits(to) || seen[map_.index(to.col, to.row)] != 0 || !clear_between(from, k))
                    continue;
                seen[map_.index(to.col, to.row)] = 1;
                queue.push_back(to);
            }
        }
        // The fill finds centres in order of distance in steps. Sorting makes the result
        // independent of seeds and step order, which StartDraw::draw() relies on when it picks by
        // position.
        std::sort(found.begin(), found.end(), [&](Cell a, Cell b) {
            return map_.index(a.col, a.row) < map_.index(b.col, b.row);
        });
        return found;
    }

  private:
    static constexpr std::uint8_t kUnknown = 0;
    static constexpr std::uint8_t kYes = 1;
    static constexpr std::uint8_t kNo = 2;

    // Looks only at the cells swept between the ends, so both centres must already fit. Offsets
    // may point outside the grid, where Map::solid() answers true.
    bool clear_between(Cell from, std::size_t step) const {
        return std::none_of(swept_between_[step].begin(), swept_between_[step].end(),
                            [&](Cell d) { return map_.solid(from.col + d.col, from.row + d.row); });
    }

    const Map& map_;
    std::vector<std::uint8_t> fits_;
    std::array<std::vector<Cell>, kSteps.size()> swept_between_;
};

// Adds to the mask and never clears it, so calls for many centres build up their union.
void mark_under_inlet(const Map& map, Vec2 centre, std::vector<std::uint8_t>& mask) {
    // The same cells as Floor::sweep() takes.
    constexpr double r = robot::kInletRadiusCm;
    const Cell low = Map::cell_at({centre.x - r, centre.y - r});
    const Cell high = Map::cell_at({centre.x + r, centre.y + r});
    // The square around the inlet is clamped to the grid, so the index below stays in range even
    // near or beyond an edge.
    for (int row = std::max(low.row, 0); row <= std::min(high.row, map.rows() - 1); ++row) {
        for (int col = std::max(low.col, 0); col <= std::min(high.col, map.cols() - 1); ++col) {
            if (map.solid(col, row)) continue;
            const double dx = (col + 0.5) * Map::kCellCm - centre.x;
            const double dy = (row + 0.5) * Map::kCellCm - centre.y;
            // A cell counts by its centre, with the rim included: cell (2, 1) is judged by the
            // point 12.5 cm, 7.5 cm.
            if (dx * dx + dy * dy <= r * r) mask[map.index(col, row)] = 1;
        }
    }
}

}  // namespace

std::vector<std::uint8_t> reachable_floor(const Map& map, Vec2 start) {
    Lattice lattice(map);
    // The start need not be a cell centre: it joins the centres around it that it can drive to.
    const Cell home = Map::cell_at(start);
    std::vector<Cell> seeds;
    for (int row = home.row - 1; row <= home.row + 1; ++row) {
        for (int col = home.col - 1; col <= home.col + 1; ++col) {
            const Cell c{col, row};
            // fits() is asked first because area() needs seeds that fit; the sweep then checks the
            // straight drive from the actual start to that centre.
            if (lattice.fits(c) && !sweep_hits_solid(map, start, centre_of(c), robot::kRadiusCm))
                seeds.push_back(c);
        }
    }
    std::vector<std::uint8_t> seen(lattice.size(), 0);
    std::vector<std::uint8_t> mask(lattice.size(), 0);
    // The floor under the inlet at the start is marked on its own, so it counts even when no
    // centre around the start can be reached.
    mark_under_inlet(map, start, mask);
    for (const Cell c : lattice.area(seeds, seen)) mark_under_inlet(map, centre_of(c), mask);
    return mask;
}

// Prefers the area around the map's own start. If that has fewer than two centres, so that the
// robot could not drive from it, the largest area on the map is used instead.
StartDraw::StartDraw(const Map& map) {
    Lattice lattice(map);
    std::vector<std::uint8_t> seen(lattice.size(), 0);
    if (lattice.fits(map.start())) area_ = lattice.area({map.start()}, seen);
    if (area_.size() < 2) {
        for (int row = 0; row < map.rows(); ++row) {
            for (int col = 0; col < map.cols(); ++col) {
                // `seen` still holds the area of the map's start, so that one is not collected
                // again. It stays in area_ as the one to beat, and on a tie the area found first
                // is kept.
                if (seen[map.index(col, row)] != 0 || !lattice.fits({col, row})) continue;
                std::vector<Cell> other = lattice.area({{col, row}}, seen);
                if (other.size() > area_.size()) area_ = std::move(other);
            }
        }
    }
    if (area_.size() < 2) {
        throw MapError(0, 0,
                       "the robot (" + std::to_string(static_cast<int>(robot::kRadiusCm)) +
                           " cm radius) cannot drive anywhere on this map: there are no two "
                           "neighbouring places where it fits");
    }
}

Pose StartDraw::draw(std::uint64_t seed) const {
    std::mt19937_64 engine(seed);
    // The constructor throws unless area_ has at least two centres, so uniform_below() gets the n
    // > 0 it needs. The cell is drawn before the heading; swapping the two would change the start
    // that a seed gives.
    const Vec2 at = centre_of(area_[uniform_below(engine, area_.size())]);
    // Maps [0, 1) to [-pi, pi): a draw of 0.75 gives pi/2, north. wrap_angle() turns the one end
    // value -pi into pi, keeping headings in (-pi, pi].
    const double heading = (2.0 * unit_interval(engine) - 1.0) * std::numbers::pi;
    return {at.x, at.y, wrap_angle(heading)};
}

// Searches the map afresh on each call; for many seeds on one map, keep a StartDraw and call
// draw().
Pose random_start(const Map& map, std::uint64_t seed) {
    return StartDraw(map).draw(seed);
}

// Collects each connected area once, since `seen` is shared between the calls, and keeps the
// largest; on a tie the first in row order stays. The result is empty when the robot fits nowhere
// and may be a single centre, as no error is thrown here for such maps.
std::vector<Cell> largest_drivable_area(const Map& map) {
    Lattice lattice(map);
    std::vector<std::uint8_t> seen(lattice.size(), 0);
    std::vector<Cell> largest;
    for (int row = 0; row < map.rows(); ++row) {
        for (int col = 0; col < map.cols(); ++col) {
            if (seen[map.index(col, row)] != 0 || !lattice.fits({col, row})) continue;
            std::vector<Cell> area = lattice.area({{col, row}}, seen);
            if (area.size() > largest.size()) largest = std::move(area);
        }
    }
    return largest;
}

}  // namespace lumo_sim
