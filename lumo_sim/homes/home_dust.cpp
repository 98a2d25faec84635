#include "homes/home_dust.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace lumo_sim::homes::detail {

namespace {

// Dust drawn from `low` to `high` on a cell.
struct Level {
    int low;
    int high;
};

// By what the floor is: heaviest in the hall and the doorways, then the kitchen and the bath.
Level floor_level(const Draft& draft, int owner) {
    if (owner == Plan::kDoorOwner) return {2, 4};
    if (owner < 0) return {1, 1};
    switch (draft.rooms[static_cast<std::size_t>(owner)].kind) {
        case Kind::Hall:
            return {2, 4};
        case Kind::Kitchen:
        case Kind::Bath:
            return {1, 2};
        default:
            return {1, 1};
    }
}

// The heaviest of the zones where people walk, cook and eat that holds (x, y), if heavier.
Level walked_level(Level level, const std::vector<DustZone>& zones, int x, int y) {
    for (const DustZone& z : zones) {
        if (x >= z.rect.x && y >= z.rect.y && x < z.rect.x + z.rect.w && y < z.rect.y + z.rect.h &&
            z.high > level.high) {
            level = {std::max(z.low, 1), z.high};
        }
    }
    return level;
}

// A patch's size in cells (5 cm): walked floor gets patches of 30 to 90 cm a side, enough of
// them to spread over the hall and the kitchen alike; the rest 15 to 45 cm.
struct PatchSize {
    int min_w, max_w, min_h, max_h;
};
constexpr PatchSize kWalkedPatch{6, 18, 6, 18};
constexpr PatchSize kLightPatch{3, 9, 3, 9};

// Lays `wanted` dusty cells among `cells` (plan indices of one kind of floor) in patches around
// centres drawn from them; a patch dusts only cells of the same kind (`kind` marks them).
// Returns how many it laid, fewer only when the kind has too few cells.
std::size_t lay_patches(const Plan& plan, const std::vector<std::size_t>& cells,
                        const std::vector<std::uint8_t>& kind, std::uint8_t which,
                        const std::vector<Level>& levels, std::size_t wanted, PatchSize size,
                        std::vector<std::uint8_t>& dust, SeededDraw& draw) {
    std::size_t laid = 0;
    wanted = std::min(wanted, cells.size());
    const auto w = static_cast<std::size_t>(plan.w());
    // A try dusts at least its centre unless that has dust already; the bound only matters on
    // floors nearly covered, which the sweep below then fills.
    for (std::size_t tries = 0; laid < wanted && tries < 4 * wanted + 64; ++tries) {
        const std::size_t centre = cells[static_cast<std::size_t>(draw.below(cells.size()))];
        const int pw = draw.between(size.min_w, size.max_w);
        const int ph = draw.between(size.min_h, size.max_h);
        const int x0 = static_cast<int>(centre % w) - pw / 2;
        const int y0 = static_cast<int>(centre / w) - ph / 2;
        for (int y = std::max(y0, 0); y < std::min(y0 + ph, plan.h()) && laid < wanted; ++y) {
            for (int x = std::max(x0, 0); x < std::min(x0 + pw, plan.w()) && laid < wanted; ++x) {
                const std::size_t i = plan.at(x, y);
                if (kind[i] != which || dust[i] != 0) continue;
                dust[i] = static_cast<std::uint8_t>(draw.between(levels[i].low, levels[i].high));
                ++laid;
            }
        }
    }
    for (std::size_t k = 0; k < cells.size() && laid < wanted; ++k) {
        const std::size_t i = cells[k];
        if (dust[i] != 0) continue;
        dust[i] = static_cast<std::uint8_t>(levels[i].low);
        ++laid;
    }
    return laid;
}

}  // namespace

std::vector<std::uint8_t> lay_dust(const Draft& draft, const std::vector<DustZone>& zones,
                                   double density, SeededDraw& draw) {
    const Plan& plan = draft.plan;
    const std::size_t size =
        static_cast<std::size_t>(plan.w()) * static_cast<std::size_t>(plan.h());
    std::vector<std::uint8_t> dust(size, 0);
    // 0 solid; 1 walked: the hall, the doorways, round the counters and the table (a heaviest
    // level of 4 or more); 2 the kitchen and the bath, and beside beds and sofas; 3 the rest.
    std::vector<std::uint8_t> kind(size, 0);
    std::vector<Level> levels(size, Level{0, 0});
    std::vector<std::size_t> walked;
    std::vector<std::size_t> wet;
    std::vector<std::size_t> rest;
    for (int y = 0; y < plan.h(); ++y) {
        for (int x = 0; x < plan.w(); ++x) {
            if (plan.solid(x, y)) continue;
            const std::size_t i = plan.at(x, y);
            levels[i] = walked_level(floor_level(draft, plan.owner(x, y)), zones, x, y);
            if (levels[i].high >= 4) {
                kind[i] = 1;
                walked.push_back(i);
            } else if (levels[i].high >= 2) {
                kind[i] = 2;
                wet.push_back(i);
            } else {
                kind[i] = 3;
                rest.push_back(i);
            }
        }
    }
    const std::size_t floor = walked.size() + wet.size() + rest.size();
    const auto target = static_cast<std::size_t>(
        std::llround(std::clamp(density, 0.0, 1.0) * static_cast<double>(floor)));
    const auto walked_target =
        static_cast<std::size_t>(std::llround(kWalkedShare * static_cast<double>(target)));
    std::size_t laid =
        lay_patches(plan, walked, kind, 1, levels, walked_target, kWalkedPatch, dust, draw);
    // What the walked floor could not hold goes elsewhere, and what elsewhere cannot hold back.
    laid += lay_patches(plan, wet, kind, 2, levels, (target - laid) / 2, kLightPatch, dust, draw);
    laid += lay_patches(plan, rest, kind, 3, levels, target - laid, kLightPatch, dust, draw);
    laid += lay_patches(plan, wet, kind, 2, levels, target - laid, kLightPatch, dust, draw);
    lay_patches(plan, walked, kind, 1, levels, target - laid, kWalkedPatch, dust, draw);
    return dust;
}

}  // namespace lumo_sim::homes::detail
