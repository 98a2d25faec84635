/*
 * Turns a recorded run into an MCAP file of JSON messages. The trace is replayed first; Exporter
 * then draws poses, console, wire, motion and suction from the trace's own entries, and sensor
 * readings and floor grids from the replay, and sorts them all by time. export_run registers
 * schemas and channels before writing the messages, and export_file wraps it so that the target
 * name appears once the file is complete. Times are nanoseconds from the run's start, and
 * positions are metres in the frame "map".
 */
#include "export/mcap_export.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <variant>

#include "catalog/embedded_file.h"
#include "export/mcap_writer.h"
#include "replay/replay.h"

namespace lumo_sim {

// export/schemas/*.json, generated at build time.
std::span<const EmbeddedFile> mcap_schema_files();

}  // namespace lumo_sim

namespace lumo_sim::mcap {

namespace {

using Json = nlohmann::ordered_json;

constexpr double kCellM = Map::kCellCm / 100.0;
// The cleaned floor is sent again at most this often of the run's clock.
constexpr std::uint64_t kCleanedPeriodNs = 1'000'000'000;
constexpr int kLogInfo = 2;  // foxglove.LogLevel INFO

// The names asked for come from kTopics, so a miss means that table and the built-in schemas
// disagree, not that the input is bad.
std::string_view schema_text(std::string_view file) {
    for (const EmbeddedFile& f : mcap_schema_files()) {
        if (f.name == file) return f.data;
    }
    throw std::logic_error("no schema " + std::string(file) + " built in");
}

// Three bytes become four digits, and a shorter tail is padded with '='. The single byte "M" (77)
// is shifted to the top of 24 bits, gives digits 19 and 16, and comes out as "TQ==".
std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to unsigned char matter where char is signed: a byte of 0x80 or more would
        // otherwise turn negative and set bits belonging to its neighbours.
        const auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16 |
                                                  static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                                  static_cast<unsigned char>(bytes[i + 2]));
        for (int s = 18; s >= 0; s -= 6) out.push_back(kDigits[(v >> s) & 63]);
    }
    if (const std::size_t left = bytes.size() - i; left > 0) {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16);
        if (left == 2)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]) << 8);
        out.push_back(kDigits[(v >> 18) & 63]);
        out.push_back(kDigits[(v >> 12) & 63]);
        out.push_back(left == 2 ? kDigits[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

Json stamp(std::uint64_t ns) {
    return {{"sec", ns / 1'000'000'000}, {"nsec", ns % 1'000'000'000}};
}

// Clamped while still signed, because a negative time converted to unsigned would wrap to an
// enormous one and sort last.
std::uint64_t ns_of_ms(double t_ms) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, replay::run_time(t_ms).count()));
}

// Rounded, so that a product a hair below a whole nanosecond is not cut down to the one before.
std::uint64_t ns_of_s(double t_s) {
    return static_cast<std::uint64_t>(std::max(0.0, std::round(t_s * 1e9)));
}

Json vector3(double x, double y) {
    return {{"x", x}, {"y", y}, {"z", 0.0}};
}

// A turn of `yaw` about z.
Json quaternion(double yaw) {
    // Quaternions hold the half angle: a yaw of pi/2 gives z and w of about 0.707 each.
    return {{"x", 0.0}, {"y", 0.0}, {"z", std::sin(yaw / 2.0)}, {"w", std::cos(yaw / 2.0)}};
}

// The values serve as subscripts of kTopics and of the channel array in export_run, so they must
// run from 0 without gaps.
enum class Topic { Pose, Transform, Sensors, Suction, Motion, Floor, Cleaned, Console, Wire };

struct TopicChannel {
    Topic topic;
    std::string_view name;
    std::string_view schema_file;
};

// Rows must stand in the order of Topic, since export_run looks up a message's name by its topic's
// value. Topics may share a schema file, as the two grids and the two logs do.
constexpr TopicChannel kTopics[] = {
    {Topic::Pose, kPoseTopic, "foxglove.PoseInFrame.json"},
    {Topic::Transform, kTransformTopic, "foxglove.FrameTransform.json"},
    {Topic::Sensors, kSensorsTopic, "lumo.Sensors.json"},
    {Topic::Suction, kSuctionTopic, "lumo.Suction.json"},
    {Topic::Motion, kMotionTopic, "lumo.Motion.json"},
    {Topic::Floor, kFloorTopic, "foxglove.Grid.json"},
    {Topic::Cleaned, kCleanedTopic, "foxglove.Grid.json"},
    {Topic::Console, kConsoleTopic, "foxglove.Log.json"},
    {Topic::Wire, kWireTopic, "foxglove.Log.json"},
};

