#pragma once

#include <cstddef>

namespace lumo_sim {

// The controller's reaction times over a run, in milliseconds: from each INTERRUPT sent until the
// next STOP drive line.
struct ReactionStats {
    std::size_t answered = 0;
    std::size_t unanswered = 0;
    double last_ms = 0.0;
    double p50_ms = 0.0;
    double p99_ms = 0.0;
    double max_ms = 0.0;
    // False on the virtual clock, where the controller's computing takes no time: the counts
    // stand, the times are not measured.
    bool measured = true;
};

}  // namespace lumo_sim
