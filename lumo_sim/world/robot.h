#pragma once

#include <cstdint>
#include <numbers>
#include <string_view>

namespace lumo_sim {

namespace robot {
inline constexpr double kRadiusCm = 17.0;
inline constexpr double kForwardCmPerS = 30.0;
inline constexpr double kBackwardCmPerS = 15.0;
// A 1020 ms turn in place is a right angle.
inline constexpr double kTurnRadPerS = (std::numbers::pi / 2.0) / 1.020;
// The suction inlet sweeps the floor cells whose centres lie this close to the robot's centre.
inline constexpr double kInletRadiusCm = 10.0;
inline constexpr int kRangeMaxCm = 127;
// Full width of each distance sensor's cone: the field of view of a VL53L0X-class time-of-flight
// ranger (about 25 degrees), the kind whose default mode reaches about 1.2 m like ours.
inline constexpr double kBeamDeg = 25.0;
}  // namespace robot

enum class Motion : std::uint8_t { Stop, Forward, Backward, TurnLeft, TurnRight };
enum class Suction : std::uint8_t { Off, On, Up };

constexpr std::string_view to_string(Motion m) {
    switch (m) {
        case Motion::Stop:
            return "STOP";
        case Motion::Forward:
            return "FORWARD";
        case Motion::Backward:
            return "BACKWARD";
        case Motion::TurnLeft:
            return "TURN_LEFT";
        case Motion::TurnRight:
            return "TURN_RIGHT";
    }
    return "?";
}

constexpr std::string_view to_string(Suction s) {
    switch (s) {
        case Suction::Off:
            return "OFF";
        case Suction::On:
            return "ON";
        case Suction::Up:
            return "UP";
    }
    return "?";
}

}  // namespace lumo_sim
