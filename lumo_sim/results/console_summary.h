#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace lumo_sim {

// The run's summary as a person reads it at the console, in a dozen lines: the JSON summary's
// main figures, read by name, so that a field this build does not write is left out, not
// invented. `json_file` is where the whole summary went, named on the last line.
void print_console_summary(const nlohmann::ordered_json& summary, const std::string& json_file,
                           std::ostream& out);

// JSON as a person reads it in a terminal: indented, but each array of numbers on one line.
std::string dump_for_terminal(const nlohmann::ordered_json& json);

}  // namespace lumo_sim
