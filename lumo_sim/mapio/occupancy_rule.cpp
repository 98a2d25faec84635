/*
 * Decides whether one pixel is free floor; occupied and unknown shades both count as not free.
 */
#include "mapio/occupancy_rule.h"

namespace lumo_sim::mapio {

bool OccupancyRule::free(std::span<const std::uint16_t> pixel, const PixelLayout& layout) const {
    const auto colours = static_cast<std::size_t>(layout.colour_channels);
    double sum = 0.0;
    for (std::size_t i = 0; i < colours; ++i) sum += pixel[i];
    const double mean = sum / static_cast<double>(colours);
    const double maxval = layout.maxval;
    if (mode == OccupancyMode::Raw) return (negate ? maxval - mean : mean) / 100.0 < free_thresh;
    if (layout.alpha && pixel[colours] < layout.maxval) return false;
    const double p = mean / maxval;
    // Grey 205 of 255 gives 1 - 0.8039 = 0.1961, just not below 0.196, so it stays solid.
    const double occ = negate ? p : 1.0 - p;
    return occ < free_thresh;
}

}  // namespace lumo_sim::mapio
