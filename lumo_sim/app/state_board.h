#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "app/summary.h"
#include "world/floor.h"
#include "world/world.h"

namespace lumo_sim {

// The running simulation as other threads (a viewer, tests) see it.
struct LiveState {
    WorldSnapshot world;
    bool connected = false;
    bool power_on = false;
    WireCounts wire;
    ReactionStats reactions;
    std::uint64_t published = 0;  // counts publications
};

// Where the simulation loop posts its state for readers on other threads.
class StateBoard {
  public:
    void publish(const LiveState& state);
    void publish_floor(const Floor& floor);

    LiveState latest() const;
    // The cells that changed after `revision`, as of the last published floor.
    std::vector<CellChange> floor_changes_since(std::uint64_t revision) const;

    // Waits until `holds(latest())` is true or the timeout passes; returns whether it held.
    template <typename Predicate>
    bool wait_until(Predicate holds, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return holds(state_); });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    LiveState state_;
    std::optional<Floor> floor_;
};

}  // namespace lumo_sim
