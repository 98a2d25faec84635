#pragma once

#include <cstdint>

/// Motion commands of the drive motors.
enum class Driving : int {
    STOP = 0,
    MOVEFORWARD = 1,
    MOVEBACKWARD = 2,
    TURNLEFT = 3,
    TURNRIGHT = 4
};

/// Suction modes; UP is the boost.
enum class CleanerMode : int { OFF = 0, ON = 1, UP = 2 };

/// Escape directions chosen by the path planner.
enum class Location : int { LEFT = 0, RIGHT = 1, REAR = 2 };

/// The simulator's raw readings as last reported. For the three distances a smaller value means
/// a nearer obstacle.
struct SensorData {
    std::int32_t front;
    std::int32_t left;
    std::int32_t right;
    std::int32_t dust;

    friend bool operator==(const SensorData&, const SensorData&) = default;
};
