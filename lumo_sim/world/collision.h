#pragma once

#include "world/geometry.h"
#include "world/map.h"

namespace lumo_sim {

// True when a disk at `centre` overlaps a solid cell; touching one is allowed.
bool disk_hits_solid(const Map& map, Vec2 centre, double radius_cm);

}  // namespace lumo_sim
