/*
 * Holds the simulation loop's latest state and floor under one mutex and hands readers on other
 * threads copies, never references into the board.
 */
#include "app/state_board.h"

namespace lumo_sim {

void StateBoard::publish(const LiveState& state) {
    {
        const std::lock_guard lock(mutex_);
        // The board keeps its own count, so whatever `published` the caller passes in is
        // overwritten.
        const std::uint64_t count = state_.published + 1;
        state_ = state;
        state_.published = count;
    }
    changed_.notify_all();
}

void StateBoard::publish_floor(const Floor& floor) {
    const std::lock_guard lock(mutex_);
    floor_ = floor;
}

LiveState StateBoard::latest() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

std::vector<CellChange> StateBoard::floor_changes_since(std::uint64_t revision) const {
    const std::lock_guard lock(mutex_);
    return floor_ ? floor_->changes_since(revision) : std::vector<CellChange>{};
}

}  // namespace lumo_sim
