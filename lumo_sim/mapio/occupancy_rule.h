#pragma once

#include <cstdint>
#include <span>

namespace lumo_sim::mapio {

// How an image's samples are laid out: colour channels (1 grey, 3 RGB), then opacity if any.
struct PixelLayout {
    int colour_channels = 1;
    bool alpha = false;
    std::uint32_t maxval = 255;
    int samples() const { return colour_channels + (alpha ? 1 : 0); }
};

enum class OccupancyMode { Trinary, Scale, Raw };

// How map_server reads a pixel, reduced to what LUMO needs: free floor or not (occupied, unknown
// and in-between shades are all solid for the robot).
//   trinary, scale: p = mean of the colour channels / maxval; occ = negate ? p : 1 - p; free
//            when occ < free_thresh and the pixel is fully opaque. (map_server averages the
//            opacity in with the colour in trinary mode, which on an opaque image lightens
//            map_saver's unknown grey into free floor; here opacity never makes a pixel free.)
//   raw:     v = mean of the colour channels (maxval - it when negated) is the occupancy in
//            percent; free when v / 100 < free_thresh. Opacity is not looked at.
struct OccupancyRule {
    OccupancyMode mode = OccupancyMode::Trinary;
    bool negate = false;
    double occupied_thresh = 0.65;
    double free_thresh = 0.196;

    // `pixel` holds layout.samples() samples.
    bool free(std::span<const std::uint16_t> pixel, const PixelLayout& layout) const;
};

}  // namespace lumo_sim::mapio
