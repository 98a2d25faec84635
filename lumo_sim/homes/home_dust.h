#pragma once

#include <cstdint>
#include <vector>

#include "homes/home_plan.h"
#include "world/seeded_draw.h"

namespace lumo_sim::homes::detail {

// Light dust everywhere, more where people walk (the hall and the doorways), cook and eat: one
// byte (0-9) a plan cell, in Plan::at order, 0 on solid cells.
std::vector<std::uint8_t> lay_dust(const Draft& draft, const std::vector<DustZone>& zones,
                                   SeededDraw& draw);

}  // namespace lumo_sim::homes::detail
