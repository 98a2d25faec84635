#pragma once

#include <cmath>
#include <numbers>

namespace lumo_sim {

// Map frame: x grows east and y grows south (the way map rows are written), in centimetres.
// Headings are counter-clockwise as seen on the map: 0 faces east, pi/2 faces north.
struct Vec2 {
    double x = 0.0;
    double y = 0.0;
};

struct Pose {
    double x_cm = 0.0;
    double y_cm = 0.0;
    double heading_rad = 0.0;

    Vec2 position() const { return {x_cm, y_cm}; }
    bool operator==(const Pose&) const = default;
};

inline Vec2 heading_vector(double heading_rad) {
    return {std::cos(heading_rad), -std::sin(heading_rad)};
}

// Wraps an angle into (-pi, pi].
inline double wrap_angle(double rad) {
    constexpr double two_pi = 2.0 * std::numbers::pi;
    double wrapped = std::remainder(rad, two_pi);
    if (wrapped <= -std::numbers::pi) wrapped += two_pi;
    return wrapped;
}

inline double degrees(double rad) {
    return rad * 180.0 / std::numbers::pi;
}
inline double radians(double deg) {
    return deg * std::numbers::pi / 180.0;
}

}  // namespace lumo_sim
