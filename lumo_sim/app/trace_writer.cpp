#include "app/trace_writer.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace lumo_sim {

namespace {

using Json = nlohmann::ordered_json;

double round3(double v) {
    return std::round(v * 1000.0) / 1000.0;
}

}  // namespace

TraceWriter::TraceWriter(const std::filesystem::path& file) : out_(file, std::ios::trunc) {
    if (!out_) throw std::runtime_error("cannot write the trace file " + file.string());
}

void TraceWriter::wire(double t_ms, Direction direction, std::string_view line) {
    const Json j{{"t_ms", round3(t_ms)}, {"dir", to_string(direction)}, {"line", line}};
    // Wire bytes need not be UTF-8; replace what is not rather than fail.
    out_ << j.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

void TraceWriter::pose(double t_ms, const Pose& pose) {
    const Json j{{"t_ms", round3(t_ms)},
                 {"pose",
                  {{"x_cm", round3(pose.x_cm)},
                   {"y_cm", round3(pose.y_cm)},
                   {"heading_deg", round3(degrees(pose.heading_rad))}}}};
    out_ << j.dump() << '\n';
}

void TraceWriter::note(double t_ms, std::string_view text) {
    const Json j{{"t_ms", round3(t_ms)}, {"note", text}};
    out_ << j.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace lumo_sim
