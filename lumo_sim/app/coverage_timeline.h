#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <vector>

namespace lumo_sim {

// How the coverage of the reachable floor grew in one room: its value at every whole second,
// and when it first reached each of kMilestones.
class CoverageTimeline {
  public:
    static constexpr std::array<double, 3> kMilestones = {25.0, 50.0, 75.0};

    // The coverage `percent` at `elapsed` into the room; called at every step, in order.
    void observe(std::chrono::nanoseconds elapsed, double percent);

    // curve()[i] is the coverage at i seconds.
    const std::vector<double>& curve() const { return curve_; }
    // Seconds to each milestone, none for one not reached.
    const std::array<std::optional<double>, kMilestones.size()>& time_to() const {
        return time_to_;
    }

  private:
    std::vector<double> curve_;
    std::array<std::optional<double>, kMilestones.size()> time_to_{};
};

}  // namespace lumo_sim
