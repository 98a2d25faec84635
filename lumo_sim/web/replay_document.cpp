#include "web/replay_document.h"

#include "world/world.h"

namespace lumo_sim::web {

namespace {

// The document's own version, which the page checks.
constexpr int kDocumentVersion = 1;

Json header_json(const TraceHeader& h) {
    return {{"format", h.format},
            {"lumo_sim", h.lumo_sim},
            {"started_utc", h.started_utc},
            {"map", h.map_name},
            {"seed", h.seed},
            {"noise", h.noise},
            {"beam_deg", h.beam_deg},
            {"sensor_noise_cm", h.sensor_noise_cm},
            {"start", to_json(h.start)},
            {"duration_s", h.duration_s ? Json(*h.duration_s) : Json(nullptr)},
            {"app", h.app}};
}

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
    LiveState state = frame.state;
    // The self power-off is listed once, in "self_power_offs", rather than in every frame after it.
    state.controller.self_power_off.reset();
    Json j = state_json(state);
    j["at_s"] = rounded(frame.at_s, 3);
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
    return {{"epoch", off.epoch},
            {"at_s", rounded(off.at_s, 3)},
            {"t", rounded(off.view.t_s, 3)},
            {"pose", to_json(off.view.pose)},
            {"after", off.view.after},
            {"last_commands", off.view.last_commands},
            {"console", off.view.console}};
}

Json summary_json(const Summary& s) {
    return {{"coverage_percent", rounded(s.figures.coverage_percent(), 2)},
            {"reachable_coverage_percent", rounded(s.figures.reachable_coverage_percent(), 2)},
            {"bumps", s.figures.bumps},
            {"interrupts", s.figures.interrupts},
            {"dust_collected", rounded(s.figures.dust_collected, 3)},
            {"distance_cm", rounded(s.figures.distance_cm, 1)},
            {"self_power_off_s",
             s.self_power_off_s ? Json(rounded(*s.self_power_off_s, 3)) : Json(nullptr)}};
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
            {"summary", summary_json(replay.summary)}};
}

}  // namespace lumo_sim::web
