#include "world/collision.h"

#include <algorithm>
#include <cmath>

namespace lumo_sim {

bool disk_hits_solid(const Map& map, Vec2 centre, double radius_cm) {
    const Cell low = Map::cell_at({centre.x - radius_cm, centre.y - radius_cm});
    const Cell high = Map::cell_at({centre.x + radius_cm, centre.y + radius_cm});
    const double r2 = radius_cm * radius_cm;
    for (int row = low.row; row <= high.row; ++row) {
        for (int col = low.col; col <= high.col; ++col) {
            if (!map.solid(col, row)) continue;
            const double x0 = col * Map::kCellCm;
            const double y0 = row * Map::kCellCm;
            const double dx = centre.x - std::clamp(centre.x, x0, x0 + Map::kCellCm);
            const double dy = centre.y - std::clamp(centre.y, y0, y0 + Map::kCellCm);
            if (dx * dx + dy * dy < r2) return true;
        }
    }
    return false;
}

}  // namespace lumo_sim
