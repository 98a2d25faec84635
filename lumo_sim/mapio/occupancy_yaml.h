#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "mapio/occupancy_rule.h"

namespace lumo_sim::mapio {

// A YAML file of more than this is refused unread: a map's description is a few lines.
inline constexpr std::uintmax_t kMaxYamlBytes = 64 * 1024;

// A map_server map description: image, resolution, origin, negate, occupied_thresh, free_thresh
// and an optional mode (trinary when absent); other keys are ignored.
struct OccupancyYaml {
    std::string image;                 // as written
    std::filesystem::path image_file;  // relative to the YAML's folder when not absolute
    double resolution_m = 0.0;         // metres per pixel, > 0
    double origin_x_m = 0.0;
    double origin_y_m = 0.0;
    double origin_yaw_rad = 0.0;
    OccupancyRule rule;
};

// Reads and checks `file`. Throws MapError "FILE: fault" (one line) when it cannot be used.
OccupancyYaml read_occupancy_yaml(const std::filesystem::path& file);

}  // namespace lumo_sim::mapio
