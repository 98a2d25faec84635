/*
 * Writes a run as JSON lines, one object per call, for a replay to read back. The header goes
 * first by the caller's care alone, as nothing here enforces the order. Later records pair t_ms
 * with keys that tell what kind they are. Text that may hold arbitrary bytes is dumped with
 * replacement of bad UTF-8, while records of numbers and fixed words use the strict dump. Lines
 * may wait in the stream's buffer until it fills, is flushed or is closed.
 */
#include "app/trace_writer.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/state_board.h"

namespace lumo_sim {

namespace {

using Json = nlohmann::ordered_json;

// Three decimals: 12.34567 becomes 12345.67, then 12346, then 12.346.
double round3(double v) {
    return std::round(v * 1000.0) / 1000.0;
}

// Times to the nanosecond of the clock they were read from, so that a replay measures the same
// reaction times as the run did.
double stamp(double t_ms) {
    // A nanosecond is the sixth decimal of a millisecond, hence 1e6: 1.23456789 ms is written as
    // 1.234568.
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
    // The heading goes out in both units, because converting degrees back to radians can change
    // the last bit.
    return {{"x_cm", pose.x_cm},
            {"y_cm", pose.y_cm},
            {"heading_deg", degrees(pose.heading_rad)},
            {"heading_rad", pose.heading_rad}};
}

}  // namespace

// Opening truncates, so an earlier trace at this path is lost. The stream reports a failed open
// only through its state, which is why it is tested here and turned into an exception.
TraceWriter::TraceWriter(const std::filesystem::path& file) : out_(file, std::ios::trunc) {
    if (!out_) throw std::runtime_error("cannot write the trace file " + file.string());
}

void TraceWriter::header(const TraceHeader& h) {
    const Json j{{"lumo_trace", h.format},
                 {"lumo_sim", h.lumo_sim},
                 {"started_utc", h.started_utc},
                 {"map", {{"name", h.map_name}, {"text", h.map_text}}},
                 {"seed", h.seed},
                 {"noise", h.noise},
                 {"beam_deg", h.beam_deg},
                 {"sensor_noise_cm", h.sensor_noise_cm},
                 {"start", exact_pose_json(h.start)},
                 {"pose_period_ms", h.pose_period_ms},
                 {"duration_s", h.duration_s ? Json(*h.duration_s) : Json(nullptr)},
                 {"app", h.app}};
    // An indent of -1 keeps the object on one line, and line breaks inside the map text are
    // escaped, so one record stays one line.
    out_ << j.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

void TraceWriter::wire(double t_ms, Direction direction, std::string_view line) {
    const Json j{{"t_ms", stamp(t_ms)}, {"dir", to_string(direction)}, {"line", line}};
    // Wire bytes need not be UTF-8; replace what is not rather than fail.
    out_ << j.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

void TraceWriter::pose(double t_ms, const Pose& pose) {
    out_ << Json{{"t_ms", stamp(t_ms)}, {"pose", pose_json(pose)}}.dump() << '\n';
}

void TraceWriter::note(double t_ms, std::string_view text) {
    const Json j{{"t_ms", stamp(t_ms)}, {"note", text}};
    out_ << j.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

void TraceWriter::motion(double t_ms, std::int64_t step, Motion motion) {
    out_ << Json{{"t_ms", stamp(t_ms)}, {"step", step}, {"motion", to_string(motion)}}.dump()
         << '\n';
}

void TraceWriter::suction(double t_ms, std::int64_t step, Suction suction) {
    out_ << Json{{"t_ms", stamp(t_ms)}, {"step", step}, {"suction", to_string(suction)}}.dump()
         << '\n';
}

void TraceWriter::power(double t_ms, bool on) {
    out_ << Json{{"t_ms", stamp(t_ms)}, {"power", on ? "on" : "off"}}.dump() << '\n';
}

void TraceWriter::connected(double t_ms, bool connected) {
    out_ << Json{{"t_ms", stamp(t_ms)}, {"connected", connected}}.dump() << '\n';
}

// This dump is strict: a `state` that is not valid UTF-8 would make it throw.
void TraceWriter::controller_state(double t_ms, std::string_view state) {
    out_ << Json{{"t_ms", stamp(t_ms)}, {"controller", state}}.dump() << '\n';
}

void TraceWriter::controller_ended(double t_ms, std::string_view how) {
    const Json j{{"t_ms", stamp(t_ms)}, {"controller_ended", how}};
    out_ << j.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

void TraceWriter::interrupt(double t_ms, std::int64_t step, int front_cm, bool bumped,
                            bool delivered) {
    // An interrupt is recorded whether or not it reached the controller; `delivered` tells the two
    // apart.
    const Json j{
        {"t_ms", stamp(t_ms)},
        {"step", step},
        {"interrupt", {{"front_cm", front_cm}, {"bumped", bumped}, {"delivered", delivered}}}};
    out_ << j.dump() << '\n';
}

void TraceWriter::self_power_off(double t_ms, const SelfPowerOffView& off) {
    const Json j{{"t_ms", stamp(t_ms)},
                 {"self_power_off",
                  {{"t_s", round3(off.t_s)},
                   {"pose", exact_pose_json(off.pose)},
                   {"after", off.after},
                   {"last_commands", off.last_commands},
                   {"console", off.console}}}};
    out_ << j.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

void TraceWriter::room(double t_ms, std::int64_t ended_step, std::string_view map_name,
                       std::string_view map_text, const Pose& start) {
    const Json j{{"t_ms", stamp(t_ms)},
                 {"room",
                  {{"ended_step", ended_step},
                   {"map", {{"name", map_name}, {"text", map_text}}},
                   {"start", exact_pose_json(start)}}}};
    out_ << j.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

void TraceWriter::end(double t_ms, std::int64_t step) {
    out_ << Json{{"t_ms", stamp(t_ms)}, {"end", {{"step", step}}}}.dump() << '\n';
    // Pushes the buffered lines to the file, so that the trace is complete on disk even while the
    // writer lives on.
    out_.flush();
}

}  // namespace lumo_sim
