#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "mapio/dust.h"
#include "mapio/map_frame.h"
#include "world/map.h"

namespace lumo_sim::mapio {

// Images larger than this are refused from their header, before a pixel is read.
inline constexpr int kMaxImageSide = 8192;
inline constexpr long long kMaxImagePixels = 16LL * 1024 * 1024;

struct ImportOptions {
    double dust_density = kDefaultDustDensity;  // see seed_dust()
};

// A map read from a map_server occupancy map, and where its image lies on it.
struct ImportedMap {
    Map map;
    MapFrame frame;
};

// Reads the map that the map_server YAML `yaml` describes: its image (PGM, PNG, …; see
// read_image()) read as map_server reads it, on 5 cm cells where only cells wholly on free pixels
// are floor, closed by a solid ring when its edge is open, with dust seeded from its cells and
// the start at the cell nearest the middle of the largest area the robot can drive in. Throws
// MapError "FILE: fault" (one line) when it cannot be used; nothing is half-read.
ImportedMap read_occupancy_map(const std::filesystem::path& yaml,
                               const ImportOptions& options = {});

// A map that could not be written.
class ExportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The files write_occupancy_map() writes.
struct ExportedFiles {
    std::filesystem::path yaml;
    std::filesystem::path image;
};

// Writes `map` as dir/NAME.yaml and dir/NAME.pgm (P5, floor 254, solid 0, 0.05 m/pixel, origin
// [0, 0, 0], negate 0, occupied_thresh 0.65, free_thresh 0.196), which read_occupancy_map()
// reads back to the same floor. The start and the dust are not kept. Throws ExportError.
ExportedFiles write_occupancy_map(const Map& map, const std::filesystem::path& dir,
                                  const std::string& name);

}  // namespace lumo_sim::mapio
