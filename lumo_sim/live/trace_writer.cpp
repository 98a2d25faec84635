/*
 * Writes the run as JSON, one object per line. event() starts a line with its time and merges in
 * the fields that the event_json() overload for that event returns; the other writers build their
 * line themselves. Lines collect in the stream's buffer until enough poses have been written, the
 * run's end is recorded or flush() is called. The ordered JSON type keeps keys as they were
 * inserted, so the time leads each line after the header.
 */
#include "live/trace_writer.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace lumo_sim {

namespace {

using Json = nlohmann::ordered_json;

double round3(double v) {
    return std::round(v * 1000.0) / 1000.0;
}

// Times to the nanosecond of the clock they were read from, so that a replay measures the same
// reaction times as the run did.
double stamp(double t_ms) {
    // A millisecond has 1e6 nanoseconds: 12.3456789 ms becomes 12.345679.
    return std::round(t_ms * 1e6) / 1e6;
}

Json pose_json(const Pose& pose) {
    return {{"x_cm", round3(pose.x_cm)},
            {"y_cm", round3(pose.y_cm)},
            {"heading_deg", round3(degrees(pose.heading_rad))}};
}

// A pose written in full: a start, so that a replay puts the robot exactly where the run did, and
// where the controller switched it off, as the run's summary has it.
Json exact_pose_json(const Pose& pose) {
    // Radians are written beside the degrees because converting back from degrees could change the
    // last bits.
    return {{"x_cm", pose.x_cm},
            {"y_cm", pose.y_cm},
            {"heading_deg", degrees(pose.heading_rad)},
            {"heading_rad", pose.heading_rad}};
}

// The rest of an event's line, after its time.
Json event_json(const LineSent& sent) {
    return {{"dir", to_string(Direction::Out)}, {"line", sent.line}};
}

Json event_json(const LineReceived& received) {
    Json j{{"dir", to_string(Direction::In)}, {"line", received.line}};
    if (const auto* bad = std::get_if<InvalidLine>(&received.what)) {
        j["as"] = "ignored";
        j["why"] = bad->reason;
    } else if (std::holds_alternative<SensorRequest>(received.what)) {
        j["as"] = "sensor_request";
    } else {
        // What is left must be a command: std::get throws std::bad_variant_access on any other
        // alternative.
        const auto& command = std::get<ControlCommand>(received.what);
        j["as"] = "command";
        // Starts as an object, so that a command that sets neither field gives {} and not null.
        Json set = Json::object();
        if (command.motion) set["motion"] = to_string(*command.motion);
        if (command.suction) set["suction"] = to_string(*command.suction);
        j["set"] = std::move(set);
    }
    return j;
}

Json event_json(const ConnectionChange& change) {
    return {{"connected", change.connected}};
}

Json event_json(const PowerPress& press) {
    Json j{{"power", press.on ? "on" : "off"}};
    // Written only when true; a reader takes a missing `again` as a first press.
    if (press.again) j["again"] = true;
    return j;
}

Json event_json(const ControllerPowerChange& change) {
    return {{"controller", to_string(change.state)}};
}

Json event_json(const InterruptRaised& i) {
    return {{"step", i.step},
            {"interrupt",
             {{"front_cm", i.front_cm}, {"bumped", i.bumped}, {"delivered", i.delivered}}}};
}

Json event_json(const SelfPowerOff& off) {
    return {{"self_power_off",
             {{"t_s", round3(off.view.t_s)},
              {"pose", exact_pose_json(off.view.pose)},
              {"after", off.view.after},
              {"last_commands", off.view.last_commands},
              {"console", off.view.console},
              {"why", off.view.why}}}};
}

Json event_json(const MotionChange& change) {
    return {{"step", change.step}, {"motion", to_string(change.motion)}};
}

Json event_json(const SuctionChange& change) {
    return {{"step", change.step}, {"suction", to_string(change.suction)}};
}

Json event_json(const ControllerExit& exit) {
    return {{"controller_ended",
             {{"how", exit.how},
              {"at_ms", stamp(std::chrono::duration<double, std::milli>(exit.at).count())}}}};
}

Json event_json(const TimeUp&) {
    return {{"time_up", true}};
}

// Carries the new map's whole text, as the header does for the first room, so that a replay needs
// no map file.
Json event_json(const RoomStart& room) {
    return {{"room",
             {{"ended_step", room.ended_step},
              {"map", {{"name", room.map_name}, {"text", room.map_text}}},
              {"start", exact_pose_json(room.start)}}}};
}

Json event_json(const RunEnd& end) {
    return {{"end", {{"step", end.step}}}};
}

}  // namespace

// Empties an existing file. A `poses_per_flush` of 0 or less counts as 1, a flush at every pose.
TraceWriter::TraceWriter(const std::filesystem::path& file, int poses_per_flush)
    : out_(file, std::ios::trunc), poses_per_flush_(std::max(1, poses_per_flush)) {
    // An ofstream that fails to open only sets its fail bit, so without this check the trace would
    // be lost silently.
    if (!out_) throw std::runtime_error("cannot write the trace file " + file.string());
}

void TraceWriter::header(const TraceHeader& h) {
    Json j{{"lumo_trace", h.format}};
    // Puts the run's facts at the top level, beside the format; a key assigned further down would
    // replace one of the same name.
    j.update(to_json(h.run));
    j["started_utc"] = h.started_utc;
    j["map"] = {{"name", h.map_name}, {"text", h.map_text}};
    j["start"] = exact_pose_json(h.start);
    j["pose_period_ms"] = h.pose_period_ms;
    // The indent of -1 keeps the object on one line, and line breaks inside strings, such as the
    // map's text, are escaped, so a record never spans two lines.
    out_ << j.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

void TraceWriter::event(double t_ms, const RunEvent& event) {
    Json j{{"t_ms", stamp(t_ms)}};
    // The overload is chosen by the event's type at compile time, so a new kind of event needs an
    // event_json() of its own.
    j.update(std::visit([](const auto& e) { return event_json(e); }, event));
    // Wire bytes need not be UTF-8; replace what is not rather than fail.
    out_ << j.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    // No pose need follow the end to bring the file up to date.
    if (std::holds_alternative<RunEnd>(event)) out_.flush();
}

void TraceWriter::console(double t_ms, Direction stream, std::string_view line) {
    const Json j{{"t_ms", stamp(t_ms)}, {"dir", to_string(stream)}, {"line", line}};
    out_ << j.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

void TraceWriter::pose(double t_ms, const Pose& pose) {
    // Only numbers and fixed keys here, so the strict dump() has no invalid UTF-8 to throw on.
    out_ << Json{{"t_ms", stamp(t_ms)}, {"pose", pose_json(pose)}}.dump() << '\n';
    // With 3 poses per flush, two return here and the third flushes, taking along the events,
    // notes and console lines buffered in between.
    if (++poses_unflushed_ < poses_per_flush_) return;
    out_.flush();
    poses_unflushed_ = 0;
}

void TraceWriter::note(double t_ms, std::string_view text) {
    const Json j{{"t_ms", stamp(t_ms)}, {"note", text}};
    out_ << j.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace lumo_sim
