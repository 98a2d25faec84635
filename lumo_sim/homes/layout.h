#pragma once

#include <optional>

#include "homes/home_plan.h"
#include "world/seeded_draw.h"

namespace lumo_sim::homes::detail {

// The rooms in two rows either side of a hall that runs the width of the home; in half the homes
// of three rooms or more, the living room instead takes the whole depth at one end of the hall.
// Rooms carved out of the solid plan, doorways opened and the start in the hall; none when `rooms`
// rooms do not fit in `area_cells`.
std::optional<Draft> lay_out(int rooms, int area_cells, SeededDraw& draw);

}  // namespace lumo_sim::homes::detail
