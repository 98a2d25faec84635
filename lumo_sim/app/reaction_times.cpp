#include "app/reaction_times.h"

#include <algorithm>
#include <cmath>

namespace lumo_sim {

void ReactionTimes::stop_received(Clock::time_point at) {
    while (!pending_.empty() && pending_.front() <= at) {
        samples_ms_.push_back(
            std::chrono::duration<double, std::milli>(at - pending_.front()).count());
        pending_.pop_front();
    }
}

ReactionStats ReactionTimes::stats() const {
    ReactionStats s;
    s.answered = samples_ms_.size();
    s.unanswered = pending_.size();
    s.last_ms = samples_ms_.empty() ? 0.0 : samples_ms_.back();
    s.p50_ms = percentile(samples_ms_, 50.0);
    s.p99_ms = percentile(samples_ms_, 99.0);
    s.max_ms =
        samples_ms_.empty() ? 0.0 : *std::max_element(samples_ms_.begin(), samples_ms_.end());
    return s;
}

double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0.0;
    const auto n = static_cast<double>(samples.size());
    const auto rank = static_cast<std::size_t>(std::max(1.0, std::ceil(p / 100.0 * n)));
    const auto nth =
        samples.begin() + static_cast<std::ptrdiff_t>(std::min(rank, samples.size()) - 1);
    std::nth_element(samples.begin(), nth, samples.end());
    return *nth;
}

}  // namespace lumo_sim
