#pragma once

#include <cstdint>
#include <vector>

namespace lumo_sim::mapio {

// An image's pixels as free (1) or not (0), row by row from the top.
struct PixelMask {
    int cols = 0;
    int rows = 0;
    std::vector<std::uint8_t> free;
};

// LUMO cells (5 cm) in Map::index order, solid (1) or floor (0).
struct CellGrid {
    int cols = 0;
    int rows = 0;
    std::vector<std::uint8_t> solid;
    int border_cells = 0;  // the solid ring added around the image's cells: 0 or 1
};

// How many 5 cm cells it takes to cover `pixels` pixels of `resolution_m` metres: the last may
// be partly outside the image.
long long cells_covering(int pixels, double resolution_m);

// The image on LUMO's cells, conservatively: a cell is floor only when every pixel overlapping
// it is free and it lies wholly on the image. A solid ring is put around when a cell on the
// grid's edge is floor, so that the map is closed; a grid closed already gets none.
CellGrid resample(const PixelMask& mask, double resolution_m);

}  // namespace lumo_sim::mapio
