/*
 * Writes maps as files, through one of two subcommands: export turns a map that load_map finds
 * into an occupancy map, generate turns a seed and a few options into a map file. map_main
 * declares both sets of options, parses once and hands the values to export_map or
 * generate_home_file. Both refuse bad input with a usage error before they write, and keep status
 * 1 for files that cannot be written.
 */
#include <CLI/CLI.hpp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "catalog/map_source.h"
#include "catalog/shipped_maps.h"
#include "cli/command_line.h"
#include "commands/commands.h"
#include "homes/home_generator.h"
#include "mapio/occupancy_map.h"

namespace lumo_sim::commands {

namespace {

int export_map(const CLI::App& app, const std::string& map_arg, const std::string& out) {
    // Optional only so that the map outlives the try block, which covers the loading alone: a
    // MapError here is a fault in the MAP argument.
    std::optional<LoadedMap> loaded;
    try {
        loaded.emplace(load_map(map_arg));
    } catch (const MapError& e) {
        return refuse_usage(app, e.what(), std::cerr);
    }
    const std::filesystem::path yaml = std::filesystem::path(out) / (loaded->name + ".yaml");
    std::error_code ec;
    // Compares the files themselves, not their spelling, so a relative path or a link to the same
    // file is caught too. With the error code given, a path that does not exist answers false
    // instead of throwing, which lets built-in names and new output files through.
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

int generate_home_file(const CLI::App& app, std::uint64_t seed, const homes::HomeOptions& options,
                       const std::string& out) {
    // Faults that show in the options alone are refused first; home_text also gets the seed and
    // can still refuse the two together.
    if (const std::string fault = homes::options_fault(options); !fault.empty()) {
        return refuse_usage(app, fault, std::cerr);
    }
    std::string text;
    try {
        text = homes::home_text(seed, options);
    } catch (const homes::HomeOptionsError& e) {
        return refuse_usage(app, e.what(), std::cerr);
    }
    // Opened only once the text is complete, because opening empties an existing file: a refused
    // home leaves it as it was.
    std::ofstream file(out, std::ios::binary);
    file << text;
    // Closing writes out what is still buffered, so the test below sees a full disk as well as a
    // file that could not be opened.
    file.close();
    if (!file) {
        std::cerr << app.get_name() << ": cannot write " << out << '\n';
        return 1;
    }
    // Shows the text's first line without its first two characters: in "# home 7" the line break
    // is at 8, so 6 characters from position 2 give "home 7". The generated text must keep a first
    // line that starts with such a two-character mark.
    std::cout << "lumo_sim map: wrote " << out << ", " << text.substr(2, text.find('\n') - 2)
              << std::endl;
    return 0;
}

}  // namespace

int map_main(int argc, char** argv) {
    CLI::App app{
        "lumo_sim map: maps written as files: generated homes, and any map as a "
        "standard occupancy map (map_server YAML and image).",
        "lumo_sim map"};
    // Exactly one subcommand must be given, so after a good parse "not export" can only mean
    // generate.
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
                         "), a generated home (home-N), an occupancy map (FILE.yaml) or a map file")
        ->required();
    exporter->add_option("--out", out, "Folder for the files; created if missing")->required();
    CLI::App* generator = app.add_subcommand(
        "generate",
        "Write the furnished home generated for a seed as a LUMO map file, the same one that "
        "--map home-N runs in when no rooms or area are asked for");
    std::uint64_t seed = 0;
    // Left empty when the option is not given, which leaves the number or the area to be drawn by
    // the generator.
    std::optional<int> rooms;
    std::optional<double> area;
    double dust_density = kDefaultDustDensity;
    std::string home_out;
    generator->add_option("--seed", seed, "The home's seed")
        ->check(whole_number(homes::kFirstSeed, homes::kLastSeed))
        ->required();
    generator->add_option("--rooms", rooms, "Rooms besides the hall (default: drawn)")
        ->check(whole_number(homes::kMinRooms, homes::kMaxRooms));
    generator
        ->add_option("--area", area,
                     "Floor of the rooms and the hall, in m² (default: drawn from 40 to 150)")
        ->check(number_from(homes::kMinAreaM2, homes::kMaxAreaM2));
    generator
        ->add_option("--dust-density", dust_density,
                     "Share of the floor (0 to 1) that carries dust, most of it where people walk "
                     "and eat")
        ->check(number_from(0.0, 1.0))
        ->capture_default_str();
    generator->add_option("--out", home_out, "The map file to write")->required();
    if (const std::optional<int> status =
            parse_command_line(app, argc, argv, std::cout, std::cerr)) {
        return *status;
    }
    if (exporter->parsed()) return export_map(app, map_arg, out);
    // The braces fill HomeOptions by position, so their order has to follow that of its fields.
    return generate_home_file(app, seed, {rooms, area, dust_density}, home_out);
}

}  // namespace lumo_sim::commands
