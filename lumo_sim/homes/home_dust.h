#pragma once

#include <cstdint>
#include <vector>

#include "homes/home_plan.h"
#include "world/seeded_draw.h"

namespace lumo_sim::homes::detail {

// Dust on round(density x floor cells) of the plan's floor cells, one byte (0-9) a plan cell in
// Plan::at order, 0 on solid cells. Most of it (kWalkedShare) lies where people walk, cook and
// eat: the hall, the doorways and round the counters and the table, in patches of their own
// level; the rest lies in small light patches elsewhere, the kitchen, the bath and beside beds
// and sofas first. `density` is from 0 to 1.
std::vector<std::uint8_t> lay_dust(const Draft& draft, const std::vector<DustZone>& zones,
                                   double density, SeededDraw& draw);

// The share of the dusty cells laid where people walk, cook and eat, when there is floor for it.
inline constexpr double kWalkedShare = 0.85;

}  // namespace lumo_sim::homes::detail
