#include "app/map_source.h"

#include <filesystem>

#include "embed/shipped_maps.h"

namespace lumo_sim {

LoadedMap load_map(std::string_view arg) {
    if (const std::string_view text = shipped_map_text(arg); !text.empty()) {
        const std::string name(arg);
        return {name, "the built-in map " + name, Map::parse(text)};
    }
    const std::filesystem::path file{std::string(arg)};
    return {file.stem().string(), file.string(), Map::load(file)};
}

}  // namespace lumo_sim
