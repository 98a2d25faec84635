/*
 * Finds a map's text among the embedded files by its name plus ".txt"; a name with no match gives
 * an empty view.
 */
#include "embed/shipped_maps.h"

#include <string>

namespace lumo_sim {

std::string_view shipped_map_text(std::string_view name) {
    const std::string file = std::string(name) + ".txt";
    for (const EmbeddedFile& shipped : shipped_map_files()) {
        if (shipped.name == file) return shipped.data;
    }
    return {};
}

std::string_view default_map_text() {
    return shipped_map_text(kDefaultMapName);
}

}  // namespace lumo_sim
