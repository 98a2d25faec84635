#include "world/sensors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "world/robot.h"

namespace lumo_sim {

namespace {

// floor(cm / Map::kCellCm), without the library call: this is in the sensors' innermost loop.
int cell_index(double cm) {
    const double cells = cm / Map::kCellCm;
    const int truncated = static_cast<int>(cells);
    return cells < truncated ? truncated - 1 : truncated;
}

double cross(Vec2 a, Vec2 b) {
    return a.x * b.y - a.y * b.x;
}

// Distance from `apex` to the part of `cell` inside the wedge at `apex` between the directions `lo`
// and `hi`, with `hi` less than a half turn clockwise on the map from `lo` (cross(lo, hi) >= 0), or
// `best` when that is nearer or they do not meet. The apex must not be inside the cell.
double distance_in_wedge(Cell cell, Vec2 apex, Vec2 lo, Vec2 hi, double best) {
    const double x0 = cell.col * Map::kCellCm - apex.x;
    const double y0 = cell.row * Map::kCellCm - apex.y;
    const double x1 = x0 + Map::kCellCm;
    const double y1 = y0 + Map::kCellCm;
    const double nx = std::clamp(0.0, x0, x1);
    const double ny = std::clamp(0.0, y0, y1);
    const double to_square = std::sqrt(nx * nx + ny * ny);
    if (to_square >= best) return best;

    using Polygon = std::array<Vec2, 8>;
    Polygon poly = {Vec2{x0, y0}, Vec2{x1, y0}, Vec2{x1, y1}, Vec2{x0, y1}};
    std::size_t n = 4;
    int inside = 0;
    int outside_lo = 0;
    int outside_hi = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool in_lo = cross(lo, poly[i]) >= 0;
        const bool in_hi = cross(poly[i], hi) >= 0;
        inside += in_lo && in_hi ? 1 : 0;
        outside_lo += in_lo ? 0 : 1;
        outside_hi += in_hi ? 0 : 1;
    }
    if (outside_lo == 4 || outside_hi == 4) return best;
    if (inside == 4) return to_square;

    // The square straddles an edge of the wedge: clip it to the wedge's two half-planes, and
    // measure to what is left, a convex polygon without the apex.
    auto clip = [&](auto side) {
        Polygon kept;
        std::size_t m = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Vec2 a = poly[i];
            const Vec2 b = poly[(i + 1) % n];
            const double sa = side(a);
            const double sb = side(b);
            if (sa >= 0) kept[m++] = a;
            if ((sa >= 0) != (sb >= 0)) {
                const double t = sa / (sa - sb);
                kept[m++] = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
            }
        }
        poly = kept;
        n = m;
    };
    clip([&](Vec2 p) { return cross(lo, p); });
    clip([&](Vec2 p) { return cross(p, hi); });

    double best2 = best * best;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec2 a = poly[i];
        const Vec2 b = poly[(i + 1) % n];
        const Vec2 d{b.x - a.x, b.y - a.y};
        const double length2 = d.x * d.x + d.y * d.y;
        const double t =
            length2 > 0 ? std::clamp(-(a.x * d.x + a.y * d.y) / length2, 0.0, 1.0) : 0.0;
        const double px = a.x + t * d.x;
        const double py = a.y + t * d.y;
        best2 = std::min(best2, px * px + py * py);
    }
    return std::min(best, std::sqrt(best2));
}

// Map cell of the cell (i, j) of a frame turned `quarter` quarter turns clockwise on the map, in
// which the cells are the map's own, renumbered.
Cell map_cell(int quarter, int i, int j) {
    switch (quarter) {
        case 0:
            return {i, j};
        case 1:
            return {-j - 1, i};
        case 2:
            return {-i - 1, -j - 1};
        default:
            return {j, -i - 1};
    }
}

// Whether any of the cells (i, j_low) to (i, j_high) of that frame is solid.
bool any_solid(const Map& map, int quarter, int i, int j_low, int j_high) {
    switch (quarter) {
        case 0:
            return map.any_solid_in_column(i, j_low, j_high);
        case 1:
            return map.any_solid_in_row(i, -j_high - 1, -j_low - 1);
        case 2:
            return map.any_solid_in_column(-i - 1, -j_high - 1, -j_low - 1);
        default:
            return map.any_solid_in_row(-i - 1, j_low, j_high);
    }
}

// Which quarter turn's axis a direction lies within 45 degrees of: 0 for x, 1 for y, 2 for -x, 3
// for -y.
int quarter_of(Vec2 d) {
    if (d.x >= std::abs(d.y)) return 0;
    if (d.y > std::abs(d.x)) return 1;
    if (-d.x >= std::abs(d.y)) return 2;
    return 3;
}

Vec2 local_point(int quarter, Vec2 p) {
    switch (quarter) {
        case 0:
            return p;
        case 1:
            return {p.y, -p.x};
        case 2:
            return {-p.x, -p.y};
        default:
            return {-p.y, p.x};
    }
}

}  // namespace

