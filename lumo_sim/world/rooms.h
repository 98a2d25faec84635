#pragma once

#include <cstdint>
#include <vector>

#include "world/map.h"

namespace lumo_sim {

// Which room of a home each cell of a map belongs to.
struct RoomLabels {
    // How many rooms: 0 when the map names none and none could be derived.
    int count = 0;
    // Whether they were derived from the walls rather than named by the map.
    bool derived = false;
    // One label a cell in Map::index order: 0 for a cell in no room, else 1 to `count`.
    std::vector<std::uint16_t> label;

    int of(const Map& map, Cell c) const { return label[map.index(c.col, c.row)]; }
};

namespace rooms {
// Cells at least this far (cm, centre to centre) from every solid cell are a room's core: a
// doorway up to 90 cm wide has none, so it parts the cores of the rooms on its two sides.
inline constexpr double kCoreClearanceCm = 46.0;
// A core smaller than this is no room of its own (m^2 of its cells).
inline constexpr double kMinCoreAreaM2 = 1.0;
}  // namespace rooms

// The rooms of `map`: the rooms it names when it names any, each floor cell labelled with the
// room whose rectangle holds it (floor in no rectangle, such as a doorway in a wall, is in no
// room); else derive_rooms(map).
RoomLabels room_labels(const Map& map);

// Rooms told apart by their doorways. A floor cell at least rooms::kCoreClearanceCm from every
// solid cell is core; each 4-connected group of core cells of at least rooms::kMinCoreAreaM2 is
// a room, numbered in the order of its first cell in Map::index order; the rest of the floor
// takes the label of the nearest core by a breadth-first search over 4-connected floor, in the
// same order. Floor that no core reaches is in no room.
//
// Not to be trusted where walls do not part the rooms: two rooms joined by an opening wider than
// about 90 cm (open plan) come out as one; a room narrower than about 1 m (a hall, a corridor, a
// small toilet) has no core and is shared out among its neighbours; furniture that pinches a
// room to less than about 90 cm can part it in two. Count 0 when there is no core at all (a
// map of only narrow floor).
RoomLabels derive_rooms(const Map& map);

}  // namespace lumo_sim
