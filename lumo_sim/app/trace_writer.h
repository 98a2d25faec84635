#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

#include "server/wire_log.h"
#include "world/geometry.h"

namespace lumo_sim {

// Writes the run as JSON lines: every wire line with its direction, the robot's pose, and the
// simulator's own notes, each stamped with milliseconds since the start.
class TraceWriter {
  public:
    // Throws std::runtime_error when the file cannot be written.
    explicit TraceWriter(const std::filesystem::path& file);

    void wire(double t_ms, Direction direction, std::string_view line);
    void pose(double t_ms, const Pose& pose);
    void note(double t_ms, std::string_view text);
    void flush() { out_.flush(); }

  private:
    std::ofstream out_;
};

}  // namespace lumo_sim