double ray_to_solid(const Map& map, Vec2 origin, double heading_rad, double max_cm) {
    // Grid traversal: visit the cells the ray crosses in order, stepping over whichever cell
    // boundary (vertical or horizontal) comes first.
    const Vec2 d = heading_vector(heading_rad);
    Cell cell = Map::cell_at(origin);
    if (map.solid(cell.col, cell.row)) return 0.0;

    constexpr double inf = std::numeric_limits<double>::infinity();
    const double size = Map::kCellCm;
    const int step_col = d.x > 0 ? 1 : -1;
    const int step_row = d.y > 0 ? 1 : -1;
    const double delta_x = d.x != 0 ? size / std::abs(d.x) : inf;
    const double delta_y = d.y != 0 ? size / std::abs(d.y) : inf;
    double next_x = d.x > 0   ? ((cell.col + 1) * size - origin.x) / d.x
                    : d.x < 0 ? (cell.col * size - origin.x) / d.x
                              : inf;
    double next_y = d.y > 0   ? ((cell.row + 1) * size - origin.y) / d.y
                    : d.y < 0 ? (cell.row * size - origin.y) / d.y
                              : inf;
    for (;;) {
        double t;
        if (next_x < next_y) {
            t = next_x;
            next_x += delta_x;
            cell.col += step_col;
        } else {
            t = next_y;
            next_y += delta_y;
            cell.row += step_row;
        }
        if (t >= max_cm) return max_cm;
        if (map.solid(cell.col, cell.row)) return t;
    }
}

double cone_to_solid(const Map& map, Vec2 apex, double heading_rad, double width_rad,
                     double max_cm) {
    const Cell home = Map::cell_at(apex);
    if (map.solid(home.col, home.row)) return 0.0;

    // The cone's edges: its direction turned either way by half its width.
    const Vec2 d = heading_vector(heading_rad);
    const double c = std::cos(width_rad / 2.0);
    const double s = std::sin(width_rad / 2.0);
    const Vec2 lo{d.x * c + d.y * s, d.y * c - d.x * s};
    const Vec2 hi{d.x * c - d.y * s, d.y * c + d.x * s};
    double best = max_cm;

    // The cone is cut where it crosses a diagonal, so that each piece lies within 45 degrees of
    // an axis of the grid; a piece is searched a column of cells at a time, outwards along that
    // axis, until the columns lie farther than the nearest solid cell found so far.
    const int quarter_lo = quarter_of(lo);
    const int pieces = (quarter_of(hi) - quarter_lo + 4) % 4 + 1;
    for (int piece = 0; piece < pieces; ++piece) {
        const int quarter = (quarter_lo + piece) % 4;
        // Slopes of the piece's edges in the turned frame: the cone's own edges, or a diagonal.
        const Vec2 lo_turned = local_point(quarter, lo);
        const Vec2 hi_turned = local_point(quarter, hi);
        const double slope_from = piece == 0 ? lo_turned.y / lo_turned.x : -1.0;
        const double slope_to = piece == pieces - 1 ? hi_turned.y / hi_turned.x : 1.0;
        const Vec2 p = local_point(quarter, apex);
        for (int i = cell_index(p.x);; ++i) {
            const double near = std::max(i * Map::kCellCm - p.x, 0.0);
            if (near >= best) break;
            const double far = std::min((i + 1) * Map::kCellCm - p.x, best);
            const double v_low = p.y + std::min(near * slope_from, far * slope_from);
            const double v_high = p.y + std::max(near * slope_to, far * slope_to);
            const int j_low = cell_index(v_low);
            const int j_high = cell_index(v_high);
            if (!any_solid(map, quarter, i, j_low, j_high)) continue;
            for (int j = j_low; j <= j_high; ++j) {
                const Cell cell = map_cell(quarter, i, j);
                if (!map.solid(cell.col, cell.row)) continue;
                best = distance_in_wedge(cell, apex, lo, hi, best);
            }
        }
    }
    return best;
}

int range_reading(const Map& map, const Pose& pose, double offset_rad, double beam_rad) {
    // One centimetre past the range, so that a solid cell just beyond it reads 127 too.
    constexpr double beyond = robot::kRangeMaxCm + 1.0;
    const double heading = pose.heading_rad + offset_rad;
    double from_rim;
    if (beam_rad > 0.0) {
        const Vec2 d = heading_vector(heading);
        const Vec2 sensor{pose.x_cm + robot::kRadiusCm * d.x, pose.y_cm + robot::kRadiusCm * d.y};
        from_rim = std::floor(cone_to_solid(map, sensor, heading, beam_rad, beyond));
    } else {
        const double ray = ray_to_solid(map, pose.position(), heading, robot::kRadiusCm + beyond);
        from_rim = std::floor(ray - robot::kRadiusCm);
    }
    return static_cast<int>(std::clamp(from_rim, 0.0, static_cast<double>(robot::kRangeMaxCm)));
}

}  // namespace lumo_sim
