#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <ostream>

namespace lumo_sim {

// The exit status of every refused command line, of lumo_sim and of each of its subcommands.
inline constexpr int kBadUsage = 2;

// Parses the command line of `app`. None when the program goes on; otherwise the status it ends
// with: 0 after --help (written to `out`), kBadUsage after a refusal, which is one line on `err`
// that begins with the app's name.
std::optional<int> parse_command_line(CLI::App& app, int argc, const char* const* argv,
                                      std::ostream& out, std::ostream& err);

// One line on `err`, "NAME: why", and kBadUsage: for refusals found after parsing.
int refuse_usage(const CLI::App& app, const std::string& why, std::ostream& err);

// Checks of a number option's text, before it is read, whose refusals name the bounds as a person
// would write them: "-1 is not a whole number from 0 to 18446744073709551615".
CLI::Validator whole_number(std::uint64_t low, std::uint64_t high);
CLI::Validator number_from(double low, double high);

}  // namespace lumo_sim
