#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/shipped_maps.h"
#include "world/map.h"

namespace lumo_sim {

struct NamedMap {
    std::string name;
    Map map;
};

// The maps a viewer may choose among: those shipped with lumo_sim, built into the program, and
// any given on the command line.
class MapCatalog {
  public:
    struct Entry {
        std::string name;
        std::string description;  // the map text's first comment, if it has one
        Map map;
    };

    // The shipped maps, named after their files without ".txt". Throws MapError for a broken one.
    static MapCatalog shipped();

    // Adds a map, or replaces the one of that name.
    void add(std::string name, std::string description, Map map);
    const Entry* find(std::string_view name) const;
    const std::vector<Entry>& entries() const { return entries_; }

  private:
    std::vector<Entry> entries_;
};

// The first comment line of a map text, without its ';'; empty when it has none.
std::string map_description(std::string_view text);

}  // namespace lumo_sim
