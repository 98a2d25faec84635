/*
 * Simulates the robot on its map: a step moves it, cleans under the inlet, takes fresh readings
 * and then feeds those to the obstacle interrupt, in that order. The readings are stored rather
 * than computed on demand, so code that changes the pose or the dust must refresh them. Noise
 * comes from seeded engines whose draws are part of the state: an extra or skipped draw changes
 * the readings or speeds that follow. The look-ahead for the next interrupt therefore replays
 * steps on copies and leaves the world as it was.
 */
#include "world/world.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "world/collision.h"
#include "world/reach.h"

namespace lumo_sim {

namespace {

// Distance sensor readings get their noise from an engine of their own, so that turning it on
// leaves the speed noise, and so the robot's path, as it was.
constexpr std::uint64_t kReadingNoiseStream = 1;

// Whole numbers lose their decimal: 17.0 gives "17", while 12.5 stays "12.5".
std::string cm_text(double cm) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", cm);
    std::string shown = text;
    if (shown.ends_with(".0")) shown.resize(shown.size() - 2);
    return shown;
}

std::string robot_text() {
    return "the robot (" + std::to_string(static_cast<int>(robot::kRadiusCm)) + " cm radius)";
}

// Without a given start, the map's own is used and an error carries its line and column; a start
// passed in has no place in the map text, so its errors carry 0, 0.
Pose checked_start(const Map& map, const std::optional<Pose>& start) {
    constexpr double r = robot::kRadiusCm;
    if (!start) {
        const Pose pose = map.start_pose();
        if (disk_hits_solid(map, pose.position(), r)) {
            throw MapError(map.start_line(), map.start_column(),
                           "line " + std::to_string(map.start_line()) + ", column " +
                               std::to_string(map.start_column()) + ": " + robot_text() +
                               " does not fit at its start 'R'");
        }
        return pose;
    }
    const Pose& p = *start;
    // This has to come first: comparisons with NaN are false, so a NaN would pass the bounds test
    // below.
    if (!std::isfinite(p.x_cm) || !std::isfinite(p.y_cm) || !std::isfinite(p.heading_rad))
        throw MapError(0, 0, "the robot's start must be finite numbers");
    const std::string at = robot_text() + " does not fit at x " + cm_text(p.x_cm) + " cm, y " +
                           cm_text(p.y_cm) + " cm: ";
    // The bounds are inclusive: a centre exactly one radius from the edge still fits.
    if (p.x_cm < r || p.y_cm < r || p.x_cm > map.width_cm() - r || p.y_cm > map.height_cm() - r) {
        throw MapError(0, 0,
                       at + "it leaves the map, which is " + cm_text(map.width_cm()) + " x " +
                           cm_text(map.height_cm()) + " cm");
    }
    if (disk_hits_solid(map, p.position(), r))
        throw MapError(0, 0, at + "it overlaps a wall or furniture");
    return {p.x_cm, p.y_cm, wrap_angle(p.heading_rad)};
}

// Where driving at `speed` (cm/s, negative backwards) for `dt_s` takes the robot's centre.
Vec2 ahead(const Pose& pose, double speed, double dt_s) {
    const Vec2 d = heading_vector(pose.heading_rad);
    return {pose.x_cm + d.x * speed * dt_s, pose.y_cm + d.y * speed * dt_s};
}

// A distance reading with its noise; the noise is drawn even with nothing in range, so that
// every reading takes the same number of draws.
int noisy(int reading, GaussianNoise& noise) {
    // With noise off nothing is drawn at all.
    if (noise.sigma() == 0.0) return reading;
    const double drawn = noise.next();
    // With nothing in range there is no echo to blur.
    if (reading >= robot::kRangeMaxCm) return reading;
    // A reading of 3 with -4.2 drawn becomes -1.2, rounds to -1 and is clamped to 0.
    const double blurred = std::round(static_cast<double>(reading) + drawn);
    return static_cast<int>(std::clamp(blurred, 0.0, static_cast<double>(robot::kRangeMaxCm)));
}

// Hands back its argument so that it can run inside the constructor's initialisers. The conditions
// are written as a negated "in range" so that NaN is refused too.
const WorldConfig& checked(const WorldConfig& config) {
    if (!(config.beam_deg >= 0.0 && config.beam_deg < 180.0)) {
        throw std::invalid_argument(
            "the sensor beam must be at least 0 and below 180 degrees, not " +
            std::to_string(config.beam_deg));
    }
    if (!(config.sensor_noise_cm >= 0.0 && std::isfinite(config.sensor_noise_cm))) {
        throw std::invalid_argument("the sensor noise must be 0 cm or more, not " +
                                    std::to_string(config.sensor_noise_cm));
    }
    return config;
}

}  // namespace

