/*
 * Measures how much of a home's floor the robot can get to and decides from that whether a
 * generated home is accepted. livable() floods the floor once from the start and shares that
 * result between the whole-home count, the room counts and the doorway test.
 */
#include "homes/home_checks.h"

#include <algorithm>

#include "homes/home_generator.h"
#include "world/reach.h"

namespace lumo_sim::homes {

ReachedFloor reached_floor(const Map& home, const std::vector<std::uint8_t>& reach) {
    ReachedFloor counted{home.floor_cells(), 0};
    // Summing the bytes counts cells because a reached cell holds 1 and the others 0.
    for (const std::uint8_t r : reach) counted.reached += r;
    return counted;
}

ReachedFloor reached_floor(const Map& home, const std::vector<std::uint8_t>& reach,
                           const Room& room) {
    ReachedFloor counted;
    for (int row = room.row; row < room.row + room.rows; ++row) {
        for (int col = room.col; col < room.col + room.cols; ++col) {
            if (home.solid(col, row)) continue;
            ++counted.floor;
            counted.reached += reach[home.index(col, row)];
        }
    }
    return counted;
}

bool reaches_share(const ReachedFloor& counted, int percent) {
    // Cross-multiplied to stay in whole numbers; a room with no free floor passes, as 0 >= 0.
    return counted.reached * 100 >= static_cast<long>(percent) * counted.floor;
}

namespace detail {

bool livable(const Built& built) {
    const Map& map = built.map;
    const std::vector<std::uint8_t> reach = reachable_floor(map, map.start_pose().position());
    if (!reaches_share(reached_floor(map, reach), kMinReachPercent)) return false;
    for (const Room& room : map.rooms()) {
        if (!reaches_share(reached_floor(map, reach, room), kMinRoomReachPercent)) return false;
    }
    return std::all_of(built.doors.begin(), built.doors.end(), [&](const Rect& d) {
        return reach[map.index(d.x + d.w / 2, d.y + d.h / 2)] != 0;
    });
}

}  // namespace detail

}  // namespace lumo_sim::homes
