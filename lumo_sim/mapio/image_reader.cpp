/*
 * Recognises an image by its first bytes and decodes it row by row through libnetpbm or libpng.
 * Either path first reads the header and gives its size and sample layout to the caller's check,
 * which can throw before memory for the pixels is taken. Rows then go to the sink from the top, as
 * 16-bit samples whichever library read them. The span passed to the sink is a buffer reused for
 * the next row, so a sink has to copy what it wants to keep.
 */
#include "mapio/image_reader.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "mapio/netpbm_call.h"

namespace lumo_sim::mapio {

namespace {

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

File open(const std::filesystem::path& file) {
    File opened(std::fopen(file.c_str(), "rb"));
    if (!opened) throw ImageError(std::string("cannot open: ") + std::strerror(errno));
    return opened;
}

std::string netpbm_format(const struct pam& header) {
    switch (header.format) {
        case PBM_FORMAT:
            return "plain PBM (P1)";
        case RPBM_FORMAT:
            return "PBM (P4)";
        case PGM_FORMAT:
            return "plain PGM (P2)";
        case RPGM_FORMAT:
            return "PGM (P5)";
        case PPM_FORMAT:
            return "plain PPM (P3)";
        case RPPM_FORMAT:
            return "PPM (P6)";
        default:
            return "PAM (P7)";
    }
}

ImageInfo read_netpbm(const std::filesystem::path& path, const HeaderCheck& check,
                      const RowSink& sink) {
    const File file = open(path);
    // Held until return: last_error() reads a buffer shared by all callers, and the row allocated
    // below is freed before the lock is let go. check and sink run under this lock too, so neither
    // may call netpbm::lock() itself.
    const auto held = netpbm::lock();
    struct pam header {};
    if (!netpbm::read_header(file.get(), &header)) throw ImageError(netpbm::last_error());
    ImageInfo info;
    info.format = netpbm_format(header);
    info.cols = header.width;
    info.rows = header.height;
    // PixelLayout can describe only one or three colour channels followed directly by opacity. A
    // grey image with opacity passes with color_depth 1, opacity_plane 1 and depth 2; a further
    // plane makes depth too large and is refused.
    if (!header.visual || (header.color_depth != 1 && header.color_depth != 3) ||
        (header.have_opacity && header.opacity_plane != header.color_depth) ||
        header.depth != header.color_depth + (header.have_opacity ? 1u : 0u)) {
        throw ImageError(info.format + " of tuple type \"" + std::string(header.tuple_type) +
                         "\" is not a grey or RGB image");
    }
    info.layout.colour_channels = static_cast<int>(header.color_depth);
    info.layout.alpha = header.have_opacity != 0;
    info.layout.maxval = static_cast<std::uint32_t>(header.maxval);
    check(info);

    const auto free_row = [](tuple* row) { pm_freerow(row); };
    const std::unique_ptr<tuple, decltype(free_row)> row(netpbm::alloc_row(&header), free_row);
    if (!row) throw ImageError(netpbm::last_error());
    const auto depth = static_cast<std::size_t>(header.depth);
    std::vector<std::uint16_t> samples(static_cast<std::size_t>(info.cols) * depth);
    for (int r = 0; r < info.rows; ++r) {
        if (!netpbm::read_row(&header, row.get())) throw ImageError(netpbm::last_error());
        for (std::size_t c = 0; c < static_cast<std::size_t>(info.cols); ++c) {
            for (std::size_t s = 0; s < depth; ++s) {
                const sample value = row.get()[c][s];
                // A sample above maxval would turn into a brightness above 1 in the occupancy
                // rule, so the image is refused rather than clamped.
                if (value > header.maxval) {
                    throw ImageError("a pixel of row " + std::to_string(r + 1) +
                                     " is above the image's maxval " +
                                     std::to_string(header.maxval));
                }
                samples[c * depth + s] = static_cast<std::uint16_t>(value);
            }
        }
        sink(r, samples);
    }
    return info;
}

ImageInfo read_png(const std::filesystem::path& path, const HeaderCheck& check,
                   const RowSink& sink) {
    png_image image{};
    // libpng's simplified API wants the version set in an otherwise zeroed struct before the first
    // call.
    image.version = PNG_IMAGE_VERSION;
    const auto release = [](png_image* i) { png_image_free(i); };
    // Frees libpng's read state on each way out, including a throw from check or sink.
    const std::unique_ptr<png_image, decltype(release)> guard(&image, release);
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        throw ImageError(std::string("PNG: ") + image.message);
    }
    ImageInfo info;
    info.format = "PNG";
    // PNG sizes are unsigned 32-bit. Capping them at 2^30 keeps them in int while leaving them far
    // above kMaxImageSide, so check_size() still refuses such an image.
    info.cols = static_cast<int>(std::min<png_uint_32>(image.width, 1u << 30));
    info.rows = static_cast<int>(std::min<png_uint_32>(image.height, 1u << 30));
    // Read the file's own format here, since image.format is overwritten below with the format
    // wanted.
    info.layout.colour_channels = (image.format & PNG_FORMAT_FLAG_COLOR) != 0 ? 3 : 1;
    info.layout.alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    info.layout.maxval = 255;
    check(info);

    // 8-bit samples as the file has them (a palette expanded, 16 bits scaled down), never
    // composed over a background nor turned from colour to grey by libpng.
    image.format = (info.layout.colour_channels == 3 ? PNG_FORMAT_FLAG_COLOR : 0u) |
                   (info.layout.alpha ? PNG_FORMAT_FLAG_ALPHA : 0u);
    // Without this flag libpng takes 16-bit samples that carry no gamma information as linear
    // light and would brighten them on the way to 8 bits, shifting pixels across the free
    // threshold.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    const auto depth = static_cast<std::size_t>(info.layout.samples());
    const std::size_t stride = static_cast<std::size_t>(info.cols) * depth;
    std::vector<png_byte> pixels(stride * static_cast<std::size_t>(info.rows));
    // The null background fits because opacity, where present, is kept as a channel; a row stride
    // of 0 means rows packed without padding.
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
        throw ImageError(std::string("PNG: ") + image.message);
    }
    std::vector<std::uint16_t> samples(stride);
    for (int r = 0; r < info.rows; ++r) {
        const png_byte* from = pixels.data() + static_cast<std::size_t>(r) * stride;
        for (std::size_t i = 0; i < stride; ++i) samples[i] = from[i];
        sink(r, samples);
    }
    return info;
}

}  // namespace

ImageInfo read_image(const std::filesystem::path& file, const HeaderCheck& check,
                     const RowSink& sink) {
    // Starts as zeros, so a file shorter than 8 bytes cannot match the PNG signature by leftover
    // memory.
    std::array<unsigned char, 8> magic{};
    {
        // Closed at the end of this block; the reader chosen below opens the path again and starts
        // from its first byte.
        const File opened = open(file);
        const std::size_t got = std::fread(magic.data(), 1, magic.size(), opened.get());
        // Two bytes are the least that the Netpbm and JPEG tests below look at.
        if (got < 2) throw ImageError("empty or too short to be an image");
    }
    constexpr std::array<unsigned char, 8> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (magic == kPng) return read_png(file, check, sink);
    if (magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '7')
        return read_netpbm(file, check, sink);
    if (magic[0] == 0xff && magic[1] == 0xd8) {
        throw ImageError("JPEG images are not read; convert it to PGM or PNG (lossless)");
    }
    throw ImageError("not a PGM, PBM, PPM, PAM or PNG image");
}

}  // namespace lumo_sim::mapio
