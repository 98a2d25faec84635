#pragma once

#include "world/geometry.h"
#include "world/map.h"

namespace lumo_sim {

// True when a disk at `centre` overlaps a solid cell; touching one is allowed.
bool disk_hits_solid(const Map& map, Vec2 centre, double radius_cm);

// Distance between the segment from `a` to `b` and the square of `cell`; 0 when they meet.
double segment_to_cell_cm(Vec2 a, Vec2 b, Cell cell);

// True when a disk moved in a straight line from `from` to `to` overlaps a solid cell anywhere on
// the way, ends included; touching one is allowed.
bool sweep_hits_solid(const Map& map, Vec2 from, Vec2 to, double radius_cm);

}  // namespace lumo_sim
