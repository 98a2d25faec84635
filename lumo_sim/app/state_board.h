#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/summary.h"
#include "thread_annotations.h"
#include "world/floor.h"
#include "world/map.h"
#include "world/world.h"

namespace lumo_sim {

// The running simulation as other threads (a viewer, tests) see it.
struct LiveState {
    WorldSnapshot world;
    bool connected = false;
    bool power_on = false;
    WireCounts wire;
    ReactionStats reactions;
    std::uint64_t epoch = 0;      // counts rooms: a reset or a change of map starts a new one
    std::uint64_t published = 0;  // counts publications
};

// What a viewer needs to bring its copy of the room up to date.
struct RoomUpdate {
    std::uint64_t epoch = 0;
    std::uint64_t revision = 0;  // the world revision the floor was published at
    std::string map_name;
    // Set when the viewer's epoch is not the current one; `changes` then go back to the start of
    // the room, so that the map's own dust plus the changes give the whole floor.
    std::shared_ptr<const Map> map;
    std::vector<CellChange> changes;
};

// Where the simulation loop posts its state for readers on other threads.
class StateBoard {
  public:
    void publish(const LiveState& state);
    // A new room (epoch) with its map and its floor at the start.
    void publish_room(std::uint64_t epoch, std::string map_name, std::shared_ptr<const Map> map,
                      const Floor& floor);
    void publish_floor(const Floor& floor, std::uint64_t revision);

    LiveState latest() const;
    std::string map_name() const;
    // The cells that changed after `revision`, as of the last published floor.
    std::vector<CellChange> floor_changes_since(std::uint64_t revision) const;
    // The room as of the last published floor, for a viewer that has seen `epoch` up to
    // `revision` (epoch 0: nothing yet).
    RoomUpdate room_since(std::uint64_t epoch, std::uint64_t revision) const;

    // Waits until `holds(latest())` is true or the timeout passes; returns whether it held.
    template <typename Predicate>
    bool wait_until(Predicate holds, std::chrono::milliseconds timeout) const {
        lumo::Lock lock(mutex_);
        return lock.wait_for(changed_, timeout, [&] {
            mutex_.assert_held();
            return holds(state_);
        });
    }

  private:
    mutable lumo::Mutex mutex_;
    mutable std::condition_variable changed_;
    LiveState state_ LUMO_GUARDED_BY(mutex_);
    std::uint64_t room_epoch_ LUMO_GUARDED_BY(mutex_) = 0;
    std::string map_name_ LUMO_GUARDED_BY(mutex_);
    std::shared_ptr<const Map> map_ LUMO_GUARDED_BY(mutex_);
    std::optional<Floor> floor_ LUMO_GUARDED_BY(mutex_);
    std::uint64_t floor_revision_ LUMO_GUARDED_BY(mutex_) = 0;
};

}  // namespace lumo_sim
