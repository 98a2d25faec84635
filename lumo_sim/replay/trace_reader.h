#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "live/run_events.h"
#include "live/trace_writer.h"
#include "server/wire_log.h"
#include "world/geometry.h"
#include "world/robot.h"

namespace lumo_sim::replay {

// A file that cannot be replayed, with one sentence saying why.
class TraceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The kinds of line a trace holds after its header, besides the run's events.
struct ConsoleEntry {
    Direction stream;  // the controller program's "stdout" or "stderr"
    std::string text;
};
struct PoseSample {
    Pose pose;
};
// For people: a replay takes nothing from it.
struct Note {
    std::string text;
};

using TraceLine = std::variant<RunEvent, ConsoleEntry, PoseSample, Note>;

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

// A line's time, t_ms, back on the run's clock to the nanosecond it was read at.
std::chrono::nanoseconds run_time(double t_ms);

// Traces larger than this are refused rather than read into memory: hours of running.
inline constexpr std::uintmax_t kMaxTraceBytes = 512ull * 1024 * 1024;

// Reads a whole trace. Throws TraceError for a file that is not a trace, one of a format other
// than TraceHeader::kFormat, or one damaged before its last line; a last line cut short is left
// out.
Trace read_trace(std::string_view text);
// The same for a file, named in the messages.
Trace load_trace(const std::filesystem::path& file);

}  // namespace lumo_sim::replay
