#include "app/map_main.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/map_source.h"
#include "embed/shipped_maps.h"
#include "mapio/occupancy_map.h"

namespace lumo_sim {

namespace {

int export_map(const CLI::App& app, const std::string& map_arg, const std::string& out) {
    std::optional<LoadedMap> loaded;
    try {
        loaded.emplace(load_map(map_arg));
    } catch (const MapError& e) {
        return refuse_usage(app, e.what(), std::cerr);
    }
    const std::filesystem::path yaml = std::filesystem::path(out) / (loaded->name + ".yaml");
    std::error_code ec;
    if (std::filesystem::equivalent(map_arg, yaml, ec)) {
        return refuse_usage(app, "--out " + out + " would write over " + map_arg + " itself",
                            std::cerr);
    }
    try {
        const mapio::ExportedFiles files =
            mapio::write_occupancy_map(loaded->map, out, loaded->name);
        std::cout << "lumo_sim map: wrote " << files.yaml.string() << " and "
                  << files.image.string() << " (" << loaded->map.cols() << " x "
                  << loaded->map.rows() << " pixels of " << Map::kCellCm / 100.0 << " m)"
                  << std::endl;
        return 0;
    } catch (const mapio::ExportError& e) {
        std::cerr << app.get_name() << ": " << e.what() << '\n';
        return 1;
    }
}

}  // namespace

int map_main(int argc, char** argv) {
    CLI::App app{"lumo_sim map: maps as standard occupancy maps (map_server YAML and image).",
                 "lumo_sim map"};
    app.require_subcommand(1);
    CLI::App* exporter = app.add_subcommand(
        "export",
        "Write a map as DIR/NAME.yaml and DIR/NAME.pgm (P5, 0.05 m per pixel, floor 254, solid 0, "
        "origin [0, 0, 0]), which --map DIR/NAME.yaml reads back to the same floor; its start "
        "and dust are not kept");
    std::string map_arg;
    std::string out;
    exporter
        ->add_option("MAP", map_arg,
                     "A built-in map (" + shipped_map_names_text() +
                         "), an occupancy map (FILE.yaml) or a map file")
        ->required();
    exporter->add_option("--out", out, "Folder for the files; created if missing")->required();
    if (const std::optional<int> status =
            parse_command_line(app, argc, argv, std::cout, std::cerr)) {
        return *status;
    }
    return export_map(app, map_arg, out);
}

}  // namespace lumo_sim
