#include "web/event_stream.h"

#include "web/api.h"

namespace lumo_sim::web {

namespace {

void append_event(std::string& out, std::string_view name, const Json& data) {
    out += "event: ";
    out += name;
    out += "\ndata: ";
    out += to_text(data);
    out += "\n\n";
}

}  // namespace

std::string EventStream::next_events() {
    std::string out;
    if (!started_) {
        // Lost viewers (a restarted server, a dropped connection) come back after a second.
        out += "retry: 1000\n\n";
        started_ = true;
    }
    const RoomUpdate room = board_.room_since(epoch_, revision_);
    if (room.map) append_event(out, "room", room_json(room));
    // A viewer that is new or has fallen behind gets the newest lines, as many as it keeps.
    const std::vector<WireRecord> lines = wire_log_.since(wire_seq_, kMaxLinesPerFrame);
    if (!lines.empty()) wire_seq_ = lines.back().seq;

    // The room event, when there is one, carries the floor; the frame then has no changes.
    static const std::vector<CellChange> none;
    const Json frame = {
        {"state", state_json(board_.latest())},
        {"floor", floor_json(room.epoch, room.revision, room.map ? none : room.changes)},
        {"wire", wire_json(lines)}};
    append_event(out, "frame", frame);

    epoch_ = room.epoch;
    revision_ = room.revision;
    return out;
}

StreamGate::Pass::~Pass() {
    if (gate_) gate_->leave();
}

std::optional<StreamGate::Pass> StreamGate::enter() {
    const lumo::Lock lock(mutex_);
    if (is_closed_ || open_ >= max_open_) return std::nullopt;
    ++open_;
    return Pass(*this);
}

void StreamGate::leave() {
    const lumo::Lock lock(mutex_);
    --open_;
}

bool StreamGate::sleep_until(Clock::time_point deadline) const {
    lumo::Lock lock(mutex_);
    return !lock.wait_until(closed_, deadline, [this] {
        mutex_.assert_held();
        return is_closed_;
    });
}

void StreamGate::close() {
    {
        const lumo::Lock lock(mutex_);
        is_closed_ = true;
    }
    closed_.notify_all();
}

std::size_t StreamGate::open_streams() const {
    const lumo::Lock lock(mutex_);
    return open_;
}

}  // namespace lumo_sim::web
