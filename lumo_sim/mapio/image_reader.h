#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

#include "mapio/occupancy_rule.h"

namespace lumo_sim::mapio {

// An image that cannot be read; the message names the fault, not the file.
class ImageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ImageInfo {
    std::string format;  // "PGM", "PNG", … for messages
    int cols = 0;
    int rows = 0;
    PixelLayout layout;
};

// Called once the header is read, before any pixel is: throw to refuse the image.
using HeaderCheck = std::function<void(const ImageInfo&)>;
// Each row from the top: cols x layout.samples() samples, pixel by pixel.
using RowSink = std::function<void(int row, std::span<const std::uint16_t> samples)>;

// Reads a Netpbm image (PGM P5/P2 of 8 or 16 bits, also PBM, PPM and grey or RGB PAM, with or
// without opacity) with libnetpbm, or a PNG with libpng (grey, grey+alpha, RGB, RGBA or palette,
// as 8-bit samples). JPEG and other formats are refused. Throws ImageError.
ImageInfo read_image(const std::filesystem::path& file, const HeaderCheck& check,
                     const RowSink& sink);

}  // namespace lumo_sim::mapio
