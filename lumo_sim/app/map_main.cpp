/*
 * Parses the arguments of the map command and writes the home generated for a seed to a file.
 * map_main has the parser check each value's range, then hands over to generate_home_file, whose
 * result is the exit status. The whole text is made in memory before the output is opened, so
 * refused options leave an existing file untouched.
 */
#include "app/map_main.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "homes/home_generator.h"

namespace lumo_sim {

namespace {

int generate_home_file(const CLI::App& app, std::uint64_t seed, const homes::HomeOptions& options,
                       const std::string& out) {
    // Options that can be judged without generating are refused here; those that fail only during
    // generation arrive as the exception below.
    if (const std::string fault = homes::options_fault(options); !fault.empty()) {
        return refuse_usage(app, fault, std::cerr);
    }
    std::string text;
    try {
        text = homes::home_text(seed, options);
    } catch (const homes::HomeOptionsError& e) {
        return refuse_usage(app, e.what(), std::cerr);
    }
    std::ofstream file(out, std::ios::binary);
    file << text;
    // Closed before the check because buffered data may be written only now, and a full disk would
    // show no earlier.
    file.close();
    if (!file) {
        std::cerr << app.get_name() << ": cannot write " << out << '\n';
        return 1;
    }
    // Prints the first line of the text without its first two characters: "# abc" appears as
    // "abc".
    std::cout << "lumo_sim map: wrote " << out << ", " << text.substr(2, text.find('\n') - 2)
              << std::endl;
    return 0;
}

}  // namespace

int map_main(int argc, char** argv) {
    CLI::App app{"lumo_sim map: maps written as files.", "lumo_sim map"};
    app.require_subcommand(1);
    CLI::App* generator = app.add_subcommand(
        "generate",
        "Write the furnished home generated for a seed as a LUMO map file, the same one that "
        "--map home-N runs in when no rooms or area are asked for");
    std::uint64_t seed = 0;
    // Left empty unless the option is given, which tells the generator to draw a value.
    std::optional<int> rooms;
    std::optional<double> area;
    std::string out;
    generator->add_option("--seed", seed, "The home's seed")
        ->check(whole_number(homes::kFirstSeed, homes::kLastSeed))
        ->required();
    generator->add_option("--rooms", rooms, "Rooms besides the hall (default: drawn)")
        ->check(whole_number(homes::kMinRooms, homes::kMaxRooms));
    generator
        ->add_option("--area", area,
                     "Floor of the rooms and the hall, in m² (default: drawn from 40 to 150)")
        ->check(number_from(homes::kMinAreaM2, homes::kMaxAreaM2));
    generator->add_option("--out", out, "The map file to write")->required();
    if (const std::optional<int> status =
            parse_command_line(app, argc, argv, std::cout, std::cerr)) {
        return *status;
    }
    return generate_home_file(app, seed, {rooms, area}, out);
}

}  // namespace lumo_sim
