/*
 * Turns a finished replay into the one JSON object that the page's player loads. replay_document()
 * walks the rooms, frames, self power-offs, lines and events in their stored order, shapes each
 * into JSON, and sets the resulting arrays beside the header and the summary. The replay is only
 * read, and the helpers share no state. room_json(), state_json() and wire_json() supply the inner
 * shapes, to which the frames and lines add their own keys.
 */
#include "web/replay_document.h"

#include "world/world.h"

namespace lumo_sim::web {

namespace {

// The document's own version, which the page checks.
constexpr int kDocumentVersion = 1;

// The run's facts as the summary has them, and what else the header says of the recording.
Json header_json(const TraceHeader& h) {
    // The run's facts are the base object and the recording's fields join them at the same level,
    // so a key set below replaces one of the same name from to_json(h.run).
    Json j = to_json(h.run);
    j["format"] = h.format;
    j["started_utc"] = h.started_utc;
    j["map"] = h.map_name;
    j["start"] = to_json(h.start);
    return j;
}

// Fills a RoomUpdate by hand so that room_json() can serve a recorded room. The run's facts come
// from the summary and are the same for each room; the rest is the room's own.
Json room_of(const replay::Replay& replay, const replay::ReplayRoom& r) {
    RoomUpdate update;
    update.epoch = r.epoch;
    update.map_name = r.name;
    update.map = r.map;
    update.start = r.start;
    update.reachable = r.reachable;
    update.run = replay.summary.run;
    return {{"epoch", r.epoch},
            {"t0_s", rounded(r.t0_s, 3)},
            {"end_s", rounded(r.end_s, 3)},
            {"room", room_json(update)}};
}

Json frame_json(const replay::ReplayFrame& frame) {
    // A copy, because the replay is const and a field has to be cleared before the state is
    // written.
    LiveState state = frame.state;
    // The self power-off is listed once, in "self_power_offs", rather than in every frame after it.
    state.controller.self_power_off.reset();
    Json j = state_json(state);
    j["at_s"] = rounded(frame.at_s, 3);
    // One flat array, four numbers to a cell: column, row, dust in thousandths, swept flag. Column
    // 3, row 5 with 1200 left and swept adds 3, 5, 1200, 1, so a reader must step by four.
    Json cells = Json::array();
    for (const CellChange& c : frame.cells) {
        cells.push_back(c.cell.col);
        cells.push_back(c.cell.row);
        cells.push_back(c.dust_milli);
        cells.push_back(c.swept ? 1 : 0);
    }
    j["cells"] = std::move(cells);
    return j;
}

Json self_power_off_json(const replay::ReplaySelfPowerOff& off) {
    // An empty reason becomes null, so a reader need not treat an empty string as a special case.
    return {{"epoch", off.epoch},
            {"at_s", rounded(off.at_s, 3)},
            {"t", rounded(off.view.t_s, 3)},
            {"pose", to_json(off.view.pose)},
            {"after", off.view.after},
            {"last_commands", off.view.last_commands},
            {"console", off.view.console},
            {"why", off.view.why.empty() ? Json(nullptr) : Json(off.view.why)}};
}

}  // namespace

Json replay_document(const replay::Replay& replay, std::string_view name) {
    Json rooms = Json::array();
    for (const replay::ReplayRoom& r : replay.rooms) rooms.push_back(room_of(replay, r));
    Json frames = Json::array();
    for (const replay::ReplayFrame& f : replay.frames) frames.push_back(frame_json(f));
    Json offs = Json::array();
    for (const replay::ReplaySelfPowerOff& off : replay.self_power_offs) {
        offs.push_back(self_power_off_json(off));
    }
    Json lines = Json::array();
    for (const replay::ReplayLine& line : replay.lines) {
        Json j = wire_json(line.record);
        j["at_s"] = rounded(line.at_s, 3);
        lines.push_back(std::move(j));
    }
    Json events = Json::array();
    for (const replay::ReplayEvent& e : replay.events) {
        events.push_back(
            {{"at_s", rounded(e.at_s, 3)}, {"kind", replay::to_string(e.kind)}, {"text", e.text}});
    }
    return {{"replay", kDocumentVersion},
            {"name", name},
            {"header", header_json(replay.header)},
            {"warnings", replay.warnings},
            {"end_s", rounded(replay.end_s, 3)},
            {"rooms", std::move(rooms)},
            {"frames", std::move(frames)},
            {"self_power_offs", std::move(offs)},
            {"wire", std::move(lines)},
            {"events", std::move(events)},
            {"summary", to_json(replay.summary)}};
}

}  // namespace lumo_sim::web
