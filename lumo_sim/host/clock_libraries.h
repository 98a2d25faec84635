#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo_sim {

// Where lumo_sim finds the clock libraries it preloads into a controller (liblumo_vclock.so,
// liblumo_dilate.so), from the folder of its own program: installed, in lumo's private library
// folder (<prefix>/bin/../lib/lumo, as the install lays it out); as built, beside the program.
namespace clock_libraries {

// The folders looked in, in that order, for a lumo_sim program in `program_folder`.
std::vector<std::filesystem::path> folders(const std::filesystem::path& program_folder);

// `file` in the first of those folders that holds it. Otherwise nothing, and `why` names every
// path looked at: "A and B are missing".
std::optional<std::filesystem::path> find(std::string_view file,
                                          const std::filesystem::path& program_folder,
                                          std::string& why);

// The folder of this process's program; empty when /proc does not tell.
std::filesystem::path own_folder();

}  // namespace clock_libraries

}  // namespace lumo_sim
