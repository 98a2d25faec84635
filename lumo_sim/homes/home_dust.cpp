#include "homes/home_dust.h"

#include <cstddef>

namespace lumo_sim::homes::detail {

namespace {

// Dust drawn from `low` to `high` on a cell; a cell of `high` 1 or less gets 1 or none.
struct Level {
    int low;
    int high;
};

// By what the floor is: heaviest in the hall and the doorways, then the kitchen and the bath.
Level floor_level(const Draft& draft, int owner) {
    if (owner == Plan::kDoorOwner) return {2, 4};
    if (owner < 0) return {0, 1};
    switch (draft.rooms[static_cast<std::size_t>(owner)].kind) {
        case Kind::Hall:
            return {2, 4};
        case Kind::Kitchen:
        case Kind::Bath:
            return {1, 2};
        default:
            return {0, 1};
    }
}

// The heaviest of the zones where people walk, cook and eat that holds (x, y), if heavier.
Level walked_level(Level level, const std::vector<DustZone>& zones, int x, int y) {
    for (const DustZone& z : zones) {
        if (x >= z.rect.x && y >= z.rect.y && x < z.rect.x + z.rect.w && y < z.rect.y + z.rect.h &&
            z.high > level.high) {
            level = {z.low, z.high};
        }
    }
    return level;
}

}  // namespace

std::vector<std::uint8_t> lay_dust(const Draft& draft, const std::vector<DustZone>& zones,
                                   SeededDraw& draw) {
    const Plan& plan = draft.plan;
    std::vector<std::uint8_t> dust(
        static_cast<std::size_t>(plan.w()) * static_cast<std::size_t>(plan.h()), 0);
    for (int y = 0; y < plan.h(); ++y) {
        for (int x = 0; x < plan.w(); ++x) {
            if (plan.solid(x, y)) continue;
            const Level level = walked_level(floor_level(draft, plan.owner(x, y)), zones, x, y);
            const int value =
                level.high <= 1 ? (draw.chance(40) ? 1 : 0) : draw.between(level.low, level.high);
            dust[plan.at(x, y)] = static_cast<std::uint8_t>(value);
        }
    }
    return dust;
}

}  // namespace lumo_sim::homes::detail
