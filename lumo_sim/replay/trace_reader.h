#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/power_watch.h"
#include "app/state_board.h"
#include "app/trace_writer.h"
#include "server/wire_log.h"
#include "world/geometry.h"
#include "world/robot.h"

namespace lumo_sim::replay {

// A file that cannot be replayed, with one sentence saying why.
class TraceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The kinds of line a trace holds after its header.
struct WireEntry {
    Direction direction;  // "in", "out", or the controller's "stdout" and "stderr"
    std::string text;
};
struct PoseSample {
    Pose pose;
};
struct Note {
    std::string text;
};
struct MotionChange {
    std::int64_t step;
    Motion motion;
};
struct SuctionChange {
    std::int64_t step;
    Suction suction;
};
struct PowerChange {
    bool on;
};
struct ConnectionChange {
    bool connected;
};
struct ControllerStateChange {
    PowerWatch::State state;
};
struct ControllerEnded {
    std::string how;
};
struct InterruptRecord {
    std::int64_t step;
    int front_cm;
    bool bumped;
    bool delivered;
};
struct SelfPowerOffRecord {
    SelfPowerOffView view;
};
struct RoomStart {
    std::int64_t ended_step;  // how far the room before got
    std::string map_name;
    std::string map_text;
    Pose start;
};
struct TraceEnd {
    std::int64_t step;
};

using TraceLine =
    std::variant<WireEntry, PoseSample, Note, MotionChange, SuctionChange, PowerChange,
                 ConnectionChange, ControllerStateChange, ControllerEnded, InterruptRecord,
                 SelfPowerOffRecord, RoomStart, TraceEnd>;

struct TraceEntry {
    double t_ms;  // since the start of the run
    TraceLine line;
};

struct Trace {
    TraceHeader header;
    std::vector<TraceEntry> entries;  // in the order they were written
    bool truncated = false;           // the last line was cut short and left out
    std::size_t unknown_lines = 0;    // lines of a kind this reader does not know, left out
};

// Traces larger than this are refused rather than read into memory: hours of running.
inline constexpr std::uintmax_t kMaxTraceBytes = 512ull * 1024 * 1024;

// Reads a whole trace. Throws TraceError for a file that is not a trace, one of a newer or
// unknown format, or one damaged before its last line; a last line cut short is left out.
Trace read_trace(std::string_view text);
// The same for a file, named in the messages.
Trace load_trace(const std::filesystem::path& file);

}  // namespace lumo_sim::replay
