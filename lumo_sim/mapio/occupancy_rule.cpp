#include "mapio/occupancy_rule.h"

namespace lumo_sim::mapio {

std::string_view to_string(OccupancyMode mode) {
    switch (mode) {
        case OccupancyMode::Trinary:
            return "trinary";
        case OccupancyMode::Scale:
            return "scale";
        case OccupancyMode::Raw:
            return "raw";
    }
    return "?";
}

bool OccupancyRule::free(std::span<const std::uint16_t> pixel, const PixelLayout& layout) const {
    const auto colours = static_cast<std::size_t>(layout.colour_channels);
    double sum = 0.0;
    for (std::size_t i = 0; i < colours; ++i) sum += pixel[i];
    const double maxval = layout.maxval;
    const std::uint16_t alpha = layout.alpha ? pixel[colours] : static_cast<std::uint16_t>(0);
    if (mode == OccupancyMode::Raw) {
        const double value = sum / static_cast<double>(colours);
        return (negate ? maxval - value : value) / 100.0 < free_thresh;
    }
    if (layout.alpha && alpha < layout.maxval) return false;
    const double mean = sum / static_cast<double>(colours);
    const double p = mean / maxval;
    const double occ = negate ? p : 1.0 - p;
    return occ < free_thresh;
}

}  // namespace lumo_sim::mapio
