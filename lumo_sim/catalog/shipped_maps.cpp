/*
 * Finds the map files built into the program by name and lists their names, hiding the ".txt" that
 * the stored names carry; an unknown name gives an empty view instead of an error.
 */
#include "catalog/shipped_maps.h"

#include <string>

namespace lumo_sim {

std::string_view shipped_map_text(std::string_view name) {
    const std::string file = std::string(name) + ".txt";
    for (const EmbeddedFile& shipped : shipped_map_files()) {
        if (shipped.name == file) return shipped.data;
    }
    return {};
}

std::vector<std::string> shipped_map_names() {
    std::vector<std::string> names;
    for (const EmbeddedFile& file : shipped_map_files()) {
        std::string_view name = file.name;
        if (name.ends_with(".txt")) name.remove_suffix(4);
        names.emplace_back(name);
    }
    return names;
}

std::string shipped_map_names_text() {
    std::string text;
    // The separator waits until text holds something: "a" and "b" give "a", then "a, b".
    for (const std::string& name : shipped_map_names()) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string_view default_map_text() {
    return shipped_map_text(kDefaultMapName);
}

}  // namespace lumo_sim
