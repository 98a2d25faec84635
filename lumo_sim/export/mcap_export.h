#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "replay/trace_reader.h"

namespace lumo_sim::mcap {

// Every message is stamped with nanoseconds since the start of the run, the clock of the trace's
// t_ms; both log_time and publish_time.
//
// The frame `map` is the floor seen from above: x east and y north in metres, from the map's
// top-left corner (so y is the trace's y_cm / -100), headings counter-clockwise about z as the
// trace has them; `base_link` is the robot.
inline constexpr std::string_view kPoseTopic = "/robot/pose";             // foxglove.PoseInFrame
inline constexpr std::string_view kTransformTopic = "/tf";                // foxglove.FrameTransform
inline constexpr std::string_view kSensorsTopic = "/robot/sensors";       // lumo.Sensors
inline constexpr std::string_view kSuctionTopic = "/robot/suction";       // lumo.Suction
inline constexpr std::string_view kMotionTopic = "/robot/motion";         // lumo.Motion
inline constexpr std::string_view kFloorTopic = "/map/floor";             // foxglove.Grid
inline constexpr std::string_view kCleanedTopic = "/map/cleaned";         // foxglove.Grid
inline constexpr std::string_view kConsoleTopic = "/controller/console";  // foxglove.Log
inline constexpr std::string_view kWireTopic = "/wire";                   // foxglove.Log

struct ExportResult {
    std::map<std::string, std::uint64_t, std::less<>> messages;  // by topic
    std::uint64_t bytes = 0;
    std::uint64_t first_ns = 0;
    std::uint64_t last_ns = 0;
    std::vector<std::string> warnings;  // the replay's, of a trace not whole
};

// Writes the run `trace` holds as MCAP: the poses, wire lines, console lines and changes of
// motion and suction as the trace recorded them, and the sensors (every 100 ms) and the floor
// cleaned (when it changed, at most once a second, and as each room ended) from its world stepped
// again as a replay does. `library` names the writer in the file's header. Throws
// replay::TraceError when the trace's world cannot be stepped again.
ExportResult export_run(const replay::Trace& trace, std::ostream& out, std::string_view library);

// The same from a trace file to an MCAP file, written whole or not at all. Throws
// replay::TraceError for a file that is not a trace, std::runtime_error when the MCAP file cannot
// be written.
ExportResult export_file(const std::filesystem::path& trace_file,
                         const std::filesystem::path& mcap_file, std::string_view library);

}  // namespace lumo_sim::mcap
