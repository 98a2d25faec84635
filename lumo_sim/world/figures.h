#pragma once

#include <cstdint>
#include <optional>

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
    // The home's rooms as the map names them or as they could be derived; none when neither.
    std::optional<int> rooms;
    int rooms_entered = 0;
    // The reachable cells along walls and furniture, and in corners, and how many were swept
    // (Floor defines the bands).
    int wall_cells = 0;
    int swept_wall_cells = 0;
    int corner_cells = 0;
    int swept_corner_cells = 0;
    int repeat_swept_cells = 0;  // swept reachable cells swept in more than one pass
    int dusty_cells = 0;         // floor cells that carried dust at the start

    double coverage_percent() const {
        return floor_cells > 0 ? 100.0 * swept_cells / floor_cells : 0.0;
    }
    double reachable_coverage_percent() const {
        return reachable_cells > 0 ? 100.0 * swept_reachable_cells / reachable_cells : 0.0;
    }
    // Each of these is none when it cannot be known: no rooms, or nothing to take a share of.
    std::optional<int> entered_rooms() const {
        return rooms ? std::optional<int>(rooms_entered) : std::nullopt;
    }
    std::optional<double> rooms_entered_percent() const {
        return rooms ? share(rooms_entered, *rooms) : std::nullopt;
    }
    std::optional<double> wall_coverage_percent() const {
        return share(swept_wall_cells, wall_cells);
    }
    std::optional<double> corner_coverage_percent() const {
        return share(swept_corner_cells, corner_cells);
    }
    // Of the swept reachable floor.
    std::optional<double> repeat_coverage_percent() const {
        return share(repeat_swept_cells, swept_reachable_cells);
    }
    // The reachable floor never swept.
    std::optional<double> missed_percent() const {
        return share(reachable_cells - swept_reachable_cells, reachable_cells);
    }
    // The floor that carried dust at the start.
    double dusty_percent() const {
        return floor_cells > 0 ? 100.0 * dusty_cells / floor_cells : 0.0;
    }
    // Of the dust the room had at its start.
    double dust_percent() const {
        return dust_initial > 0.0 ? 100.0 * dust_collected / dust_initial : 0.0;
    }

  private:
    static std::optional<double> share(int part, int whole) {
        return whole > 0 ? std::optional<double>(100.0 * part / whole) : std::nullopt;
    }
};

}  // namespace lumo_sim
