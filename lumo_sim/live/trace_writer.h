#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "live/run_events.h"
#include "results/summary.h"
#include "server/wire_log.h"
#include "world/geometry.h"

namespace lumo_sim {

// The first line of a trace: what the run was, so that it can be replayed with nothing else.
struct TraceHeader {
    // Raised whenever a line changes meaning; readers refuse traces of a format they do not read.
    static constexpr int kFormat = 2;

    int format = kFormat;
    RunInfo run;              // lumo_sim's version, seed, noise, beam, duration, controller program
    std::string started_utc;  // "2026-12-16T09:00:00Z"
    std::string map_name;
    std::string map_text;
    Pose start;  // heading to the last bit, so that the replayed path is the run's
    double pose_period_ms = 0.0;
};

// Writes the run as JSON lines, each stamped with milliseconds since the start: the header, every
// event of the run, the controller program's console lines, the robot's pose and the notes for
// people. An event is a line of its own, apart from the wire lines, which carry what was sent and
// what was received and taken for what. Changes to the world carry the world step they took effect
// after, which lets a replay step the same world to the same place.
class TraceWriter {
  public:
    // Throws std::runtime_error when the file cannot be written. The file is brought up to date
    // every `poses_per_flush` poses: at every pose for a viewer that hands it out while the run
    // goes on.
    explicit TraceWriter(const std::filesystem::path& file, int poses_per_flush = 1);

    void header(const TraceHeader& header);
    void event(double t_ms, const RunEvent& event);
    // A line of the controller program's standard output or error.
    void console(double t_ms, Direction stream, std::string_view line);
    void pose(double t_ms, const Pose& pose);
    void note(double t_ms, std::string_view text);
    void flush() { out_.flush(); }

  private:
    std::ofstream out_;
    int poses_per_flush_;
    int poses_unflushed_ = 0;
};

}  // namespace lumo_sim
