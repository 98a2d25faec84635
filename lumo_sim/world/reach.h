#pragma once

#include <cstdint>
#include <vector>

#include "world/geometry.h"
#include "world/map.h"

namespace lumo_sim {

// The floor cells the suction inlet can pass over when the robot starts at `start`: one byte per
// map cell in Map::index order, 1 where reachable. The robot is taken to drive in straight lines
// between the centres of neighbouring cells (8 ways) wherever its disk stays clear all along.
std::vector<std::uint8_t> reachable_floor(const Map& map, Vec2 start);

// A start for `seed`: a random heading at the centre of a cell drawn uniformly among those the
// robot can drive to from the map's 'R', or, when it cannot drive anywhere from there, among those
// of the largest area it can drive in. Throws MapError when it can drive nowhere on the map.
Pose random_start(const Map& map, std::uint64_t seed);

// random_start() for many seeds on one map, finding where the robot can drive only once.
class StartDraw {
  public:
    // Throws MapError when the robot can drive nowhere on the map.
    explicit StartDraw(const Map& map);
    Pose draw(std::uint64_t seed) const;

  private:
    std::vector<Cell> area_;
};

// The centres of the cells where the robot fits in the largest area it can drive in (the first in
// Map::index order of equal ones), in Map::index order; empty when it fits nowhere.
std::vector<Cell> largest_drivable_area(const Map& map);

}  // namespace lumo_sim
