#pragma once

#include <string>
#include <string_view>

#include "world/map.h"

namespace lumo_sim {

// A map as the command line names it, and what to call its source in messages.
struct LoadedMap {
    std::string name;    // as the catalogue, the summary and a sweep's records name it
    std::string source;  // "the built-in map NAME", "the generated home N", or the file
    Map map;
};

// Reads the map `arg` names: a built-in map's name, "home-N" (the home generated for seed N with
// default options), or a LUMO map file. Throws MapError, its message naming the file or the home,
// when it cannot be used.
LoadedMap load_map(std::string_view arg);

}  // namespace lumo_sim
