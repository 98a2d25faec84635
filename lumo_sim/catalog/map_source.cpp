/*
 * Turns one command-line argument into a map, trying a built-in name first, then a generated home,
 * then a file whose extension picks its reader. why_not_a_map is the check to make beforehand: it
 * looks only at names and at whether a file exists, so load_map can still throw for an argument it
 * accepted. Both ask shipped_map_text and homes::home_seed, which keeps them agreed on what those
 * names mean.
 */
#include "catalog/map_source.h"

#include <algorithm>
#include <filesystem>

#include "catalog/shipped_maps.h"
#include "homes/home_generator.h"
#include "mapio/occupancy_map.h"

namespace lumo_sim {

namespace {

// "home-" and digits only: a generated home, whether or not its seed is in range.
bool names_generated_home(std::string_view arg) {
    constexpr std::string_view kPrefix = "home-";
    // all_of is true of an empty range, so a bare "home-" has to be turned away here.
    if (!arg.starts_with(kPrefix) || arg.size() == kPrefix.size()) return false;
    return std::all_of(arg.begin() + static_cast<std::ptrdiff_t>(kPrefix.size()), arg.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The seeds a generated home may have, as a refusal gives them.
std::string home_seed_range() {
    return "a generated home is home-N with N from " + std::to_string(homes::kFirstSeed) + " to " +
           std::to_string(homes::kLastSeed);
}

}  // namespace

LoadedMap load_map(std::string_view arg, const MapOptions& options) {
    // Empty text means there is no such built-in map. As this test comes first, a built-in name
    // wins over a file of the same name.
    if (const std::string_view text = shipped_map_text(arg); !text.empty()) {
        const std::string name(arg);
        return {name, "the built-in map " + name, Map::parse(text), std::nullopt};
    }
    if (names_generated_home(arg)) {
        // A name of this form never goes on to the file readers: a seed out of range is refused
        // with the valid range, not as a missing file.
        const std::optional<std::uint64_t> seed = homes::home_seed(arg);
        if (!seed) {
            throw MapError(0, 0, std::string(arg) + ": " + home_seed_range());
        }
        return {std::string(arg), "the generated home " + std::to_string(*seed),
                homes::generate_home(*seed, {.rooms = std::nullopt,
                                             .area_m2 = std::nullopt,
                                             .dust_density = options.dust_density}),
                std::nullopt};
    }
    const std::filesystem::path file{std::string(arg)};
    if (file.extension() == ".yaml" || file.extension() == ".yml") {
        mapio::ImportedMap imported =
            mapio::read_occupancy_map(file, {.dust_density = options.dust_density});
        // The name drops directory and extension: "maps/flat.yaml" becomes "flat".
        return {file.stem().string(), file.string(), std::move(imported.map), imported.frame};
    }
    return {file.stem().string(), file.string(), Map::load(file), std::nullopt};
}

std::optional<std::string> why_not_a_map(std::string_view arg) {
    if (!shipped_map_text(arg).empty() || homes::home_seed(arg) ||
        std::filesystem::is_regular_file(arg)) {
        return std::nullopt;
    }
    // Wider than names_generated_home: "home-abc" also gets the seed range as its answer, unless a
    // file of that name was found above.
    if (arg.starts_with("home-")) return home_seed_range() + ", not \"" + std::string(arg) + "\"";
    return no_such_map(arg);
}

std::string no_such_map(std::string_view arg) {
    return "no built-in map or map file named \"" + std::string(arg) +
           "\"; the built-in maps are " + shipped_map_names_text();
}

}  // namespace lumo_sim
