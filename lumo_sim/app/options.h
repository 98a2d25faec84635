#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>

namespace lumo_sim {

struct Options {
    std::optional<std::filesystem::path> map;  // none: the built-in living room
    std::uint64_t seed = 1;
    double noise = 0.02;
    std::uint16_t port = 12345;
    std::uint16_t http_port = 8080;  // the web view's
    bool headless = false;           // no web view
    bool autostart = false;
    std::optional<double> duration_s;
    std::optional<std::filesystem::path> trace;
};

struct ParsedOptions {
    std::optional<Options> options;  // none: the program should end with exit_code
    int exit_code = 0;
};

// Reads the command line. --help and errors are written to `out` and `err`.
ParsedOptions parse_options(int argc, const char* const* argv, std::ostream& out,
                            std::ostream& err);

}  // namespace lumo_sim
