#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "live/power_watch.h"
#include "results/summary.h"
#include "thread_annotations.h"
#include "world/floor.h"
#include "world/map.h"
#include "world/world.h"

namespace lumo_sim {

// The controller's switching the robot off by itself, as a viewer shows it.
struct SelfPowerOffView {
    double t_s = 0.0;  // seconds since the room started
    Pose pose;
    std::string after;  // "after an escape to the left"
    std::vector<std::string> last_commands;
    std::vector<std::string> console;  // the controller's last console lines, if lumo_sim runs it
    // The sentence a person reads: when, how long after POWER ON, the readings that decided it
    // and the interrupt its escape began with. Empty in a trace from before lumo_sim wrote it.
    std::string why;
};

// What the controller did, seen from the wire and, when lumo_sim runs it, its process.
struct ControllerView {
    PowerWatch::State state = PowerWatch::State::Off;
    std::shared_ptr<const SelfPowerOffView> self_power_off;  // in this room
    bool run_here = false;  // lumo_sim started the controller program
    std::string ended;      // how that program ended, once it has
};

// The running simulation as other threads (a viewer, tests) see it.
struct LiveState {
    WorldSnapshot world;
    bool connected = false;
    bool power_on = false;
    ControllerView controller;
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
    Pose start;  // where the robot started in this room, with `map`
    // With `map`: a row of the map each, '1' where the suction inlet can reach the floor from
    // the start, '0' elsewhere.
    std::vector<std::string> reachable;
    RunInfo run;  // with `map`
    std::vector<CellChange> changes;
};

// Where the simulation loop posts its state for readers on other threads.
class StateBoard {
  public:
    void publish(const LiveState& state);
    // The run's facts, once, before anything else.
    void publish_run(RunInfo run);
    // A new room (epoch) with its map and its floor at the start.
    void publish_room(std::uint64_t epoch, std::string map_name, std::shared_ptr<const Map> map,
                      const Pose& start, const Floor& floor);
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
    RunInfo run_ LUMO_GUARDED_BY(mutex_);
    std::uint64_t room_epoch_ LUMO_GUARDED_BY(mutex_) = 0;
    std::string map_name_ LUMO_GUARDED_BY(mutex_);
    std::shared_ptr<const Map> map_ LUMO_GUARDED_BY(mutex_);
    Pose start_ LUMO_GUARDED_BY(mutex_);
    std::optional<Floor> floor_ LUMO_GUARDED_BY(mutex_);
    std::uint64_t floor_revision_ LUMO_GUARDED_BY(mutex_) = 0;
};

}  // namespace lumo_sim
