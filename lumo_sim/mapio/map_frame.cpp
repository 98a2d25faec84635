/*
 * Works out where the top-left corner of LUMO's map lies in the occupancy map's frame.
 */
#include "mapio/map_frame.h"

#include "world/map.h"

namespace lumo_sim::mapio {

namespace {
constexpr double kCellM = Map::kCellCm / 100.0;
}

double MapFrame::top_left_x_m() const {
    return origin_x_m - border_cells * kCellM;
}

// The origin is the lower-left corner, so the image height is added: origin y -2 m, 100 rows at
// 0.05 m and a one-cell border give 3.05 m.
double MapFrame::top_left_y_m() const {
    return origin_y_m + image_rows * resolution_m + border_cells * kCellM;
}

nlohmann::ordered_json to_json(const MapFrame& frame) {
    return {{"image", frame.image},
            {"image_px", {frame.image_cols, frame.image_rows}},
            {"resolution_m", frame.resolution_m},
            {"origin", {frame.origin_x_m, frame.origin_y_m, frame.origin_yaw_rad}},
            {"border_cells", frame.border_cells},
            {"top_left_m", {frame.top_left_x_m(), frame.top_left_y_m()}}};
}

}  // namespace lumo_sim::mapio
