/*
 * Reads a trace, a text with one JSON object to a line, into a header and a list of timed entries.
 * load_trace fetches the file's bytes and read_trace splits them into lines, giving the first to
 * header_of and the later ones to line_of. A RecordError raised while reading fields becomes a
 * TraceError, to which load_trace adds the file's name. Lines of an unknown kind are counted and
 * passed over, but a malformed line or a wrong value in a known kind ends the reading. The entries
 * stay in the order of the file; the replay sorts them by time.
 */
#include "replay/trace_reader.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "host/clock_speed.h"
#include "results/json_fields.h"

namespace lumo_sim::replay {

namespace {

using Json = nlohmann::json;

// A world step: a whole number, never below 0.
std::int64_t whole(const Fields& f, const char* key) {
    const std::int64_t value = f.integer(key);
    if (value < 0) f.fail(key, "is not a whole number of at least 0");
    return value;
}

// A pose as lines write it, heading in degrees.
Pose pose_of(const Fields& f) {
    return {f.number("x_cm"), f.number("y_cm"), radians(f.number("heading_deg"))};
}

// A start or a self power-off's pose, to the bit.
Pose exact_pose_of(const Fields& f) {
    // Radians are taken as they stand: converting from degrees could change the last bits, and a
    // replay from a slightly different start may take another path.
    return {f.number("x_cm"), f.number("y_cm"), f.number("heading_rad")};
}

// Finds the value whose to_string gives the text, so names read here match the names written
// elsewhere. Only values in the table passed in are found; one that the enum has but the table
// lacks is refused.
template <typename Enum, std::size_t N>
Enum named(const Fields& f, const char* key, const Enum (&values)[N]) {
    const std::string name = f.string(key);
    for (const Enum value : values) {
        if (to_string(value) == name) return value;
    }
    f.fail(key, "is not one this lumo_sim knows: " + name);
}

// These tables list what a trace may name. A value added to one of the enums has to be added here
// before traces that hold it can be read.
constexpr Motion kMotions[] = {Motion::Stop, Motion::Forward, Motion::Backward, Motion::TurnLeft,
                               Motion::TurnRight};
constexpr Suction kSuctions[] = {Suction::Off, Suction::On, Suction::Up};
constexpr Direction kDirections[] = {Direction::In, Direction::Out, Direction::AppOut,
                                     Direction::AppErr};
constexpr PowerWatch::State kStates[] = {PowerWatch::State::Off, PowerWatch::State::On,
                                         PowerWatch::State::SwitchedOff};

TraceHeader header_of(const Fields& f) {
    TraceHeader h;
    h.format = static_cast<int>(f.integer("lumo_trace"));  // checked before
    h.run.version = f.string("lumo_sim");
    h.run.seed = f.unsigned_integer("seed");
    h.run.noise = f.number("noise");
    h.run.beam_deg = f.number("beam_deg");
    h.run.sensor_noise_cm = f.number("sensor_noise_cm");
    // A run may have neither a set duration nor an app. A missing app becomes an empty text, which
    // the replay takes to mean none.
    h.run.duration_s = f.optional_number("duration_s");
    h.run.app = f.optional_string("app").value_or("");
    // Traces from before sped-up clocks ran in real time.
    if (f.has("speed")) {
        const std::int64_t speed = f.integer("speed");
        // Checked as a 64-bit number before the cast, so a huge value cannot wrap into the range
        // when it is narrowed to int.
        if (speed < 1 || speed > clock_speed::kMaxSpeed) {
            f.fail("speed", "is not from 1 to " + std::to_string(clock_speed::kMaxSpeed));
        }
        h.run.speed = static_cast<int>(speed);
    }
    // Traces from before the virtual clock ran on the host's.
    if (f.has("clock")) {
        const std::string clock = f.string("clock");
        if (clock != "real" && clock != "virtual") f.fail("clock", "is not real or virtual");
        h.run.virtual_clock = clock == "virtual";
    }
    h.started_utc = f.string("started_utc");
    const Fields map = f.object("map");
    h.map_name = map.string("name");
    h.map_text = map.string("text");
    h.start = exact_pose_of(f.object("start"));
    h.pose_period_ms = f.number("pose_period_ms");
    return h;
}

// What the simulation took a line from the controller for.
Incoming taken_as(const Fields& f) {
    const std::string as = f.string("as");
    // The word under "as" decides which other keys are read: "why" for an ignored line, "set" for
    // a command, none for a sensor request.
    if (as == "ignored") return InvalidLine{f.string("why")};
    if (as == "sensor_request") return SensorRequest{};
    if (as != "command") f.fail("as", "is not one this lumo_sim knows: " + as);
    const Fields set = f.object("set");
    ControlCommand command;
    // A key missing from "set" leaves that part of the command unset, so a command that names only
    // a motion says nothing about the suction.
    if (set.has("motion")) command.motion = named(set, "motion", kMotions);
    if (set.has("suction")) command.suction = named(set, "suction", kSuctions);
    return command;
}

// Tells a line's kind by the keys it has; the first match in this order wins. An unknown kind
// gives nullopt, which read_trace counts, while a known key with a bad value fails. "step" decides
// nothing by itself, because several kinds carry it.
std::optional<TraceLine> line_of(const Fields& f) {
    if (f.has("dir")) {
        const Direction dir = named(f, "dir", kDirections);
        std::string line = f.string("line");
        // Out and In are the wire's two directions and count as events of the run. What remains
        // after them is the controller's own output, which becomes a console entry.
        if (dir == Direction::Out) return RunEvent{LineSent{std::move(line)}};
        if (dir == Direction::In) return RunEvent{LineReceived{std::move(line), taken_as(f)}};
        return ConsoleEntry{dir, std::move(line)};
    }
    if (f.has("pose")) return PoseSample{pose_of(f.object("pose"))};
    if (f.has("note")) return Note{f.string("note")};
    if (f.has("motion"))
        return RunEvent{MotionChange{whole(f, "step"), named(f, "motion", kMotions)}};
    if (f.has("suction")) {
        return RunEvent{SuctionChange{whole(f, "step"), named(f, "suction", kSuctions)}};
    }
    if (f.has("power")) {
        const std::string power = f.string("power");
        if (power != "on" && power != "off") f.fail("power", "is not on or off");
        // "again" may be missing, which is read as a first press.
        return RunEvent{PowerPress{power == "on", f.has("again") && f.boolean("again")}};
    }
    if (f.has("connected")) return RunEvent{ConnectionChange{f.boolean("connected")}};
    if (f.has("controller"))
        return RunEvent{ControllerPowerChange{named(f, "controller", kStates)}};
    if (f.has("controller_ended")) {
        const Fields e = f.object("controller_ended");
        // at_ms is the exit's own time, kept apart from the t_ms of the line that reports it.
        return RunEvent{ControllerExit{e.string("how"), run_time(e.number("at_ms"))}};
    }
    if (f.has("interrupt")) {
        const Fields i = f.object("interrupt");
        // Clamped before the cast, since converting a double beyond the range of int is undefined.
        // The cast cuts the fraction, so 12.9 becomes 12.
        const double front = std::clamp(i.number("front_cm"), 0.0, 1e6);
        return RunEvent{InterruptRaised{whole(f, "step"), static_cast<int>(front),
                                        i.boolean("bumped"), i.boolean("delivered")}};
    }
    if (f.has("self_power_off")) {
        const Fields o = f.object("self_power_off");
        SelfPowerOff off;
        off.view.t_s = o.number("t_s");
        off.view.pose = exact_pose_of(o.object("pose"));
        off.view.after = o.string("after");
        off.view.last_commands = o.strings("last_commands");
        off.view.console = o.strings("console");
        // A trace written before lumo_sim explained its switch-offs has no sentence.
        if (o.has("why")) off.view.why = o.string("why");
        return RunEvent{std::move(off)};
    }
    // The key alone is enough; its value is not looked at.
    if (f.has("time_up")) return RunEvent{TimeUp{}};
    if (f.has("room")) {
        const Fields r = f.object("room");
        const Fields map = r.object("map");
        // ended_step belongs to the room before this one, whereas the map and start belong to the
        // new room.
        return RunEvent{RoomStart{whole(r, "ended_step"), map.string("name"), map.string("text"),
                                  exact_pose_of(r.object("start"))}};
    }
    if (f.has("end")) return RunEvent{RunEnd{whole(f.object("end"), "step")}};
    return std::nullopt;
}

std::string line_place(std::size_t line_number) {
    return "line " + std::to_string(line_number) + " of the trace";
}

}  // namespace

// Converts to the nearest nanosecond, so 1.5 ms gives 1,500,000. The clamp comes first, because a
// count too large for 64 bits could not be converted: 1e12 ms are 1e18 ns, below the limit of
// about 9.2e18.
std::chrono::nanoseconds run_time(double t_ms) {
    constexpr double kFarMs = 1e12;  // far past any run, and still a count of nanoseconds
    return std::chrono::round<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::milli>(std::clamp(t_ms, -kFarMs, kFarMs)));
}