struct Message {
    std::uint64_t ns;
    Topic topic;
    std::string data;
};

// A room's floor as a grid in `map`: its rows from the map's last (southmost) to its first, as a
// grid counts them from its corner at the origin northwards, `fields` bytes a cell.
class GridLayout {
  public:
    explicit GridLayout(const Map& map) : cols_(map.cols()), rows_(map.rows()) {}

    // The byte of grid cell `field` for map cell (col, row).
    std::size_t at(int col, int row, int fields, int field) const {
        // Flips the rows: on a map of 4 columns and 3 rows, cell (1, 0) lies in grid row 2, and
        // with 3 fields its first byte is (2 * 4 + 1) * 3 = 27 of 36.
        const auto grid_row = static_cast<std::size_t>(rows_ - 1 - row);
        return (grid_row * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(col)) *
                   static_cast<std::size_t>(fields) +
               static_cast<std::size_t>(field);
    }
    std::size_t bytes(int fields) const {
        return static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_) *
               static_cast<std::size_t>(fields);
    }

    // `data` must be filled through at() with as many fields as are named here. A field is one
    // byte, so its position in the list is also its offset in the cell.
    Json message(std::uint64_t ns, const std::vector<std::string_view>& fields,
                 std::string_view data) const {
        Json packed = Json::array();
        for (std::size_t i = 0; i < fields.size(); ++i)
            packed.push_back({{"name", fields[i]}, {"offset", i}, {"type", 1}});  // UINT8
        // The pose is the grid's south-west corner. Map rows run south from y = 0, so the last
        // row's far edge lies at -rows * kCellM.
        return {{"timestamp", stamp(ns)},
                {"frame_id", "map"},
                {"pose",
                 {{"position", vector3(0.0, -rows_ * kCellM)}, {"orientation", quaternion(0.0)}}},
                {"column_count", cols_},
                {"cell_size", {{"x", kCellM}, {"y", kCellM}}},
                {"row_stride", static_cast<std::size_t>(cols_) * fields.size()},
                {"cell_stride", fields.size()},
                {"fields", std::move(packed)},
                {"data", base64(data)}};
    }

  private:
    int cols_;
    int rows_;
};

// Keeps references to the trace and the replay, which must outlive it. messages() moves the
// collected list out, so an Exporter serves for one call.
class Exporter {
  public:
    Exporter(const replay::Trace& trace, const replay::Replay& replayed)
        : trace_(trace), replayed_(replayed) {}

    std::vector<Message> messages() {
        trace_lines();
        sensors();
        for (const replay::ReplayRoom& room : replayed_.rooms) floor(room);
        // Console lines are stamped when read and recorded a little later; all go by their time.
        std::stable_sort(out_.begin(), out_.end(),
                         [](const Message& a, const Message& b) { return a.ns < b.ns; });
        return std::move(out_);
    }

  private:
    void add(std::uint64_t ns, Topic topic, const Json& message) {
        // Console and wire text may hold bytes that are not valid UTF-8. With the default handler
        // dump() would throw on them and end the export; here they are replaced.
        out_.push_back({ns, topic, message.dump(-1, ' ', false, Json::error_handler_t::replace)});
    }

    void trace_lines() {
        // The trace holds changes, so the opening states are added by hand to give both topics a
        // value from time 0.
        add(0, Topic::Motion, motion(Motion::Stop));
        add(0, Topic::Suction, suction(Suction::Off));
        for (const replay::TraceEntry& entry : trace_.entries) {
            const std::uint64_t ns = ns_of_ms(entry.t_ms);
            std::visit([&](const auto& line) { take(ns, line); }, entry.line);
        }
    }

    void take(std::uint64_t ns, const replay::PoseSample& sample) {
        const Pose& p = sample.pose;
        const double x = p.x_cm / 100.0;
        // The map's y grows southwards and the frame's northwards, hence the sign: y_cm = 250
        // becomes -2.5 m.
        const double y = -p.y_cm / 100.0;
        add(ns, Topic::Pose,
            {{"timestamp", stamp(ns)},
             {"frame_id", "map"},
             {"pose", {{"position", vector3(x, y)}, {"orientation", quaternion(p.heading_rad)}}}});
        // The same pose again as a transform from "map" to "base_link", for viewers that place
        // things by frames.
        add(ns, Topic::Transform,
            {{"timestamp", stamp(ns)},
             {"parent_frame_id", "map"},
             {"child_frame_id", "base_link"},
             {"translation", vector3(x, y)},
             {"rotation", quaternion(p.heading_rad)}});
    }

