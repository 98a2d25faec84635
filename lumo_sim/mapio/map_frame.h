#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace lumo_sim::mapio {

// Where an occupancy map's image lies in LUMO's map, to turn a LUMO position (x_cm right, y_cm
// down from the top-left corner) into the occupancy map's frame (metres, y up):
//   x_m = top_left_x_m() + x_cm / 100,  y_m = top_left_y_m() - y_cm / 100.
// The origin's yaw is kept but not applied: LUMO's map is the image, unrotated.
struct MapFrame {
    std::string image;   // as the YAML names it
    int image_cols = 0;  // pixels
    int image_rows = 0;
    double resolution_m = 0.0;  // metres per pixel
    double origin_x_m = 0.0;    // the image's lower-left corner in the map frame
    double origin_y_m = 0.0;
    double origin_yaw_rad = 0.0;
    int border_cells = 0;  // the solid ring added around the image to close the map: 0 or 1

    double top_left_x_m() const;
    double top_left_y_m() const;
    bool operator==(const MapFrame&) const = default;
};

// {"image", "image_px": [cols, rows], "resolution_m", "origin": [x, y, yaw], "border_cells",
//  "top_left_m": [x, y]}
nlohmann::ordered_json to_json(const MapFrame& frame);

}  // namespace lumo_sim::mapio
