#pragma once

#include "world/geometry.h"
#include "world/map.h"

namespace lumo_sim {

struct Readings {
    int front = 0;
    int left = 0;
    int right = 0;
    int dust = 0;
    bool operator==(const Readings&) const = default;
};

// Length of the ray from `origin` along `heading_rad` to the first solid cell, or `max_cm` when
// no solid cell is that close.
double ray_to_solid(const Map& map, Vec2 origin, double heading_rad, double max_cm);

// A distance sensor's reading: centimetres from the robot's rim to the first solid cell along a
// ray from its centre, `offset_rad` off its heading, as an integer in 0..127 (127: nothing in
// range).
int range_reading(const Map& map, const Pose& pose, double offset_rad);

}  // namespace lumo_sim
