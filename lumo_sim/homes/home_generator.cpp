/*
 * Turns a seed and options into a furnished, dusty home map, repeatably, and describes the result
 * in words. generate_home() checks the options, fixes one shape, then makes drafts of it: layout,
 * furniture, dust, a random turn and a last test of what the robot reaches. A draft that fails at
 * one of these steps is dropped whole and the next begins from a new draw.
 */
#include "homes/home_generator.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "homes/furnishing.h"
#include "homes/home_checks.h"
#include "homes/home_dust.h"
#include "homes/home_plan.h"
#include "homes/layout.h"
#include "world/seeded_draw.h"

namespace lumo_sim::homes {

namespace {

using detail::kCellsPerM2;

// Drafts tried for a seed before it is given up as having no livable home.
constexpr int kMaxDrafts = 64;
// A home of k rooms has at least kMinRoomM2 * k + kMinExtraM2 of floor, which its furniture and
// the robot's ways round it need, and at most kMaxRoomM2 * (k + 1).
constexpr int kMinRoomM2 = 12;
constexpr int kMinExtraM2 = 12;
constexpr int kMaxRoomM2 = 50;

struct Shape {
    int rooms;
    int area_cells;
};

// Areas drawn by default lie in a narrower band than fits() allows: for 3 rooms from 15 * 3 + 10 =
// 55 to 30 * 3 + 40 = 130 m², further cut by the default limits.
int lowest_default_m2(int rooms) {
    return std::max(kDefaultMinAreaM2, 15 * rooms + 10);
}
int highest_default_m2(int rooms) {
    return std::min(kDefaultMaxAreaM2, 30 * rooms + 40);
}
// For 3 rooms this is 12 * 3 + 12 = 48 to 50 * 4 = 200 m².
bool fits(int rooms, double area_m2) {
    return area_m2 >= kMinRoomM2 * rooms + kMinExtraM2 && area_m2 <= kMaxRoomM2 * (rooms + 1);
}

// Rooms and area as asked, the rest drawn: a home of more rooms is larger.
Shape choose_shape(const HomeOptions& options, SeededDraw& draw) {
    // A value given in the options uses up no draw, so asking for the very room count a seed would
    // have drawn can still give a different home.
    int rooms = 0;
    if (options.rooms) {
        rooms = *options.rooms;
    } else if (!options.area_m2) {
        rooms = draw.between(kMinRooms, kMaxRooms);
    } else {
        // 100 m² is usual for 2 to 6 rooms, since 30 * 2 + 40 and 15 * 6 + 10 both make 100, as
        // far as the other limits allow. An area outside every usual band falls back on the counts
        // that merely fit, and the draw needs at least one of those.
        std::vector<int> usual;
        std::vector<int> possible;
        for (int k = kMinRooms; k <= kMaxRooms; ++k) {
            if (*options.area_m2 >= lowest_default_m2(k) &&
                *options.area_m2 <= highest_default_m2(k))
                usual.push_back(k);
            if (fits(k, *options.area_m2)) possible.push_back(k);
        }
        const std::vector<int>& among = usual.empty() ? possible : usual;
        rooms = among[draw.below(among.size())];
    }
    // An asked area is rounded to the nearest cell, while a drawn one is in whole square metres.
    const int area_cells =
        options.area_m2
            ? static_cast<int>(*options.area_m2 * kCellsPerM2 + 0.5)
            : draw.between(lowest_default_m2(rooms), highest_default_m2(rooms)) * kCellsPerM2;
    return {rooms, area_cells};
}

std::string number_text(double value) {
    char text[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same value, so
    // 62.5 stays 62.5; 32 characters hold any double.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace

// An empty result means the options can be used.
std::string options_fault(const HomeOptions& options) {
    if (options.rooms && (*options.rooms < kMinRooms || *options.rooms > kMaxRooms)) {
        return "a home has " + std::to_string(kMinRooms) + " to " + std::to_string(kMaxRooms) +
               " rooms besides its hall, not " + std::to_string(*options.rooms);
    }
    // Written as a negated range because comparisons with NaN are false: NaN is refused here,
    // where testing for too small or too large would let it through.
    if (options.area_m2 && !(*options.area_m2 >= kMinAreaM2 && *options.area_m2 <= kMaxAreaM2)) {
        return "a home has " + number_text(kMinAreaM2) + " to " + number_text(kMaxAreaM2) +
               " m² of floor, not " + number_text(*options.area_m2);
    }
    if (!(options.dust_density >= 0.0 && options.dust_density <= 1.0)) {
        return "a home's dust density is from 0 to 1, not " + number_text(options.dust_density);
    }
    if (options.rooms && options.area_m2 && !fits(*options.rooms, *options.area_m2)) {
        const int k = *options.rooms;
        return "a home of " + std::to_string(k) + " rooms and a hall has " +
               std::to_string(kMinRoomM2 * k + kMinExtraM2) + " to " +
               std::to_string(std::min(kMaxRoomM2 * (k + 1), static_cast<int>(kMaxAreaM2))) +
               " m² of floor, not " + number_text(*options.area_m2);
    }
    return {};
}

Map generate_home(std::uint64_t seed, const HomeOptions& options) {
    if (const std::string fault = options_fault(options); !fault.empty()) {
        throw HomeOptionsError(fault);
    }
    SeededDraw chooser(seed);
    const Shape shape = choose_shape(options, chooser);
    for (int attempt = 0; attempt < kMaxDrafts; ++attempt) {
        // Each draft gets its own generator, so how many draws a failed draft used does not affect
        // the next one.
        SeededDraw draw(chooser.next());
        std::optional<detail::Draft> draft = detail::lay_out(shape.rooms, shape.area_cells, draw);
        if (!draft) continue;
        std::vector<detail::DustZone> zones;
        if (!detail::furnish(*draft, draw, zones)) continue;
        // Furniture is placed without regard to the start, so a piece may have covered it.
        if (draft->plan.taken(draft->start.first, draft->start.second)) continue;
        // From a draw of its own, so that the density changes the dust and not the home.
        SeededDraw dust_draw(draw.next());
        const std::vector<std::uint8_t> dust =
            detail::lay_dust(*draft, zones, options.dust_density, dust_draw);
        // Braces evaluate their items from left to right, which keeps the three draws in a fixed
        // order. The width and height are those of the plan before turning.
        const detail::Turn turn{draw.chance(50), draw.chance(50), draw.chance(50), draft->plan.w(),
                                draft->plan.h()};
        detail::Built built = detail::build(*draft, dust, turn);
        if (detail::livable(built)) return std::move(built.map);
    }
    throw HomeOptionsError("no livable home of " + std::to_string(shape.rooms) + " rooms and " +
                           std::to_string(shape.area_cells / kCellsPerM2) +
                           " m² was found for seed " + std::to_string(seed));
}

std::string describe_home(const Map& home) {
    long cells = 0;
    for (const Room& r : home.rooms()) cells += static_cast<long>(r.cols) * r.rows;
    // Adding half a square metre before the division rounds to the nearest one. The sum takes
    // whole room rectangles, so floor under furniture counts too.
    const long m2 = (cells + kCellsPerM2 / 2) / kCellsPerM2;
    // The hall is one of the map's rooms and is taken off; the test for none keeps the unsigned
    // count from wrapping round.
    const std::size_t rooms = home.rooms().empty() ? 0 : home.rooms().size() - 1;
    char dusty[32];
    const auto written = std::to_chars(dusty, dusty + sizeof dusty, home.dusty_percent(),
                                       std::chars_format::fixed, 1);
    return std::to_string(rooms) + " rooms and a hall, " + std::to_string(m2) + " m², dust on " +
           std::string(dusty, written.ptr) + " % of the floor";
}

std::string home_text(std::uint64_t seed, const HomeOptions& options) {
    const Map home = generate_home(seed, options);
    return "; home " + std::to_string(seed) + ": " + describe_home(home) + "\n" + home.to_text();
}

std::optional<std::uint64_t> home_seed(std::string_view name) {
    constexpr std::string_view kPrefix = "home-";
    if (!name.starts_with(kPrefix)) return std::nullopt;
    const std::string_view digits = name.substr(kPrefix.size());
    std::uint64_t seed = 0;
    // from_chars takes no sign or leading space for an unsigned number and reports overflow as an
    // error; comparing `end` refuses trailing text, as in "home-12x". Leading zeros are accepted.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seed);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
        seed < kFirstSeed || seed > kLastSeed) {
        return std::nullopt;
    }
    return seed;
}

}  // namespace lumo_sim::homes
