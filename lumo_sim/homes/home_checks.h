#pragma once

#include <cstdint>
#include <vector>

#include "homes/home_plan.h"
#include "world/map.h"

namespace lumo_sim::homes {

// Floor cells of a home, or of one of its rooms, and how many of them the robot reaches.
struct ReachedFloor {
    long floor = 0;
    long reached = 0;
};

// `reach` is reachable_floor() of `home` from its start.
ReachedFloor reached_floor(const Map& home, const std::vector<std::uint8_t>& reach);
ReachedFloor reached_floor(const Map& home, const std::vector<std::uint8_t>& reach,
                           const Room& room);

// Whether the robot reaches at least `percent` % of the floor, counted in whole cells.
bool reaches_share(const ReachedFloor& counted, int percent);

namespace detail {

// Whether the robot, from its start, reaches kMinReachPercent of the floor, kMinRoomReachPercent
// of every room, and the middle of every doorway.
bool livable(const Built& built);

}  // namespace detail

}  // namespace lumo_sim::homes
