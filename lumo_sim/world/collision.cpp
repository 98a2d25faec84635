/*
 * Tests whether a round body, standing still or moving in a straight line, overlaps the solid
 * cells of a map. Both tests take the cells under the body's bounding box and measure the distance
 * to each solid one. The moving test does so through segment_to_cell_cm(), since a disk swept
 * along a segment overlaps a square exactly when the segment comes nearer to it than the radius.
 */
#include "world/collision.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumo_sim {

namespace {

// Projects p onto the line and clamps t to the segment's ends. From (0,0) to (10,0), the point
// (13,4) gives t = 1.3, clamped to 1, and a distance of 5. A segment of no length keeps t = 0 and
// measures to a.
double point_to_segment_cm(Vec2 p, Vec2 a, Vec2 b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Whether the segment passes through the closed box (Liang-Barsky clipping).
bool segment_meets_box(Vec2 a, Vec2 b, double x0, double y0, double x1, double y1) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const std::array<double, 4> p = {-dx, dx, -dy, dy};
    const std::array<double, 4> q = {a.x - x0, x1 - a.x, a.y - y0, y1 - a.y};
    double enter = 0.0;
    double leave = 1.0;
    // Each side of the box narrows the stretch of t that lies inside. From (0,5) to (20,5) with a
    // box of x 10 to 15 and y 0 to 10, enter becomes 0.5 and leave 0.75, so they meet. A zero p
    // means the segment runs parallel to that side, and q alone decides.
    for (std::size_t i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
        } else if (p[i] < 0.0) {
            enter = std::max(enter, q[i] / p[i]);
        } else {
            leave = std::min(leave, q[i] / p[i]);
        }
    }
    return enter <= leave;
}

}  // namespace

bool disk_hits_solid(const Map& map, Vec2 centre, double radius_cm) {
    const Cell low = Map::cell_at({centre.x - radius_cm, centre.y - radius_cm});
    const Cell high = Map::cell_at({centre.x + radius_cm, centre.y + radius_cm});
    const double r2 = radius_cm * radius_cm;
    for (int row = low.row; row <= high.row; ++row) {
        for (int col = low.col; col <= high.col; ++col) {
            if (!map.solid(col, row)) continue;
            const double x0 = col * Map::kCellCm;
            const double y0 = row * Map::kCellCm;
            // The clamp finds the square's point nearest the centre; a centre inside the square
            // gives 0 on both axes.
            const double dx = centre.x - std::clamp(centre.x, x0, x0 + Map::kCellCm);
            const double dy = centre.y - std::clamp(centre.y, y0, y0 + Map::kCellCm);
            if (dx * dx + dy * dy < r2) return true;
        }
    }
    return false;
}

double segment_to_cell_cm(Vec2 a, Vec2 b, Cell cell) {
    const double x0 = cell.col * Map::kCellCm;
    const double y0 = cell.row * Map::kCellCm;
    const double x1 = x0 + Map::kCellCm;
    const double y1 = y0 + Map::kCellCm;
    // Must come first: a segment crossing the square with both ends outside has only positive
    // distances below.
    if (segment_meets_box(a, b, x0, y0, x1, y1)) return 0.0;
    // Apart, a segment and a square are nearest at an end of the one or a corner of the other.
    auto point_to_box = [&](Vec2 p) {
        return std::hypot(p.x - std::clamp(p.x, x0, x1), p.y - std::clamp(p.y, y0, y1));
    };
    double best = std::min(point_to_box(a), point_to_box(b));
    for (const Vec2 corner : {Vec2{x0, y0}, Vec2{x1, y0}, Vec2{x0, y1}, Vec2{x1, y1}})
        best = std::min(best, point_to_segment_cm(corner, a, b));
    return best;
}

bool sweep_hits_solid(const Map& map, Vec2 from, Vec2 to, double radius_cm) {
    // On a diagonal move this box also covers cells far from the path, so the exact distance below
    // decides.
    const Cell low =
        Map::cell_at({std::min(from.x, to.x) - radius_cm, std::min(from.y, to.y) - radius_cm});
    const Cell high =
        Map::cell_at({std::max(from.x, to.x) + radius_cm, std::max(from.y, to.y) + radius_cm});
    for (int row = low.row; row <= high.row; ++row) {
        for (int col = low.col; col <= high.col; ++col) {
            if (map.solid(col, row) && segment_to_cell_cm(from, to, {col, row}) < radius_cm)
                return true;
        }
    }
    return false;
}

}  // namespace lumo_sim
