#pragma once

#include <cstdint>

namespace lumo_sim {

// The cleaning run's figures so far.
struct Figures {
    int floor_cells = 0;
    int swept_cells = 0;  // floor cells that have been under the inlet with suction on
    double dust_initial = 0.0;
    double dust_collected = 0.0;
    double distance_cm = 0.0;
    int bumps = 0;
    int interrupts = 0;
    int reachable_cells = 0;        // floor cells the inlet can reach from the start
    int swept_reachable_cells = 0;  // swept cells among those

    double coverage_percent() const {
        return floor_cells > 0 ? 100.0 * swept_cells / floor_cells : 0.0;
    }
    double reachable_coverage_percent() const {
        return reachable_cells > 0 ? 100.0 * swept_reachable_cells / reachable_cells : 0.0;
    }
    // Of the dust the room had at its start.
    double dust_percent() const {
        return dust_initial > 0.0 ? 100.0 * dust_collected / dust_initial : 0.0;
    }
};

}  // namespace lumo_sim
