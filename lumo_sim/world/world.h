#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "world/figures.h"
#include "world/floor.h"
#include "world/geometry.h"
#include "world/map.h"
#include "world/noise.h"
#include "world/obstacle_interrupt.h"
#include "world/robot.h"
#include "world/sensors.h"

namespace lumo_sim {

struct WorldConfig {
    std::uint64_t seed = 1;
    // Relative spread of the speeds and the turn rate, drawn anew at each change of motion.
    double noise = 0.0;
    // Full width of each distance sensor's cone, at least 0 and below 180 degrees; 0 makes each
    // sensor a single ray from the robot's centre.
    double beam_deg = robot::kBeamDeg;
    // Standard deviation of the Gaussian noise on each distance reading.
    double sensor_noise_cm = 0.0;
    // Where the robot starts instead of the map's 'R'.
    std::optional<Pose> start = std::nullopt;
};

struct StepEvents {
    bool interrupt = false;
    bool bumped = false;
};

// Everything a viewer shows about the world at one instant, cheap to copy. The floor's cells
// are not in it: Floor::changes_since(revision) lists those.
struct WorldSnapshot {
    std::chrono::microseconds elapsed{0};
    Pose pose;
    Readings readings;
    Motion motion = Motion::Stop;
    Suction suction = Suction::Off;
    bool blocked = false;
    Figures figures;
    std::uint64_t revision = 0;
};

// The room and the robot in it: a pure model advanced by step(), with no clock of its own.
// The same map, seed and command schedule give bit-identical poses.
class World {
  public:
    using Duration = std::chrono::microseconds;
    static constexpr Duration kStep{5000};
    // Dust taken from every inlet cell per second with suction ON; UP takes three times as much.
    static constexpr std::int64_t kSuctionMilliPerSecond = 2000;

    // Throws MapError when the robot does not fit at its start, std::invalid_argument when the
    // beam or the sensor noise is out of range.
    World(Map map, WorldConfig config);

    // Puts the robot at `pose`; false (and nothing moved) when it would overlap a solid cell.
    bool place_robot(const Pose& pose);
    void set_motion(Motion motion);
    void set_suction(Suction suction) { suction_ = suction; }
    StepEvents step(Duration dt = kStep);
    // How many steps of kStep from now, with no change of motion, until the one that raises an
    // obstacle interrupt; none within `max_steps`. The world stays as it is, so that a caller can
    // sleep until then instead of waking at every step.
    std::optional<int> steps_to_interrupt(int max_steps) const;

    const Map& map() const { return map_; }
    const Floor& floor() const { return floor_; }
    const Pose& pose() const { return pose_; }
    // Where the robot was put at construction: the configured start or the map's 'R'.
    const Pose& start() const { return start_; }
    Motion motion() const { return motion_; }
    Suction suction() const { return suction_; }
    const Readings& readings() const { return readings_; }
    bool blocked() const { return blocked_; }
    Duration elapsed() const { return elapsed_; }
    std::uint64_t revision() const { return revision_; }
    Figures figures() const;
    WorldSnapshot snapshot() const;

  private:
    // Where the current motion takes the robot from `from` in `dt_s`: a wall or furniture in the
    // way stops a drive, leaving the robot where it was.
    struct Moved {
        Pose pose;
        bool blocked;
        double distance_cm;
    };
    Moved move(const Pose& from, double dt_s) const;
    // The distance readings at `pose`, drawing their noise from `noise`; with `sides` false only
    // the front is measured.
    Readings distances(const Pose& pose, GaussianNoise& noise, bool sides) const;
    void clean(Duration dt);
    void update_readings();

    Map map_;
    Pose pose_;
    Pose start_;
    Floor floor_;
    SpeedNoise noise_;
    GaussianNoise reading_noise_;
    double beam_rad_;
    ObstacleInterrupt interrupt_;
    Motion motion_ = Motion::Stop;
    Suction suction_ = Suction::Off;
    double speed_factor_ = 1.0;
    double turn_factor_ = 1.0;
    bool blocked_ = false;
    Readings readings_;
    Duration elapsed_{0};
    std::uint64_t revision_ = 0;
    double dust_initial_milli_ = 0.0;
    double distance_cm_ = 0.0;
    int bumps_ = 0;
    int interrupts_ = 0;
};

}  // namespace lumo_sim
