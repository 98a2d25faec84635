/*
 * Computes a repeatable dust layout from a map's solid cells. seed_dust() turns the density into a
 * count of floor cells, seeds its random draw with hash_of() the map, lays most of the count down
 * as rectangles and fills up with single cells. Only the arguments feed the draw, so the number
 * and order of draws are part of the result: changing either gives existing maps other dust.
 */
#include "mapio/dust.h"

#include <algorithm>
#include <cmath>

#include "world/seeded_draw.h"

namespace lumo_sim::mapio {

namespace {

// FNV-1a over the map's size and cells.
std::uint64_t hash_of(int cols, int rows, const std::vector<std::uint8_t>& solid) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    const auto mix = [&h](std::uint64_t byte) {
        h ^= byte;
        h *= 0x100000001b3ULL;
    };
    // The size is mixed in low byte first, so the same cells laid out as 2 x 6 and as 3 x 4 feed
    // the hash different bytes.
    for (const int v : {cols, rows}) {
        for (int shift = 0; shift < 32; shift += 8)
            mix((static_cast<std::uint32_t>(v) >> shift) & 0xff);
    }
    // A nonzero byte counts as solid whatever its value, as in seed_dust().
    for (const std::uint8_t s : solid) mix(s != 0 ? 1 : 0);
    return h;
}

}  // namespace

std::vector<std::uint8_t> seed_dust(int cols, int rows, const std::vector<std::uint8_t>& solid,
                                    double density) {
    std::vector<std::uint8_t> dust(solid.size(), 0);
    std::vector<std::size_t> floor;
    for (std::size_t i = 0; i < solid.size(); ++i) {
        if (solid[i] == 0) floor.push_back(i);
    }
    const auto target = static_cast<std::size_t>(
        std::llround(std::clamp(density, 0.0, 1.0) * static_cast<double>(floor.size())));
    // Also catches a map without floor, from which no centre could be drawn.
    if (target == 0) return dust;

    SeededDraw random(hash_of(cols, rows, solid));
    // For 1000 floor cells at density 0.1, target is 100: 88 cells for rectangles and 12 singles.
    // A target below 8 sets no singles aside.
    const std::size_t in_patches = target - target / 8;
    std::size_t placed = 0;
    // Each try dusts at least its centre unless that has dust already; the bound only matters
    // on floors nearly covered.
    for (std::size_t tries = 0; placed < in_patches && tries < 4 * in_patches + 64; ++tries) {
        const std::size_t centre = floor[static_cast<std::size_t>(random.below(floor.size()))];
        const int level = random.between(2, 9);
        const int width = random.between(9, 27);
        const int height = random.between(5, 16);
        // A width of 9 around column 20 covers columns 16 to 24; a width of 10 covers 15 to 24.
        const int col0 = static_cast<int>(centre % static_cast<std::size_t>(cols)) - width / 2;
        const int row0 = static_cast<int>(centre / static_cast<std::size_t>(cols)) - height / 2;
        for (int r = std::max(row0, 0); r < std::min(row0 + height, rows); ++r) {
            for (int c = std::max(col0, 0); c < std::min(col0 + width, cols) && placed < in_patches;
                 ++c) {
                const std::size_t i = static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
                                      static_cast<std::size_t>(c);
                // Where rectangles overlap, the earlier level stays and the cell is not counted
                // twice.
                if (solid[i] != 0 || dust[i] != 0) continue;
                dust[i] = static_cast<std::uint8_t>(level);
                ++placed;
            }
        }
    }
    // The rest as single cells of level 1, drawn without repeats from the floor left clean.
    std::vector<std::size_t> clean;
    for (const std::size_t i : floor) {
        if (dust[i] == 0) clean.push_back(i);
    }
    for (std::size_t k = 0; placed < target && k < clean.size(); ++k) {
        // Moves a random cell from position k onwards into position k, so no cell comes up twice.
        // This also makes up what the rectangles left short if their tries ran out.
        std::swap(clean[k], clean[k + random.below(clean.size() - k)]);
        dust[clean[k]] = 1;
        ++placed;
    }
    return dust;
}

}  // namespace lumo_sim::mapio
