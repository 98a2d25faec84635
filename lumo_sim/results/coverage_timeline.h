#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <vector>

namespace lumo_sim {

// A figure of a room at every whole second: the sample at 0 s is the first one seen, later
// seconds take the value of the first step at or past them.
class PerSecond {
  public:
    // The figure is `value` at `elapsed` into the room; called at every step, in order.
    void observe(std::chrono::nanoseconds elapsed, double value);
    // values()[i] is the figure at i seconds.
    const std::vector<double>& values() const { return values_; }

  private:
    std::vector<double> values_;
};

// How the coverage of the reachable floor grew in one room: its value at every whole second,
// and when it first reached each of kMilestones.
class CoverageTimeline {
  public:
    static constexpr std::array<double, 3> kMilestones = {25.0, 50.0, 75.0};

    // The coverage `percent` at `elapsed` into the room; called at every step, in order.
    void observe(std::chrono::nanoseconds elapsed, double percent);

    // curve()[i] is the coverage at i seconds.
    const std::vector<double>& curve() const { return curve_.values(); }
    // Seconds to each milestone, none for one not reached.
    const std::array<std::optional<double>, kMilestones.size()>& time_to() const {
        return time_to_;
    }

  private:
    PerSecond curve_;
    std::array<std::optional<double>, kMilestones.size()> time_to_{};
};

}  // namespace lumo_sim
