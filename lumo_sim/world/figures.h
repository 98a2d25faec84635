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

    double coverage_percent() const {
        return floor_cells > 0 ? 100.0 * swept_cells / floor_cells : 0.0;
    }
};

}  // namespace lumo_sim
