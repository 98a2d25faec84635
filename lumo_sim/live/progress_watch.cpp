/*
 * Restarts the no-progress clock while the robot is off, and whenever kProgressCells more cells
 * have been swept since the last restart.
 */
#include "live/progress_watch.h"

#include "world/map.h"

namespace lumo_sim {

namespace {

constexpr int kProgressCells =
    static_cast<int>(ProgressWatch::kProgressM2 * 1e4 / (Map::kCellCm * Map::kCellCm));

}  // namespace

void ProgressWatch::observe(std::chrono::nanoseconds elapsed, int swept_cells, bool on) {
    last_ = elapsed;
    // Small gains add up across calls, since the baseline moves only here.
    if (!on || swept_cells >= cells_at_progress_ + kProgressCells) {
        since_ = elapsed;
        cells_at_progress_ = swept_cells;
    }
}

}  // namespace lumo_sim