    void take(std::uint64_t ns, const replay::ConsoleEntry& console) {
        add(ns, Topic::Console, log(ns, console.text, to_string(console.stream)));
    }

    // Notes produce no message, but std::visit needs a take() for them to compile.
    void take(std::uint64_t, const replay::Note&) {}

    // Lines, motion and suction are exported, and other kinds of event fall through without a
    // message. A received line that was invalid keeps its text, with the reason added after it.
    void take(std::uint64_t ns, const RunEvent& event) {
        if (const auto* sent = std::get_if<LineSent>(&event)) {
            add(ns, Topic::Wire, log(ns, sent->line, "to controller"));
        } else if (const auto* received = std::get_if<LineReceived>(&event)) {
            std::string text = received->line;
            if (const auto* bad = std::get_if<InvalidLine>(&received->what))
                text += "  (ignored: " + bad->reason + ")";
            add(ns, Topic::Wire, log(ns, text, "from controller"));
        } else if (const auto* m = std::get_if<MotionChange>(&event)) {
            add(ns, Topic::Motion, motion(m->motion));
        } else if (const auto* s = std::get_if<SuctionChange>(&event)) {
            add(ns, Topic::Suction, suction(s->suction));
        }
    }

    static Json log(std::uint64_t ns, std::string_view text, std::string_view name) {
        return {{"timestamp", stamp(ns)}, {"level", kLogInfo}, {"message", text},
                {"name", name},           {"file", ""},        {"line", 0}};
    }

    static Json motion(Motion m) {
        // Numbers beside the name let the motion be plotted. Drive and turn exclude each other:
        // Backward gives -1 and 0, TurnLeft 0 and 1, and Stop 0 for both.
        const int drive = m == Motion::Forward ? 1 : m == Motion::Backward ? -1 : 0;
        const int turn = m == Motion::TurnLeft ? 1 : m == Motion::TurnRight ? -1 : 0;
        return {{"motion", to_string(m)}, {"drive", drive}, {"turn", turn}};
    }

    static Json suction(Suction s) {
        // The level is the enumerator's own value, so renumbering Suction changes what is
        // exported.
        return {{"suction", to_string(s)}, {"level", static_cast<int>(s)}};
    }

    void sensors() {
        for (const replay::ReplayFrame& frame : replayed_.frames) {
            const WorldSnapshot& w = frame.state.world;
            add(ns_of_s(frame.at_s), Topic::Sensors,
                {{"front_cm", w.readings.front},
                 {"left_cm", w.readings.left},
                 {"right_cm", w.readings.right},
                 {"dust", w.readings.dust},
                 {"bumped", w.blocked}});
        }
    }

    // The room's floor once at its start; what is swept at its start, then whenever it changed
    // but at most once a second, and as the room ended.
    void floor(const replay::ReplayRoom& room) {
        const Map& map = *room.map;
        const GridLayout grid(map);
        std::string cells(grid.bytes(3), '\0');
        for (int row = 0; row < map.rows(); ++row) {
            const auto r = static_cast<std::size_t>(row);
            // `reachable` may have fewer or shorter rows than the map; cells it does not cover
            // count as not reachable.
            const std::string_view reachable = r < room.reachable.size()
                                                   ? std::string_view(room.reachable[r])
                                                   : std::string_view();
            for (int col = 0; col < map.cols(); ++col) {
                const auto c = static_cast<std::size_t>(col);
                cells[grid.at(col, row, 3, 0)] = map.solid(col, row) ? 1 : 0;
                cells[grid.at(col, row, 3, 1)] = static_cast<char>(map.dust(col, row));
                cells[grid.at(col, row, 3, 2)] = c < reachable.size() && reachable[c] == '1';
            }
        }
        const std::uint64_t start = ns_of_s(room.t0_s);
        add(start, Topic::Floor, grid.message(start, {"solid", "dust", "reachable"}, cells));

        // Frames carry changes rather than whole grids, so this one grid is kept across the room's
        // frames and updated in their order.
        std::string swept(grid.bytes(1), '\0');
        std::vector<const replay::ReplayFrame*> frames;
        for (const replay::ReplayFrame& f : replayed_.frames) {
            // The epoch ties a frame to its room; changes from another room would mark the wrong
            // cells.
            if (f.state.epoch == room.epoch) frames.push_back(&f);
        }
        std::optional<std::uint64_t> sent;
        bool changed = true;  // the start is sent whatever it holds
        for (std::size_t i = 0; i < frames.size(); ++i) {
            for (const CellChange& c : frames[i]->cells) {
                // at() does no range check, so a cell outside the map would index outside `swept`.
                if (!map.contains(c.cell.col, c.cell.row)) continue;
                char& cell = swept[grid.at(c.cell.col, c.cell.row, 1, 0)];
                // Compared before the overwrite, so a cell reported again with the value it
                // already has does not cause a message.
                changed |= cell != static_cast<char>(c.swept);
                cell = static_cast<char>(c.swept);
            }
            const std::uint64_t ns = ns_of_s(frames[i]->at_s);
            const bool last = i + 1 == frames.size();
            // A change held back stays flagged until a later frame sends it. After a grid at 0 s,
            // a change at 0.4 s waits for the first frame at or after 1 s, or for the room's last
            // frame, even if that one changes nothing itself.
            if (changed && (!sent || ns >= *sent + kCleanedPeriodNs || last)) {
                add(ns, Topic::Cleaned, grid.message(ns, {"swept"}, swept));
                sent = ns;
                changed = false;
            }
        }
    }

