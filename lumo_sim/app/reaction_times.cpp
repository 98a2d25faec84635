/*
 * Measures how long the controller takes to answer interrupts with a stop. Sent interrupts wait in
 * a queue, oldest first; a stop takes out those sent up to its time and turns them into samples.
 * The figures are worked out as samples arrive, so stats() merely copies them and adds the number
 * still waiting.
 */
#include "app/reaction_times.h"

#include <algorithm>
#include <cmath>

namespace lumo_sim {

namespace {

// The nearest rank's index among `n` sorted samples (n > 0).
std::size_t nearest_rank(std::size_t n, double p) {
    // With 4 samples and p = 50 the rank is 2, so index 1; with 10 and p = 99 it is 9.9 rounded
    // up, so index 9.
    const auto rank =
        static_cast<std::size_t>(std::max(1.0, std::ceil(p / 100.0 * static_cast<double>(n))));
    return std::min(rank, n) - 1;
}

}  // namespace

void ReactionTimes::stop_received(Clock::time_point at) {
    bool answered = false;
    while (!pending_.empty() && pending_.front() <= at) {
        const double ms = std::chrono::duration<double, std::milli>(at - pending_.front()).count();
        pending_.pop_front();
        samples_ms_.push_back(ms);
        sorted_ms_.insert(std::upper_bound(sorted_ms_.begin(), sorted_ms_.end(), ms), ms);
        answered = true;
    }
    if (!answered) return;
    answered_.answered = samples_ms_.size();
    answered_.last_ms = samples_ms_.back();
    answered_.p50_ms = sorted_ms_[nearest_rank(sorted_ms_.size(), 50.0)];
    answered_.p99_ms = sorted_ms_[nearest_rank(sorted_ms_.size(), 99.0)];
    answered_.max_ms = sorted_ms_.back();
}

ReactionStats ReactionTimes::stats() const {
    ReactionStats s = answered_;
    s.unanswered = pending_.size();
    return s;
}

// Taken by value because nth_element reorders the samples.
double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0.0;
    const auto nth = samples.begin() + static_cast<std::ptrdiff_t>(nearest_rank(samples.size(), p));
    std::nth_element(samples.begin(), nth, samples.end());
    return *nth;
}

}  // namespace lumo_sim
