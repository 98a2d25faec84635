#pragma once

#include <span>
#include <string_view>

namespace lumo_sim {

// A file built into the program (see cmake/embed_files.cmake).
struct EmbeddedFile {
    std::string_view name;  // the file's name, without its directory
    std::string_view data;
};

}  // namespace lumo_sim
