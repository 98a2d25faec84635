#pragma once

#include <chrono>

namespace lumo_sim {

// Whether a robot that the controller keeps on still cleans new floor. It is stuck when, for the
// last kStuckAfter of its room, the controller had it on and the floor it swept grew by less than
// kProgressM2: cornered, turning on the spot, searching for an exit that never comes, or circling
// over floor it has already cleaned.
class ProgressWatch {
  public:
    static constexpr std::chrono::seconds kStuckAfter{15};
    static constexpr double kProgressM2 = 0.1;  // about the robot's own footprint

    // The room at `elapsed`, its floor swept so far and whether the controller has the robot on;
    // called at every step, in order.
    void observe(std::chrono::nanoseconds elapsed, int swept_cells, bool on);

    // How long the robot has been on without progress, up to its last observation.
    std::chrono::nanoseconds without_progress() const { return last_ - since_; }
    bool stuck() const { return without_progress() >= kStuckAfter; }

  private:
    std::chrono::nanoseconds since_{0};  // the last progress, or the robot's power-on
    std::chrono::nanoseconds last_{0};
    int cells_at_progress_ = 0;
};

}  // namespace lumo_sim