    const replay::Trace& trace_;
    const replay::Replay& replayed_;
    std::vector<Message> out_;
};

// The run's facts, for people opening the file.
StringMap run_metadata(const TraceHeader& header) {
    StringMap values;
    const Json run = to_json(header.run);
    // items() refers to the object it is called on, so `run` is a named variable that outlives the
    // loop. Strings are taken bare because dump() would put quotes around them.
    for (const auto& [key, value] : run.items())
        values[key] = value.is_string() ? value.get<std::string>() : value.dump();
    // Set after the loop, so these three replace facts of the same name from the run.
    values["started_utc"] = header.started_utc;
    values["map"] = header.map_name;
    values["time"] = "nanoseconds since the start of the run";
    return values;
}

}  // namespace

ExportResult export_run(const replay::Trace& trace, std::ostream& out, std::string_view library) {
    const replay::Replay replayed = replay::replay_trace(trace);
    std::vector<Message> messages = Exporter(trace, replayed).messages();

    Writer writer(out, {"", std::string(library)});
    std::map<std::string_view, std::uint16_t> schemas;
    std::uint16_t channels[std::size(kTopics)];
    for (const TopicChannel& entry : kTopics) {
        // A schema shared by several topics is added once: the nine topics here need seven. The id
        // stays in the map for the later topics that name the same file.
        auto [it, added] = schemas.try_emplace(entry.schema_file, 0);
        if (added) {
            const Json schema = Json::parse(schema_text(entry.schema_file));
            it->second = writer.add_schema(schema.at("title").get<std::string>(), "jsonschema",
                                           schema.dump());
        }
        channels[static_cast<int>(entry.topic)] =
            writer.add_channel(it->second, entry.name, "json");
    }
    writer.add_metadata("lumo_run", run_metadata(trace.header));

    ExportResult result;
    result.warnings = replayed.warnings;
    // Starting at zero lists topics that got no messages as well.
    for (const TopicChannel& entry : kTopics) result.messages[std::string(entry.name)] = 0;
    for (const Message& m : messages) {
        writer.write(channels[static_cast<int>(m.topic)], m.ns, m.ns, m.data);
        ++result.messages[std::string(kTopics[static_cast<int>(m.topic)].name)];
    }
    writer.finish();
    result.bytes = writer.bytes_written();
    // The list is sorted, so its ends are the earliest and latest times. The opening motion and
    // suction messages put the first at 0.
    if (!messages.empty()) {
        result.first_ns = messages.front().ns;
        result.last_ns = messages.back().ns;
    }
    return result;
}

ExportResult export_file(const std::filesystem::path& trace_file,
                         const std::filesystem::path& mcap_file, std::string_view library) {
    // Loaded before the partial file is made, so an unreadable trace leaves nothing to clean up.
    const replay::Trace trace = replay::load_trace(trace_file);
    std::filesystem::path partial = mcap_file;
    // Placed beside the target so that the rename stays within one filesystem, with the process id
    // keeping concurrent exports to the same target apart.
    partial += ".partial-" + std::to_string(::getpid());
    ExportResult result;
    try {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + mcap_file.string());
        result = export_run(trace, out, library);
        // Closed explicitly because buffered data may fail to reach the disk only now, and the
        // check below must see that before the rename replaces any earlier file.
        out.close();
        if (!out) throw std::runtime_error("cannot write " + mcap_file.string());
        std::filesystem::rename(partial, mcap_file);
    } catch (...) {
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed removal cannot displace the
        // error being passed on.
        std::filesystem::remove(partial, ignored);
        throw;
    }
    return result;
}

}  // namespace lumo_sim::mcap
