/*
 * Converts between map_server occupancy maps and LUMO maps. Importing runs from the YAML through
 * the image to a mask of free pixels, resamples that into cells, then picks a start and seeds dust
 * from the finished cells. Exporting writes an image and a YAML under temporary names and renames
 * them once both are complete. Faults from the image reader and the map checks become MapError
 * with the file's name in front on import, while export reports ExportError.
 */
#include "mapio/occupancy_map.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

#include "mapio/image_reader.h"
#include "mapio/netpbm_call.h"
#include "mapio/occupancy_yaml.h"
#include "mapio/resample.h"
#include "world/reach.h"
#include "world/robot.h"

namespace lumo_sim::mapio {

namespace {

std::string robot_text() {
    return "the robot (" + std::to_string(static_cast<int>(robot::kRadiusCm)) + " cm radius)";
}

// Refuses an image whose header already says it is too large, for itself or as a map.
void check_size(const ImageInfo& info, double resolution_m) {
    const std::string size = std::to_string(info.cols) + " x " + std::to_string(info.rows);
    // The sides are tested before the product. 8192 x 2048 is exactly the pixel limit and passes;
    // 8192 x 2049 does not.
    if (info.cols > kMaxImageSide || info.rows > kMaxImageSide ||
        static_cast<long long>(info.cols) * info.rows > kMaxImagePixels) {
        throw ImageError(info.format + " of " + size + " pixels is too large (at most " +
                         std::to_string(kMaxImageSide) + " a side and " +
                         std::to_string(kMaxImagePixels / (1024 * 1024)) + " Mpixel)");
    }
    // An early test on the bare image, before its pixels are decoded; import() tests again once a
    // border may have been added.
    const long long cols = cells_covering(info.cols, resolution_m);
    const long long rows = cells_covering(info.rows, resolution_m);
    if (cols > Map::kMaxSide || rows > Map::kMaxSide) {
        throw ImageError(size + " pixels at this resolution make " + std::to_string(cols) + " x " +
                         std::to_string(rows) + " cells of 5 cm, more than " +
                         std::to_string(Map::kMaxSide) + " a side");
    }
}

// The cell of the largest area the robot can drive in that lies nearest that area's middle.
Cell choose_start(int cols, int rows, const std::vector<std::uint8_t>& solid) {
    // from_cells() takes a start, but the real one can be chosen only with a Map to search. The
    // first floor cell stands in for it, and the dust is all zero because this map is dropped
    // afterwards.
    const auto first_floor = std::find(solid.begin(), solid.end(), 0);
    if (first_floor == solid.end()) throw MapError(0, 0, "the map has no free floor");
    const auto at = static_cast<std::size_t>(first_floor - solid.begin());
    const Cell somewhere{static_cast<int>(at % static_cast<std::size_t>(cols)),
                         static_cast<int>(at / static_cast<std::size_t>(cols))};
    const Map bare =
        Map::from_cells(cols, rows, solid, std::vector<std::uint8_t>(solid.size(), 0), somewhere);
    const std::vector<Cell> area = largest_drivable_area(bare);
    // A single cell would let the robot stand but not move.
    if (area.size() < 2) {
        throw MapError(0, 0,
                       robot_text() + " fits nowhere on this map with room to move (at " +
                           std::to_string(static_cast<int>(2 * robot::kRadiusCm)) +
                           " cm across, it needs free floor that wide)");
    }
    // The mean can fall outside the area, for instance in the hollow of an L-shaped room, so the
    // start is the member cell nearest to it and not the mean itself.
    double mean_col = 0.0;
    double mean_row = 0.0;
    for (const Cell c : area) {
        mean_col += c.col;
        mean_row += c.row;
    }
    mean_col /= static_cast<double>(area.size());
    mean_row /= static_cast<double>(area.size());
    Cell best = area.front();
    double best_d2 = std::numeric_limits<double>::infinity();
    for (const Cell c : area) {
        const double d2 =
            (c.col - mean_col) * (c.col - mean_col) + (c.row - mean_row) * (c.row - mean_row);
        // Strictly less, so the earlier cell in the area wins a tie: with columns 0 to 3 of one
        // row the mean is 1.5, and columns 1 and 2 are equally near. This keeps the start the same
        // on each import.
        if (d2 < best_d2) {
            best_d2 = d2;
            best = c;
        }
    }
    return best;
}

ImportedMap import(const std::filesystem::path& yaml_file, const ImportOptions& options) {
    const OccupancyYaml yaml = read_occupancy_yaml(yaml_file);
    PixelMask mask;
    PixelLayout layout;
    try {
        read_image(
            yaml.image_file,
            [&](const ImageInfo& header) {
                // Must come first: it throws before the mask is allocated at a size taken from the
                // file.
                check_size(header, yaml.resolution_m);
                layout = header.layout;
                mask.cols = header.cols;
                mask.rows = header.rows;
                mask.free.assign(
                    static_cast<std::size_t>(header.cols) * static_cast<std::size_t>(header.rows),
                    0);
            },
            [&](int row, std::span<const std::uint16_t> samples) {
                // Relies on the header callback having set layout and sized the mask; read_image()
                // calls it before the first row.
                const auto depth = static_cast<std::size_t>(layout.samples());
                const auto cols = static_cast<std::size_t>(mask.cols);
                std::uint8_t* out = mask.free.data() + static_cast<std::size_t>(row) * cols;
                for (std::size_t c = 0; c < cols; ++c) {
                    out[c] = yaml.rule.free(samples.subspan(c * depth, depth), layout) ? 1 : 0;
                }
            });
    } catch (const ImageError& e) {
        // Covers refusals by check_size() as well as decoding faults. read_occupancy_map() puts
        // the YAML's name in front.
        throw MapError(0, 0, "image " + yaml.image_file.string() + ": " + e.what());
    }

    CellGrid grid = resample(mask, yaml.resolution_m);
    // The ring adds a cell on each side, so an image that just fitted in check_size() can be two
    // cells too wide or too high here.
    if (grid.cols > Map::kMaxSide || grid.rows > Map::kMaxSide) {
        throw MapError(0, 0,
                       "the image with the solid ring that closes its open edge makes " +
                           std::to_string(grid.cols) + " x " + std::to_string(grid.rows) +
                           " cells, more than " + std::to_string(Map::kMaxSide) + " a side");
    }
    const Cell start = choose_start(grid.cols, grid.rows, grid.solid);
    std::vector<std::uint8_t> dust =
        seed_dust(grid.cols, grid.rows, grid.solid, options.dust_density);

    MapFrame frame;
    frame.image = yaml.image;
    frame.image_cols = mask.cols;
    frame.image_rows = mask.rows;
    frame.resolution_m = yaml.resolution_m;
    frame.origin_x_m = yaml.origin_x_m;
    frame.origin_y_m = yaml.origin_y_m;
    frame.origin_yaw_rad = yaml.origin_yaw_rad;
    frame.border_cells = grid.border_cells;
    // Moves the cells out of grid, so choose_start() and seed_dust(), which both read them, have
    // to run before this.
    return {Map::from_cells(grid.cols, grid.rows, std::move(grid.solid), std::move(dust), start),
            frame};
}

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

void write_pgm(const Map& map, const std::filesystem::path& file) {
    std::unique_ptr<std::FILE, CloseFile> out(std::fopen(file.c_str(), "wb"));
    if (!out) throw ExportError("cannot write " + file.string() + ": " + std::strerror(errno));
    // Against maxval 255 and negate 0, 254 gives an occupancy of about 0.004, below free_thresh
    // 0.196, and 0 gives 1.0, so reading back yields the same floor.
    constexpr gray kFloor = 254;
    constexpr gray kSolid = 0;
    {
        // Released at the end of the block, after the last Netpbm call; the flush and close below
        // need no lock.
        const auto held = netpbm::lock();
        if (!netpbm::write_pgm_header(out.get(), map.cols(), map.rows(), 255)) {
            throw ExportError("cannot write " + file.string() + ": " + netpbm::last_error());
        }
        std::vector<gray> row(static_cast<std::size_t>(map.cols()));
        for (int r = 0; r < map.rows(); ++r) {
            for (int c = 0; c < map.cols(); ++c) {
                row[static_cast<std::size_t>(c)] = map.solid(c, r) ? kSolid : kFloor;
            }
            if (!netpbm::write_pgm_row(out.get(), row.data(), map.cols(), 255)) {
                throw ExportError("cannot write " + file.string() + ": " + netpbm::last_error());
            }
        }
    }
    // Buffered data may fail to reach the disk only now, so the file counts as written once flush
    // and close succeed. release() hands the file to fclose() so that the deleter does not close
    // it a second time; if the flush fails, the deleter still closes it.
    if (std::fflush(out.get()) != 0 || std::ferror(out.get()) != 0 ||
        std::fclose(out.release()) != 0) {
        throw ExportError("cannot write " + file.string() + ": " + std::strerror(errno));
    }
}

std::string yaml_text(const std::string& image, const std::string& name) {
    YAML::Emitter out;
    // Six digits are enough for the numbers below and keep 0.05 from being spelt out to full
    // double precision.
    out.SetDoublePrecision(6);
    out << YAML::Comment("LUMO map " + name +
                         ": floor 254, solid 0; its start and dust are not kept");
    out << YAML::BeginMap;
    out << YAML::Key << "image" << YAML::Value << image;
    // One pixel per cell, so no resampling loss when the map is read back.
    out << YAML::Key << "resolution" << YAML::Value << Map::kCellCm / 100.0;
    out << YAML::Key << "origin" << YAML::Value << YAML::Flow << YAML::BeginSeq << 0.0 << 0.0 << 0.0
        << YAML::EndSeq;
    out << YAML::Key << "negate" << YAML::Value << 0;
    out << YAML::Key << "occupied_thresh" << YAML::Value << 0.65;
    out << YAML::Key << "free_thresh" << YAML::Value << 0.196;
    out << YAML::EndMap;
    return std::string(out.c_str()) + "\n";
}

void write_text(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the test, so that a failure to write out the buffer is seen too.
    out.close();
    if (!out) throw ExportError("cannot write " + file.string());
}

}  // namespace

ImportedMap read_occupancy_map(const std::filesystem::path& yaml, const ImportOptions& options) {
    try {
        return import(yaml, options);
    } catch (const MapError& e) {
        const std::string name = yaml.string();
        const std::string what = e.what();
        // Faults from read_occupancy_yaml() already begin with the file's name and pass through as
        // they are; the others, such as "the map has no free floor", get it here along with their
        // line and column.
        if (what.starts_with(name + ": ")) throw;
        throw MapError(e.line(), e.column(), name + ": " + what);
    }
}

ExportedFiles write_occupancy_map(const Map& map, const std::filesystem::path& dir,
                                  const std::string& name) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw ExportError("cannot create " + dir.string() + ": " + ec.message());
    const ExportedFiles files{dir / (name + ".yaml"), dir / (name + ".pgm")};
    // Each file is written beside and moved into place whole, so that no half-written map is
    // ever read.
    const std::filesystem::path image_part = files.image.string() + ".part";
    const std::filesystem::path yaml_part = files.yaml.string() + ".part";
    try {
        write_pgm(map, image_part);
        // The YAML names the final image, not the .part file, and without a folder, since
        // read_occupancy_yaml() looks for a relative image beside the YAML.
        write_text(yaml_part, yaml_text(files.image.filename().string(), name));
        // The image goes first, so a newly placed YAML finds its image already there.
        std::filesystem::rename(image_part, files.image);
        std::filesystem::rename(yaml_part, files.yaml);
    } catch (const std::filesystem::filesystem_error& e) {
        // The ec overload does not throw, and a part that was never written or has already been
        // renamed is no error.
        std::filesystem::remove(image_part, ec);
        std::filesystem::remove(yaml_part, ec);
        throw ExportError("cannot write " + files.yaml.string() + ": " + e.code().message());
    } catch (...) {
        std::filesystem::remove(image_part, ec);
        std::filesystem::remove(yaml_part, ec);
        throw;
    }
    return files;
}

}  // namespace lumo_sim::mapio
