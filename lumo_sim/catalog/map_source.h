#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mapio/dust.h"
#include "mapio/map_frame.h"
#include "world/map.h"

namespace lumo_sim {

// A map as the command line names it, and what to call its source in messages.
struct LoadedMap {
    std::string name;    // as the catalogue, the summary and a sweep's records name it
    std::string source;  // "the built-in map NAME", "the generated home N", or the file
    Map map;
    std::optional<mapio::MapFrame> frame;  // where an occupancy map's image lies on `map`
};

// What a map that leaves them open gets.
struct MapOptions {
    double dust_density = kDefaultDustDensity;  // of an occupancy map or a generated home
};

// Reads the map `arg` names: a built-in map's name, "home-N" (the home generated for seed N with
// default options), an occupancy map (a map_server YAML file, ending .yaml or .yml), or a LUMO
// map file. Throws MapError, its message naming the file or the home, when it cannot be used.
LoadedMap load_map(std::string_view arg, const MapOptions& options = {});

// Why `arg` names no map, for a command line to refuse it; none when it is a built-in map's name,
// a generated home with its seed in range or an existing file, which load_map may yet find bad.
std::optional<std::string> why_not_a_map(std::string_view arg);

// What why_not_a_map says of an argument that does not begin "home-": "no built-in map or map
// file named \"ARG\"; the built-in maps are A, B, C".
std::string no_such_map(std::string_view arg);

}  // namespace lumo_sim