// The initialisers build on one another: the pose needs the map, the floor needs both, and the
// initial dust needs the floor. Members are initialised in the order the class declares them, so
// that order must keep to this. The config is checked before the start is looked at, and the first
// readings come last because they use the floor, the noise and the beam.
World::World(Map map, WorldConfig config)
    : map_(std::move(map)),
      pose_(checked_start(map_, checked(config).start)),
      start_(pose_),
      floor_(map_, reachable_floor(map_, pose_.position())),
      noise_(config.seed, config.noise),
      reading_noise_(stream_seed(config.seed, kReadingNoiseStream), config.sensor_noise_cm),
      beam_rad_(radians(config.beam_deg)),
      dust_initial_milli_(static_cast<double>(floor_.total_dust_milli())) {
    update_readings();
}

// A pose that hits something solid is refused with nothing changed. Otherwise contact is
// forgotten, the interrupt is re-armed and new readings are taken, which uses up noise draws. The
// reachable floor stays the one found from the starting pose.
bool World::place_robot(const Pose& pose) {
    if (disk_hits_solid(map_, pose.position(), robot::kRadiusCm)) return false;
    pose_ = {pose.x_cm, pose.y_cm, wrap_angle(pose.heading_rad)};
    blocked_ = false;
    interrupt_.rearm();
    update_readings();
    return true;
}

// Repeating the current motion returns before any draw, so it neither changes the speed nor
// re-arms the interrupt. A real change draws both factors whatever the motion, which keeps the
// sequence the same for turns and drives. Clearing blocked_ lets a new push against the same wall
// count as another bump.
void World::set_motion(Motion motion) {
    if (motion == motion_) return;
    motion_ = motion;
    speed_factor_ = noise_.next_factor();
    turn_factor_ = noise_.next_factor();
    blocked_ = false;
    interrupt_.rearm();
}

StepEvents World::step(Duration dt) {
    const bool was_blocked = blocked_;
    const Moved moved = move(pose_, static_cast<double>(dt.count()) * 1e-6);
    pose_ = moved.pose;
    blocked_ = moved.blocked;
    distance_cm_ += moved.distance_cm;
    // Cleaning stamps its sweep with revision_ + 1, the number this step gets below, so it must
    // run before the increment. The readings follow it so that dust shows what is left.
    clean(dt);
    elapsed_ += dt;
    ++revision_;
    update_readings();

    StepEvents events;
    // Only the change from free to blocked is a bump; pushing on against the wall adds none.
    events.bumped = blocked_ && !was_blocked;
    if (events.bumped) ++bumps_;
    events.interrupt = interrupt_.update(motion_ == Motion::Forward, readings_.front, blocked_);
    if (events.interrupt) ++interrupts_;
    return events;
}

// Draws no noise and changes no member, so step() and the look-ahead get the same result from the
// same pose.
World::Moved World::move(const Pose& from, double dt_s) const {
    double speed = 0.0;
    Moved moved{from, false, 0.0};
    switch (motion_) {
        case Motion::Stop:
            return moved;
        // A turn needs no collision test, since a disk turning in place covers the same floor. At
        // factor 1, 1.02 s turns it by a right angle.
        case Motion::TurnLeft:
            moved.pose.heading_rad =
                wrap_angle(from.heading_rad + robot::kTurnRadPerS * turn_factor_ * dt_s);
            return moved;
        case Motion::TurnRight:
            moved.pose.heading_rad =
                wrap_angle(from.heading_rad - robot::kTurnRadPerS * turn_factor_ * dt_s);
            return moved;
        case Motion::Forward:
            speed = robot::kForwardCmPerS * speed_factor_;
            break;
        case Motion::Backward:
            speed = -robot::kBackwardCmPerS * speed_factor_;
            break;
    }
    const Vec2 next = ahead(from, speed, dt_s);
    // A blocked move is dropped whole: the robot stays where it was, short of the obstacle, and no
    // distance is counted.
    moved.blocked = disk_hits_solid(map_, next, robot::kRadiusCm);
    if (moved.blocked) return moved;
    moved.pose.x_cm = next.x;
    moved.pose.y_cm = next.y;
    moved.distance_cm = std::abs(speed) * dt_s;
    return moved;
}

