#include "replay/trace_reader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "host/clock_speed.h"

namespace lumo_sim::replay {

namespace {

using Json = nlohmann::json;

// A line's fault, before the reader adds which line it was.
class LineError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

const Json& field(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) throw LineError(std::string("it has no \"") + key + "\"");
    return *it;
}

double number(const Json& object, const char* key) {
    const Json& value = field(object, key);
    if (!value.is_number() || !std::isfinite(value.get<double>())) {
        throw LineError(std::string("its \"") + key + "\" is not a number");
    }
    return value.get<double>();
}

std::int64_t whole(const Json& object, const char* key) {
    const Json& value = field(object, key);
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0) {
        throw LineError(std::string("its \"") + key + "\" is not a whole number of 0 or more");
    }
    return value.get<std::int64_t>();
}

std::string text(const Json& object, const char* key) {
    const Json& value = field(object, key);
    if (!value.is_string()) throw LineError(std::string("its \"") + key + "\" is not text");
    return value.get<std::string>();
}

bool flag(const Json& object, const char* key) {
    const Json& value = field(object, key);
    if (!value.is_boolean())
        throw LineError(std::string("its \"") + key + "\" is not true or false");
    return value.get<bool>();
}

const Json& object_field(const Json& object, const char* key) {
    const Json& value = field(object, key);
    if (!value.is_object()) throw LineError(std::string("its \"") + key + "\" is not an object");
    return value;
}

