#pragma once

#include <cstdint>
#include <vector>

#include "world/map.h"

namespace lumo_sim::mapio {

// Dust (0-9 per cell, Map::index order) for a map that carries none, drawn from the map's own
// cells so that the same map always gets the same dust: round(density x floor cells) floor cells
// get some. As on the built-in maps, about seven eighths lie in rectangles of one level from 2
// to 9 (9-27 x 5-16 cells, 45 cm to 1.35 m a side, clipped to the floor) and the rest are single
// cells of level 1. `solid` is cols x rows bytes; density is from 0 to 1.
std::vector<std::uint8_t> seed_dust(int cols, int rows, const std::vector<std::uint8_t>& solid,
                                    double density);

}  // namespace lumo_sim::mapio
