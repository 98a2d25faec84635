#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <vector>

#include "results/reaction_stats.h"

namespace lumo_sim {

// The controller's reaction time: from each INTERRUPT sent until the next STOP drive line. The
// statistics are kept up to date as answers arrive, so reading them costs nothing however long
// the run.
class ReactionTimes {
  public:
    using Clock = std::chrono::steady_clock;

    void interrupt_sent(Clock::time_point at) { pending_.push_back(at); }
    // Answers every interrupt sent by then and still waiting.
    void stop_received(Clock::time_point at);
    // The connection that carried the interrupts still waiting has gone: the controller may never
    // have read them, and a STOP on the next connection answers none of them.
    void connection_lost();
    std::size_t pending() const { return pending_.size(); }
    // In the order the answers came.
    const std::vector<double>& samples_ms() const { return samples_ms_; }
    ReactionStats stats() const;

  private:
    std::deque<Clock::time_point> pending_;
    std::size_t lost_ = 0;  // left waiting when their connection went
    std::vector<double> samples_ms_;
    std::vector<double> sorted_ms_;
    ReactionStats answered_;  // all but `unanswered`
};

}  // namespace lumo_sim
