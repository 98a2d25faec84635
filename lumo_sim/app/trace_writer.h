#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "server/wire_log.h"
#include "world/geometry.h"
#include "world/robot.h"

namespace lumo_sim {

struct SelfPowerOffView;

// The first line of a trace: what the run was, so that it can be replayed with nothing else.
struct TraceHeader {
    // Raised whenever a line changes meaning; readers refuse traces newer than they know.
    static constexpr int kFormat = 1;

    int format = kFormat;
    std::string lumo_sim;     // the version that wrote it
    std::string started_utc;  // "2026-12-16T09:00:00Z"
    std::string map_name;
    std::string map_text;
    std::uint64_t seed = 0;
    double noise = 0.0;
    double beam_deg = 0.0;
    double sensor_noise_cm = 0.0;
    Pose start;  // heading to the last bit, so that the replayed path is the run's
    double pose_period_ms = 0.0;
    std::optional<double> duration_s;
    std::string app;  // the controller program lumo_sim ran, if any
};

// Writes the run as JSON lines, each stamped with milliseconds since the start: the header, every
// wire and console line, the robot's pose, the simulator's state changes and its notes. Changes
// to the world carry the world step they took effect after, which lets a replay step the same
// world to the same place.
class TraceWriter {
  public:
    // Throws std::runtime_error when the file cannot be written.
    explicit TraceWriter(const std::filesystem::path& file);

    void header(const TraceHeader& header);
    void wire(double t_ms, Direction direction, std::string_view line);
    void pose(double t_ms, const Pose& pose);
    void note(double t_ms, std::string_view text);
    void motion(double t_ms, std::int64_t step, Motion motion);
    void suction(double t_ms, std::int64_t step, Suction suction);
    void power(double t_ms, bool on);
    void connected(double t_ms, bool connected);
    // The controller's power as its commands show it: "on", "off" or "switched_off".
    void controller_state(double t_ms, std::string_view state);
    void controller_ended(double t_ms, std::string_view how);
    void interrupt(double t_ms, std::int64_t step, int front_cm, bool bumped, bool delivered);
    void self_power_off(double t_ms, const SelfPowerOffView& off);
    // A new room after `ended_step` steps of the last one.
    void room(double t_ms, std::int64_t ended_step, std::string_view map_name,
              std::string_view map_text, const Pose& start);
    void end(double t_ms, std::int64_t step);
    void flush() { out_.flush(); }

  private:
    std::ofstream out_;
};

}  // namespace lumo_sim
