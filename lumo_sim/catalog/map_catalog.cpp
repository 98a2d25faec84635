/*
 * Keeps the maps a viewer can choose in a list without duplicate names. shipped() fills it by
 * parsing each built-in file and taking its description from the text's first comment. Maps enter
 * through add(), which is what keeps the names unique and so lets find() stop at the first match.
 */
#include "catalog/map_catalog.h"

#include <algorithm>
#include <utility>

namespace lumo_sim {

MapCatalog MapCatalog::shipped() {
    MapCatalog catalog;
    for (const EmbeddedFile& file : shipped_map_files()) {
        std::string_view name = file.name;
        if (name.ends_with(".txt")) name.remove_suffix(4);
        try {
            catalog.add(std::string(name), map_description(file.data), Map::parse(file.data));
        } catch (const MapError& e) {
            // Keeps the line and column but adds the file's name, without which the broken map
            // could not be told from the others.
            throw MapError(e.line(), e.column(), std::string(file.name) + ": " + e.what());
        }
    }
    return catalog;
}

void MapCatalog::add(std::string name, std::string description, Map map) {
    Entry entry{std::move(name), std::move(description), std::move(map)};
    const auto same = std::find_if(entries_.begin(), entries_.end(),
                                   [&](const Entry& e) { return e.name == entry.name; });
    // Replacing in place keeps the map's position in entries(); a new name goes to the end.
    if (same != entries_.end()) {
        *same = std::move(entry);
    } else {
        entries_.push_back(std::move(entry));
    }
}

const MapCatalog::Entry* MapCatalog::find(std::string_view name) const {
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.name == name; });
    // The pointer leads into entries_, so it holds good only until the next add().
    return found == entries_.end() ? nullptr : &*found;
}

std::string map_description(std::string_view text) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        // The map itself has begun, so comments further down are no description. "; Flat" gives
        // "Flat"; a bare ";" ends the search with an empty one.
        if (line.front() != ';') break;
        line.remove_prefix(1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        return std::string(line);
    }
    return {};
}

}  // namespace lumo_sim
