#include "app/coverage_timeline.h"

namespace lumo_sim {

void CoverageTimeline::observe(std::chrono::nanoseconds elapsed, double percent) {
    using Seconds = std::chrono::duration<double>;
    // A room starts bare: the sample at 0 s is the first one seen, later seconds take the value
    // of the first step at or past them.
    while (Seconds(elapsed).count() >= static_cast<double>(curve_.size())) {
        curve_.push_back(percent);
    }
    for (std::size_t i = 0; i < kMilestones.size(); ++i) {
        if (!time_to_[i] && percent >= kMilestones[i]) time_to_[i] = Seconds(elapsed).count();
    }
}

}  // namespace lumo_sim
