/*
 * Hands the run's state, room and floor from the thread that publishes them to readers on others,
 * under one mutex. Readers get copies, or a shared pointer to a const map, so what they hold stays
 * as it was when the next publication comes. A viewer passes back the epoch and revision of its
 * last RoomUpdate to get what changed since.
 */
#include "live/state_board.h"

#include <utility>

namespace lumo_sim {

void StateBoard::publish(const LiveState& state) {
    {
        const lumo::Lock lock(mutex_);
        // Taken before the assignment below overwrites it; the caller's own `published` is
        // ignored.
        const std::uint64_t count = state_.published + 1;
        state_ = state;
        state_.published = count;
    }
    changed_.notify_all();
}

void StateBoard::publish_run(RunInfo run) {
    const lumo::Lock lock(mutex_);
    run_ = std::move(run);
}

void StateBoard::publish_room(std::uint64_t epoch, std::string map_name,
                              std::shared_ptr<const Map> map, const Pose& start,
                              const Floor& floor) {
    const lumo::Lock lock(mutex_);
    room_epoch_ = epoch;
    map_name_ = std::move(map_name);
    map_ = std::move(map);
    start_ = start;
    floor_ = floor;
    floor_revision_ = 0;
}

void StateBoard::publish_floor(const Floor& floor, std::uint64_t revision) {
    const lumo::Lock lock(mutex_);
    floor_ = floor;
    floor_revision_ = revision;
}

LiveState StateBoard::latest() const {
    const lumo::Lock lock(mutex_);
    return state_;
}

std::string StateBoard::map_name() const {
    const lumo::Lock lock(mutex_);
    return map_name_;
}

std::vector<CellChange> StateBoard::floor_changes_since(std::uint64_t revision) const {
    const lumo::Lock lock(mutex_);
    return floor_ ? floor_->changes_since(revision) : std::vector<CellChange>{};
}

RoomUpdate StateBoard::room_since(std::uint64_t epoch, std::uint64_t revision) const {
    const lumo::Lock lock(mutex_);
    RoomUpdate update;
    update.epoch = room_epoch_;
    update.revision = floor_revision_;
    update.map_name = map_name_;
    // A viewer at epoch 3, revision 40, when the room is at 4 gets the map and the changes since
    // 0: its 40 counted on the old floor.
    if (epoch != room_epoch_) {
        update.map = map_;
        update.run = run_;
        update.start = start_;
        if (floor_) update.reachable = floor_->reachable_rows();
        revision = 0;
    }
    if (floor_) update.changes = floor_->changes_since(revision);
    return update;
}

}  // namespace lumo_sim
