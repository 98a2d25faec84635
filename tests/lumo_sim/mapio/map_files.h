#pragma once

// Occupancy map files written by the tests themselves: PGM by the format's own rules, PNG with
// libpng's simplified API, and the YAML beside them.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace lumo_sim::test {

// A picture drawn with one character per pixel, each standing for a grey value.
struct Picture {
    int cols = 0;
    int rows = 0;
    std::vector<int> grey;   // row by row from the top
    std::vector<int> alpha;  // empty: opaque
    int maxval = 255;
};

inline Picture picture(const std::vector<std::string>& rows, const std::map<char, int>& values,
                       int maxval = 255) {
    Picture p;
    p.rows = static_cast<int>(rows.size());
    p.cols = static_cast<int>(rows.front().size());
    p.maxval = maxval;
    for (const std::string& row : rows) {
        for (const char c : row) p.grey.push_back(values.at(c));
    }
    return p;
}

// '.' free (254), '#' occupied (0), '?' unknown (205), as map_saver writes them.
inline Picture saver_picture(const std::vector<std::string>& rows) {
    return picture(rows, {{'.', 254}, {'#', 0}, {'?', 205}});
}

// A picture of cols x rows pixels, free inside a wall one pixel thick.
inline Picture walled(int cols, int rows) {
    std::vector<std::string> text(static_cast<std::size_t>(rows),
                                  std::string(static_cast<std::size_t>(cols), '.'));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (r == 0 || c == 0 || r == rows - 1 || c == cols - 1)
                text[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = '#';
        }
    }
    return saver_picture(text);
}

inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << file;
}

// P5 (raw, 1 or 2 bytes a sample, most significant first) or P2 (plain).
inline void write_pgm(const std::filesystem::path& file, const Picture& p, bool plain = false) {
    std::string bytes = std::string(plain ? "P2" : "P5") + "\n# drawn by a test\n" +
                        std::to_string(p.cols) + " " + std::to_string(p.rows) + "\n" +
                        std::to_string(p.maxval) + "\n";
    for (std::size_t i = 0; i < p.grey.size(); ++i) {
        const int v = p.grey[i];
        if (plain) {
            bytes +=
                std::to_string(v) + ((i + 1) % static_cast<std::size_t>(p.cols) == 0 ? "\n" : " ");
        } else if (p.maxval > 255) {
            bytes += static_cast<char>(v >> 8);
            bytes += static_cast<char>(v & 0xff);
        } else {
            bytes += static_cast<char>(v);
        }
    }
    write_bytes(file, bytes);
}

// Grey, or grey and alpha when the picture has alpha; 8 bits.
inline void write_png(const std::filesystem::path& file, const Picture& p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(p.cols);
    image.height = static_cast<png_uint_32>(p.rows);
    const bool alpha = !p.alpha.empty();
    image.format = alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY;
    std::vector<png_byte> pixels;
    for (std::size_t i = 0; i < p.grey.size(); ++i) {
        pixels.push_back(static_cast<png_byte>(p.grey[i]));
        if (alpha) pixels.push_back(static_cast<png_byte>(p.alpha[i]));
    }
    ASSERT_NE(png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr), 0)
        << image.message;
}

// The fields of a map_server YAML, each as its text; an empty text leaves the key out.
struct YamlFields {
    std::string image = "map.pgm";
    std::string resolution = "0.05";
    std::string origin = "[0.0, 0.0, 0.0]";
    std::string negate = "0";
    std::string occupied_thresh = "0.65";
    std::string free_thresh = "0.196";
    std::string mode;
};

inline void write_yaml(const std::filesystem::path& file, const YamlFields& f) {
    std::string text;
    const auto add = [&text](const std::string& key, const std::string& value) {
        if (!value.empty()) text += key + ": " + value + "\n";
    };
    add("image", f.image);
    add("resolution", f.resolution);
    add("origin", f.origin);
    add("negate", f.negate);
    add("occupied_thresh", f.occupied_thresh);
    add("free_thresh", f.free_thresh);
    add("mode", f.mode);
    write_bytes(file, text);
}

// A folder of its own for each test, removed after it.
class MapFilesTest : public ::testing::Test {
  protected:
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }

    const TempFolder dir_{"lumo_mapio"};
};

}  // namespace lumo_sim::test
