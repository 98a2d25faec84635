#include "world/sensors.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "world/robot.h"

namespace lumo_sim {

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

int range_reading(const Map& map, const Pose& pose, double offset_rad) {
    constexpr double limit = robot::kRadiusCm + robot::kRangeMaxCm + 1.0;
    const double ray = ray_to_solid(map, pose.position(), pose.heading_rad + offset_rad, limit);
    const double from_rim = std::floor(ray - robot::kRadiusCm);
    return static_cast<int>(std::clamp(from_rim, 0.0, static_cast<double>(robot::kRangeMaxCm)));
}

}  // namespace lumo_sim
