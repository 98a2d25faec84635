/*
 * Fills a curve of one value per whole second from step samples, and keeps first milestone times.
 */
#include "results/coverage_timeline.h"

namespace lumo_sim {

namespace {
using Seconds = std::chrono::duration<double>;
}  // namespace

void PerSecond::observe(std::chrono::nanoseconds elapsed, double value) {
    // With one value stored, a step at 3.2 s pushes its value three times, for seconds 1, 2 and 3.
    while (Seconds(elapsed).count() >= static_cast<double>(values_.size())) {
        values_.push_back(value);
    }
}

void CoverageTimeline::observe(std::chrono::nanoseconds elapsed, double percent) {
    curve_.observe(elapsed, percent);
    for (std::size_t i = 0; i < kMilestones.size(); ++i) {
        if (!time_to_[i] && percent >= kMilestones[i]) time_to_[i] = Seconds(elapsed).count();
    }
}

}  // namespace lumo_sim