std::vector<std::string> texts(const Json& object, const char* key) {
    const Json& value = field(object, key);
    if (!value.is_array()) throw LineError(std::string("its \"") + key + "\" is not a list");
    std::vector<std::string> out;
    for (const Json& item : value) {
        if (!item.is_string()) throw LineError(std::string("its \"") + key + "\" holds non-text");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// A pose as lines write it, heading in degrees.
Pose pose_of(const Json& object) {
    return {number(object, "x_cm"), number(object, "y_cm"), radians(number(object, "heading_deg"))};
}

// A start or a self power-off's pose, to the bit.
Pose exact_pose_of(const Json& object) {
    return {number(object, "x_cm"), number(object, "y_cm"), number(object, "heading_rad")};
}

template <typename Enum, std::size_t N>
Enum named(const Json& object, const char* key, const Enum (&values)[N]) {
    const std::string name = text(object, key);
    for (const Enum value : values) {
        if (to_string(value) == name) return value;
    }
    throw LineError(std::string("its \"") + key + "\" is not one this lumo_sim knows: " + name);
}

constexpr Motion kMotions[] = {Motion::Stop, Motion::Forward, Motion::Backward, Motion::TurnLeft,
                               Motion::TurnRight};
constexpr Suction kSuctions[] = {Suction::Off, Suction::On, Suction::Up};
constexpr Direction kDirections[] = {Direction::In, Direction::Out, Direction::AppOut,
                                     Direction::AppErr};
constexpr PowerWatch::State kStates[] = {PowerWatch::State::Off, PowerWatch::State::On,
                                         PowerWatch::State::SwitchedOff};

// Text, or nothing for null.
std::string text_or_empty(const Json& object, const char* key) {
    return field(object, key).is_null() ? std::string() : text(object, key);
}

TraceHeader header_of(const Json& j) {
    TraceHeader h;
    h.format = static_cast<int>(whole(j, "lumo_trace"));
    h.run.version = text(j, "lumo_sim");
    h.run.seed = static_cast<std::uint64_t>(whole(j, "seed"));
    h.run.noise = number(j, "noise");
    h.run.beam_deg = number(j, "beam_deg");
    h.run.sensor_noise_cm = number(j, "sensor_noise_cm");
    if (!field(j, "duration_s").is_null()) h.run.duration_s = number(j, "duration_s");
    h.run.app = text_or_empty(j, "app");
    // Traces from before sped-up clocks ran in real time.
    if (j.contains("speed")) {
        const std::int64_t speed = whole(j, "speed");
        if (speed < 1 || speed > clock_speed::kMaxSpeed) {
            throw LineError("its \"speed\" is not from 1 to " +
                            std::to_string(clock_speed::kMaxSpeed));
        }
        h.run.speed = static_cast<int>(speed);
    }
    h.started_utc = text(j, "started_utc");
    const Json& map = object_field(j, "map");
    h.map_name = text(map, "name");
    h.map_text = text(map, "text");
    h.start = exact_pose_of(object_field(j, "start"));
    h.pose_period_ms = number(j, "pose_period_ms");
    return h;
}

// What the simulation took a line from the controller for.
Incoming taken_as(const Json& j) {
    const std::string as = text(j, "as");
    if (as == "ignored") return InvalidLine{text(j, "why")};
    if (as == "sensor_request") return SensorRequest{};
    if (as != "command") throw LineError("its \"as\" is not one this lumo_sim knows: " + as);
    const Json& set = object_field(j, "set");
    ControlCommand command;
    if (set.contains("motion")) command.motion = named(set, "motion", kMotions);
    if (set.contains("suction")) command.suction = named(set, "suction", kSuctions);
    return command;
}

std::optional<TraceLine> line_of(const Json& j) {
    if (j.contains("dir")) {
        const Direction dir = named(j, "dir", kDirections);
        std::string line = text(j, "line");
        if (dir == Direction::Out) return RunEvent{LineSent{std::move(line)}};
        if (dir == Direction::In) return RunEvent{LineReceived{std::move(line), taken_as(j)}};
        return ConsoleEntry{dir, std::move(line)};
    }
    if (j.contains("pose")) return PoseSample{pose_of(object_field(j, "pose"))};
    if (j.contains("note")) return Note{text(j, "note")};
    if (j.contains("motion")) {
        return RunEvent{MotionChange{whole(j, "step"), named(j, "motion", kMotions)}};
    }
    if (j.contains("suction")) {
        return RunEvent{SuctionChange{whole(j, "step"), named(j, "suction", kSuctions)}};
    }
    if (j.contains("power")) {
        const std::string power = text(j, "power");
        if (power != "on" && power != "off") throw LineError("its \"power\" is not on or off");
        return RunEvent{PowerPress{power == "on", j.contains("again") && flag(j, "again")}};
    }
    if (j.contains("connected")) return RunEvent{ConnectionChange{flag(j, "connected")}};
    if (j.contains("controller")) {
        return RunEvent{ControllerPowerChange{named(j, "controller", kStates)}};
    }
    if (j.contains("controller_ended")) {
        const Json& e = object_field(j, "controller_ended");
        return RunEvent{ControllerExit{text(e, "how"), run_time(number(e, "at_ms"))}};
    }
    if (j.contains("interrupt")) {
        const Json& i = object_field(j, "interrupt");
        const double front = std::clamp(number(i, "front_cm"), 0.0, 1e6);
        return RunEvent{InterruptRaised{whole(j, "step"), static_cast<int>(front),
                                        flag(i, "bumped"), flag(i, "delivered")}};
    }
    if (j.contains("self_power_off")) {
        const Json& o = object_field(j, "self_power_off");
        SelfPowerOff off;
        off.view.t_s = number(o, "t_s");
        off.view.pose = exact_pose_of(object_field(o, "pose"));
        off.view.after = text(o, "after");
        off.view.last_commands = texts(o, "last_commands");
        off.view.console = texts(o, "console");
        // A trace written before lumo_sim explained its switch-offs has no sentence.
        if (o.contains("why")) off.view.why = text(o, "why");
        return RunEvent{std::move(off)};
    }
    if (j.contains("time_up")) return RunEvent{TimeUp{}};
    if (j.contains("room")) {
        const Json& r = object_field(j, "room");
        const Json& map = object_field(r, "map");
        return RunEvent{RoomStart{whole(r, "ended_step"), text(map, "name"), text(map, "text"),
                                  exact_pose_of(object_field(r, "start"))}};
    }
    if (j.contains("end")) return RunEvent{RunEnd{whole(object_field(j, "end"), "step")}};
    return std::nullopt;
}

std::string line_place(std::size_t line_number) {
    return "line " + std::to_string(line_number) + " of the trace";
}

}  // namespace

std::chrono::nanoseconds run_time(double t_ms) {
    constexpr double kFarMs = 1e12;  // far past any run, and still a count of nanoseconds
    return std::chrono::round<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::milli>(std::clamp(t_ms, -kFarMs, kFarMs)));
}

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
        ++line_number;
        if (line.empty()) continue;
        const Json j = Json::parse(line, nullptr, false);
        if (!header_read) {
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
            if (!format.is_number_integer() || format.get<std::int64_t>() < 1) {
                throw TraceError("the trace's format is not one lumo_sim knows");
            }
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
                trace.header = header_of(j);
            } catch (const LineError& e) {
                throw TraceError("the trace's header is damaged: " + std::string(e.what()));
            }
            header_read = true;
            continue;
        }
        if (j.is_discarded() || !j.is_object()) {
            throw TraceError(line_place(line_number) +
                             " is not a JSON object: the file is damaged");
        }
        try {
            const double t_ms = number(j, "t_ms");
            if (std::optional<TraceLine> kind = line_of(j)) {
                trace.entries.push_back({t_ms, std::move(*kind)});
            } else {
                ++trace.unknown_lines;
            }
        } catch (const LineError& e) {
            throw TraceError(line_place(line_number) + " is damaged: " + e.what());
        }
    }
    if (!header_read) throw TraceError("the file is not a trace: it has no header line");
    return trace;
}

Trace load_trace(const std::filesystem::path& file) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) throw TraceError(file.string() + ": cannot read the trace: " + ec.message());
    if (size > kMaxTraceBytes) {
        throw TraceError(file.string() + ": the trace is " + std::to_string(size >> 20) +
                         " MiB; traces over " + std::to_string(kMaxTraceBytes >> 20) +
                         " MiB are not replayed");
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in && !in.eof()) throw TraceError(file.string() + ": cannot read the trace");
    try {
        return read_trace(bytes.str());
    } catch (const TraceError& e) {
        throw TraceError(file.string() + ": " + e.what());
    }
}

}  // namespace lumo_sim::replay
