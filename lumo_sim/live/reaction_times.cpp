/*
 * Pairs a STOP with the interrupts still waiting, oldest first, and recomputes the answered
 * statistics at once, so that stats() has only the unanswered count to add.
 */
#include "live/reaction_times.h"

#include <algorithm>

#include "quantile.h"

namespace lumo_sim {

using lumo::quantile_of_sorted;

void ReactionTimes::stop_received(Clock::time_point at) {
    bool answered = false;
    // Interrupts sent 100 ms and 60 ms before this STOP give samples of 100 and 60; one sent after
    // `at` keeps waiting.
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
    answered_.p50_ms = quantile_of_sorted(sorted_ms_, 0.50);
    answered_.p99_ms = quantile_of_sorted(sorted_ms_, 0.99);
    answered_.max_ms = sorted_ms_.back();
}

void ReactionTimes::connection_lost() {
    // stats() goes on counting these as unanswered after the queue is emptied.
    lost_ += pending_.size();
    pending_.clear();
}

ReactionStats ReactionTimes::stats() const {
    ReactionStats s = answered_;
    s.unanswered = pending_.size() + lost_;
    return s;
}

}  // namespace lumo_sim
