/*
 * Finds the map behind a command line argument: built-in names are tried first, then the argument
 * is read as a file, whose extension picks the reader. Only the occupancy map reader takes the
 * dust density and gives a frame back.
 */
#include "app/map_source.h"

#include <filesystem>

#include "embed/shipped_maps.h"
#include "mapio/occupancy_map.h"

namespace lumo_sim {

LoadedMap load_map(std::string_view arg, const MapOptions& options) {
    // A built-in name wins over a file of the same name.
    if (const std::string_view text = shipped_map_text(arg); !text.empty()) {
        const std::string name(arg);
        return {name, "the built-in map " + name, Map::parse(text), std::nullopt};
    }
    const std::filesystem::path file{std::string(arg)};
    if (file.extension() == ".yaml" || file.extension() == ".yml") {
        mapio::ImportedMap imported =
            mapio::read_occupancy_map(file, {.dust_density = options.dust_density});
        return {file.stem().string(), file.string(), std::move(imported.map), imported.frame};
    }
    return {file.stem().string(), file.string(), Map::load(file), std::nullopt};
}

}  // namespace lumo_sim