// Takes one line at a time off the front of the text. The first line that is not empty has to be
// the header, and each later one becomes an entry or adds to unknown_lines.
Trace read_trace(std::string_view all) {
    if (all.empty()) throw TraceError("the file is empty: it is not a trace");
    Trace trace;
    std::size_t line_number = 0;
    bool header_read = false;
    while (!all.empty()) {
        const std::size_t end = all.find('\n');
        if (end == std::string_view::npos) {
            // lumo_sim ends every line it writes; one without its end was cut off mid-write.
            if (!header_read)
                throw TraceError("the file is not a trace: its first line is cut short");
            trace.truncated = true;
            break;
        }
        const std::string_view line = all.substr(0, end);
        all.remove_prefix(end + 1);
        // Counted before empty lines are skipped, so messages give the line number that an editor
        // shows.
        ++line_number;
        if (line.empty()) continue;
        // With exceptions turned off, malformed text gives a discarded value. The tests below can
        // then word the error for a header or for a later line.
        const Json j = Json::parse(line, nullptr, false);
        if (!header_read) {
            // The header's tests build on each other: it has to be an object before its keys are
            // looked up, and its format has to match before header_of reads the rest, since
            // another format may have other keys.
            if (j.is_discarded() || !j.is_object()) {
                throw TraceError("the file is not a trace: its first line is not a JSON object");
            }
            if (!j.contains("lumo_trace") && j.contains("seq") && j.contains("dir")) {
                throw TraceError(
                    "the file is a wire log, as the live page saved it without a trace, not a "
                    "trace: only a run recorded with lumo_sim --trace FILE can be replayed");
            }
            if (!j.contains("lumo_trace")) {
                throw TraceError(
                    j.contains("t_ms")
                        ? "the trace has no header: lumo_sim before trace format 1 did not "
                          "record the map and seed, so it cannot be replayed"
                        : "the file is not a trace: its first line is not a trace header");
            }
            const Json& format = j["lumo_trace"];
            // The type is tested first, so the number is fetched only from an integer; 1.0 and "1"
            // are refused.
            if (!format.is_number_integer() || format.get<std::int64_t>() < 1) {
                throw TraceError("the trace's format is not one lumo_sim knows");
            }
            // Together with the next test this leaves exactly kFormat to be read.
            if (format.get<std::int64_t>() < TraceHeader::kFormat) {
                throw TraceError(
                    "the trace is of format " + std::to_string(format.get<std::int64_t>()) +
                    ", from an older lumo_sim whose traces do not record every event the "
                    "figures need, so it cannot be replayed");
            }
            if (format.get<std::int64_t>() > TraceHeader::kFormat) {
                throw TraceError(
                    "the trace is of format " + std::to_string(format.get<std::int64_t>()) +
                    ", newer than this lumo_sim reads (" + std::to_string(TraceHeader::kFormat) +
                    "): replay it with a newer lumo_sim");
            }
            try {
                trace.header = header_of(Fields(j, "the trace's header"));
            } catch (const RecordError& e) {
                throw TraceError(e.what());
            }
            header_read = true;
            continue;
        }
        // A whole line that is not an object stops the reading, because the replay might otherwise
        // miss a change it needs. Only a last line without its end is dropped with a mark.
        if (j.is_discarded() || !j.is_object()) {
            throw TraceError(line_place(line_number) +
                             " is not a JSON object: the file is damaged");
        }
        try {
            const Fields f(j, line_place(line_number));
            // Read before the kind is known, so even a line of an unknown kind is asked for its
            // time.
            const double t_ms = f.number("t_ms");
            if (std::optional<TraceLine> kind = line_of(f)) {
                trace.entries.push_back({t_ms, std::move(*kind)});
            } else {
                ++trace.unknown_lines;
            }
        } catch (const RecordError& e) {
            throw TraceError(e.what());
        }
    }
    // Reached when the text holds nothing but empty lines.
    if (!header_read) throw TraceError("the file is not a trace: it has no header line");
    return trace;
}

Trace load_trace(const std::filesystem::path& file) {
    std::error_code ec;
    // The error_code overload reports a missing file or a directory through ec instead of throwing
    // a filesystem error. The size is known before anything is read, so a file over the limit is
    // never loaded.
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) throw TraceError(file.string() + ": cannot read the trace: " + ec.message());
    if (size > kMaxTraceBytes) {
        // Shifting by 20 gives whole MiB, rounded down, so a file just over the limit is reported
        // with the limit's own number.
        throw TraceError(file.string() + ": the trace is " + std::to_string(size >> 20) +
                         " MiB; traces over " + std::to_string(kMaxTraceBytes >> 20) +
                         " MiB are not replayed");
    }
    // Binary mode keeps the bytes as they are on platforms that would translate line ends in text
    // mode.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in && !in.eof()) throw TraceError(file.string() + ": cannot read the trace");
    try {
        // An empty file arrives here as an empty text, which read_trace refuses with a message of
        // its own.
        return read_trace(bytes.str());
    } catch (const TraceError& e) {
        // read_trace knows only the text, so the file's name is added here.
        throw TraceError(file.string() + ": " + e.what());
    }
}

}  // namespace lumo_sim::replay
