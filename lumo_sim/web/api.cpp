/*
 * Turns the live state, floor, rooms, wire records and map catalogue into JSON, and reads string
 * fields back out of request bodies. Larger builders call smaller ones, so a nested value keeps
 * one shape wherever it appears: the floor inside a room is what floor_json also makes for a
 * stream frame. The builders work only on their arguments and keep nothing between calls. Values
 * become text in to_text.
 */
#include "web/api.h"

#include "results/summary.h"
#include "world/robot.h"

namespace lumo_sim::web {

namespace {

// Map text without the robot's start: '#' solid, '.' clean floor, '1'-'9' dust.
Json grid_rows(const Map& map) {
    Json rows = Json::array();
    for (int row = 0; row < map.rows(); ++row) {
        // The row starts as clean floor, so the loop writes only the solid and the dusty cells.
        std::string text(static_cast<std::size_t>(map.cols()), '.');
        for (int col = 0; col < map.cols(); ++col) {
            char& cell = text[static_cast<std::size_t>(col)];
            if (map.solid(col, row)) {
                cell = '#';
            } else if (const int dust = map.dust(col, row); dust > 0) {
                // One character holds the dust, so it must stay within 1 to 9: a dust of 3 gives
                // '3'.
                cell = static_cast<char>('0' + dust);
            }
        }
        rows.push_back(std::move(text));
    }
    return rows;
}

}  // namespace

Json controller_json(const ControllerView& c) {
    // Stays null when there is no self power-off to show, so the key is present either way.
    Json self_power_off = nullptr;
    if (const SelfPowerOffView* off = c.self_power_off.get()) {
        self_power_off = {{"t", rounded(off->t_s, 3)}, {"pose", to_json(off->pose)},
                          {"after", off->after},       {"last_commands", off->last_commands},
                          {"console", off->console},   {"why", off->why}};
    }
    return {{"state", to_string(c.state)},
            {"self_power_off", std::move(self_power_off)},
            {"run_here", c.run_here},
            {"ended", c.ended.empty() ? Json(nullptr) : Json(c.ended)}};
}

Json state_json(const LiveState& s) {
    // "t" is the elapsed count divided by 1e6, then rounded: a count of 2500000 gives 2.5.
    const WorldSnapshot& w = s.world;
    return {
        {"epoch", s.epoch},
        {"t", rounded(static_cast<double>(w.elapsed.count()) / 1e6, 3)},
        {"connected", s.connected},
        {"power_on", s.power_on},
        {"controller", controller_json(s.controller)},
        {"pose", to_json(w.pose)},
        {"motion", to_string(w.motion)},
        {"suction", to_string(w.suction)},
        {"blocked", w.blocked},
        {"readings",
         {{"front", w.readings.front},
          {"left", w.readings.left},
          {"right", w.readings.right},
          {"dust", w.readings.dust}}},
        {"figures", to_json(w.figures)},
        {"wire", to_json(s.wire)},
        {"reaction_ms", to_json(s.reactions)},
    };
}

Json floor_json(std::uint64_t epoch, std::uint64_t revision,
                const std::vector<CellChange>& changes) {
    // Four numbers per cell (column, row, dust in thousandths, swept) keep a frame small.
    Json cells = Json::array();
    // The array is flat, so a reader must step through it in fours: a swept cell at column 4, row
    // 2 with 1500 thousandths of dust adds 4, 2, 1500, 1.
    for (const CellChange& c : changes) {
        cells.push_back(c.cell.col);
        cells.push_back(c.cell.row);
        cells.push_back(c.dust_milli);
        cells.push_back(c.swept ? 1 : 0);
    }
    return {{"epoch", epoch}, {"revision", revision}, {"cells", std::move(cells)}};
}

Json room_json(const RoomUpdate& update) {
    Json room = {{"epoch", update.epoch}, {"name", update.map_name}};
    // Without a map the object holds only the epoch, the name and the floor, so a reader must not
    // count on the grid or the sizes.
    if (update.map) {
        const Map& map = *update.map;
        room["cols"] = map.cols();
        room["rows"] = map.rows();
        room["cell_cm"] = Map::kCellCm;
        room["grid"] = grid_rows(map);
        room["start"] = to_json(update.start);
        room["reachable"] = update.reachable;
        room["run"] = to_json(update.run);
        room["robot"] = {{"radius_cm", robot::kRadiusCm},
                         {"inlet_radius_cm", robot::kInletRadiusCm},
                         {"range_max_cm", robot::kRangeMaxCm}};
        room["blocked_cm"] = {{"front", kFrontBlockedCm}, {"side", kSideBlockedCm}};
    }
    room["floor"] = floor_json(update.epoch, update.revision, update.changes);
    return room;
}

Json wire_json(const WireRecord& r) {
    Json line = {{"seq", r.seq},
                 {"t_ms", rounded(r.t_ms, 1)},
                 {"dir", to_string(r.direction)},
                 {"text", r.text}};
    // The key is left out, not sent empty, when the record has no note.
    if (!r.note.empty()) line["note"] = r.note;
    return line;
}

Json wire_json(const std::vector<WireRecord>& records) {
    Json lines = Json::array();
    for (const WireRecord& r : records) lines.push_back(wire_json(r));
    return lines;
}

Json maps_json(const MapCatalog& catalog, std::string_view current) {
    Json maps = Json::array();
    for (const MapCatalog::Entry& e : catalog.entries()) {
        maps.push_back({{"name", e.name},
                        {"description", e.description},
                        {"width_cm", e.map.width_cm()},
                        {"height_cm", e.map.height_cm()}});
    }
    return {{"current", current}, {"maps", std::move(maps)}};
}

Json error_json(std::string_view message) {
    return {{"error", message}};
}

std::string to_text(const Json& json) {
    // An indent of -1 puts the whole value on one line, with line breaks inside strings escaped.
    // The event stream's data field and the line-per-record log download both depend on that.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> string_field(std::string_view body, std::string_view key,
                                        std::string& error) {
    // With exceptions turned off, bad input comes back as a discarded value, which the next test
    // turns into a message.
    const Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded()) {
        error = "the body is not JSON";
        return std::nullopt;
    }
    if (!json.is_object()) {
        error = "the body must be a JSON object";
        return std::nullopt;
    }
    const auto field = json.find(std::string(key));
    // A missing key and a value of another type get the same message. An empty string is accepted,
    // and `error` is left untouched on success.
    if (field == json.end() || !field->is_string()) {
        error = "the body needs a string \"" + std::string(key) + "\"";
        return std::nullopt;
    }
    return field->get<std::string>();
}

}  // namespace lumo_sim::web
