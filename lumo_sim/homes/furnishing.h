#pragma once

#include <vector>

#include "homes/home_plan.h"
#include "world/seeded_draw.h"

namespace lumo_sim::homes::detail {

// The pieces a room is for first (counters, sofa, beds, the bath's, the desk), then the dining
// table, then what stands by the walls where room is left; where people walk, cook and eat goes
// into `zones`. False when a room's own pieces or the dining table found no place.
bool furnish(Draft& draft, SeededDraw& draw, std::vector<DustZone>& zones);

}  // namespace lumo_sim::homes::detail