void World::clean(Duration dt) {
    if (suction_ == Suction::Off) return;
    const std::int64_t rate =
        suction_ == Suction::Up ? 3 * kSuctionMilliPerSecond : kSuctionMilliPerSecond;
    // Multiplying before dividing matters: dt is in microseconds, so dividing first would give 0
    // for any step under a second. A fraction left over is dropped.
    const auto per_cell = static_cast<int>(rate * dt.count() / 1'000'000);
    floor_.sweep(pose_.position(), robot::kInletRadiusCm, per_cell, revision_ + 1);
}

Readings World::distances(const Pose& pose, GaussianNoise& noise, bool sides) const {
    // Front, left, right: the order the noise is drawn in. A side not measured still takes its
    // draw, as a reading out of range does.
    constexpr double quarter = std::numbers::pi / 2.0;
    const auto measured = [&](double offset_rad) {
        return noisy(range_reading(map_, pose, offset_rad, beam_rad_), noise);
    };
    Readings r;
    // Separate statements fix the order of the draws. With `sides` false, left and right hold 127
    // only as fillers.
    r.front = measured(0.0);
    r.left = sides ? measured(quarter) : noisy(robot::kRangeMaxCm, noise);
    r.right = sides ? measured(-quarter) : noisy(robot::kRangeMaxCm, noise);
    return r;
}

std::optional<int> World::steps_to_interrupt(int max_steps) const {
    // Only a forward drive raises one. What step() does, on copies, less the floor, the side
    // readings (only their noise draws) and the figures.
    if (motion_ != Motion::Forward) return std::nullopt;
    // The answer holds for steps of kStep with the motion unchanged. It counts from 1, and a
    // max_steps of 0 or less finds nothing.
    const double dt_s = static_cast<double>(kStep.count()) * 1e-6;
    Pose pose = pose_;
    // Copying the engine lets the real steps later draw the same noise that is tried here.
    GaussianNoise reading_noise = reading_noise_;
    ObstacleInterrupt interrupt = interrupt_;
    for (int step = 1; step <= max_steps; ++step) {
        const Moved moved = move(pose, dt_s);
        pose = moved.pose;
        const int front = distances(pose, reading_noise, false).front;
        if (interrupt.update(true, front, moved.blocked)) return step;
    }
    return std::nullopt;
}

void World::update_readings() {
    const Readings sensed = distances(pose_, reading_noise_, true);
    // Copied one by one because distances() leaves dust at 0; the floor supplies it below.
    readings_.front = sensed.front;
    readings_.left = sensed.left;
    readings_.right = sensed.right;
    const std::int64_t milli = floor_.dust_within(pose_.position(), robot::kInletRadiusCm);
    // Rounds up to whole units: 1 and 1000 milli both read 1, and 1001 reads 2.
    readings_.dust = static_cast<int>((milli + 999) / 1000);  // any dust left reads at least 1
}

Figures World::figures() const {
    Figures f;
    f.floor_cells = map_.floor_cells();
    f.dusty_cells = map_.dusty_cells();
    f.swept_cells = floor_.swept_cells();
    f.dust_initial = dust_initial_milli_ / 1000.0;
    // Derived from what is left on the floor, so no separate total has to be kept in step with the
    // sweeping.
    f.dust_collected =
        (dust_initial_milli_ - static_cast<double>(floor_.total_dust_milli())) / 1000.0;
    f.distance_cm = distance_cm_;
    f.bumps = bumps_;
    f.interrupts = interrupts_;
    f.reachable_cells = floor_.reachable_cells();
    f.swept_reachable_cells = floor_.swept_reachable_cells();
    f.rooms = floor_.rooms();
    f.rooms_entered = floor_.rooms_entered();
    f.wall_cells = floor_.wall_cells();
    f.swept_wall_cells = floor_.swept_wall_cells();
    f.corner_cells = floor_.corner_cells();
    f.swept_corner_cells = floor_.swept_corner_cells();
    f.repeat_swept_cells = floor_.repeat_swept_cells();
    return f;
}

WorldSnapshot World::snapshot() const {
    // The values are matched by position, so their order must follow that of WorldSnapshot.
    return {elapsed_, pose_, readings_, motion_, suction_, blocked_, figures(), revision_};
}

}  // namespace lumo_sim
