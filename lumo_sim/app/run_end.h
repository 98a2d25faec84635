#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace lumo_sim {

// How a run ended, judged in this order: a controller that never started, one whose program
// ended before the run did, one that switched the robot off, a robot stuck at the end, a run that
// lost its connection on the way, and otherwise one that cleaned to the end.
enum class RunEnding {
    NeverStarted,
    ControllerExited,
    SelfPowerOff,
    Stuck,
    LostConnections,
    RanFullTime,
};

// "never_started", "controller_exited", "self_power_off", "stuck", "lost_connections",
// "ran_full_time": the words the summary and the run records use.
std::string_view to_string(RunEnding ending);
std::optional<RunEnding> run_ending_from(std::string_view word);

// A run's way of ending in a few words for a person: "ran the whole time", "switched itself
// off", …; it takes the sweep's "interrupted" and "failed" too, and gives an unknown word back.
std::string_view end_text(std::string_view word);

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
