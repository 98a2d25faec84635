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

// Distance from `apex` to the nearest point of a solid cell inside the cone of full width
// `width_rad` (above 0, below pi) centred on `heading_rad`, or `max_cm` when none is that close.
double cone_to_solid(const Map& map, Vec2 apex, double heading_rad, double width_rad,
                     double max_cm);

// A distance sensor's reading: centimetres from the robot's rim to the nearest solid cell the
// sensor sees, `offset_rad` off the robot's heading, as an integer in 0..127 (127: nothing in
// range). With `beam_rad` 0 it sees along one ray from the robot's centre; otherwise over a cone
// of that full width from its place on the rim.
int range_reading(const Map& map, const Pose& pose, double offset_rad, double beam_rad);

}  // namespace lumo_sim
