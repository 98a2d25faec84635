#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "world/map.h"

namespace lumo_sim::homes {

// What a generated home may be asked to have; what is not given is drawn from the seed.
struct HomeOptions {
    std::optional<int> rooms;       // rooms besides the hall, kMinRooms to kMaxRooms
    std::optional<double> area_m2;  // floor of the rooms and the hall, kMinAreaM2 to kMaxAreaM2
    // The share of the floor that carries dust, 0 to 1; it changes the dust and nothing else.
    double dust_density = kDefaultDustDensity;
};

inline constexpr int kMinRooms = 2;
inline constexpr int kMaxRooms = 6;
inline constexpr double kMinAreaM2 = 36.0;
inline constexpr double kMaxAreaM2 = 300.0;
// Drawn when not asked for.
inline constexpr int kDefaultMinAreaM2 = 40;
inline constexpr int kDefaultMaxAreaM2 = 150;
// Every home lets the inlet reach at least this share of its floor from the 'R' in the hall, and
// at least kMinRoomReachPercent of each room's floor.
inline constexpr int kMinReachPercent = 75;
inline constexpr int kMinRoomReachPercent = 50;
// Seeds a home is named by: home-1 to home-9223372036854775808.
inline constexpr std::uint64_t kFirstSeed = 1;
inline constexpr std::uint64_t kLastSeed = std::uint64_t{1} << 63;

// Options that no home can have: rooms or area out of range, too little area for the rooms (a
// home of K rooms has at least 12 K + 12 m²) or too much (at most 50 (K + 1) m²), or a dust
// density outside 0 to 1.
class HomeOptionsError : public std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Why `options` cannot be met; empty when they can.
std::string options_fault(const HomeOptions& options);

// A furnished home for `seed`: rooms named kitchen, living, bedroom, bedroom2, bath, study and a
// hall, joined by doorways 70-90 cm wide, the robot's start in the hall, and dust heaviest where
// people walk and eat. The same seed and options give the same home everywhere. Throws
// HomeOptionsError for options that cannot be met.
Map generate_home(std::uint64_t seed, const HomeOptions& options = {});

// The home as LUMO map text: a first comment line describing it ("; home 17: 4 rooms and a hall,
// 86 m², dust on 7.0 % of the floor"), its room lines and its grid.
std::string home_text(std::uint64_t seed, const HomeOptions& options = {});

// "4 rooms and a hall, 86 m², dust on 7.0 % of the floor" for a generated home.
std::string describe_home(const Map& home);

// The seed a map argument "home-N" names; none for any other argument, or N out of range.
std::optional<std::uint64_t> home_seed(std::string_view name);

}  // namespace lumo_sim::homes
