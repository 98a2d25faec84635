/*
 * Searches two folders, worked out from the program's own, for a library file. own_folder() gets
 * that starting folder from /proc, folders() sets the order, and find() stops at the first match.
 */
#include "host/clock_libraries.h"

#include <system_error>

#ifndef LUMO_CLOCK_LIBRARY_DIR
#error "LUMO_CLOCK_LIBRARY_DIR: the clock libraries' installed folder, from the programs' folder"
#endif

namespace lumo_sim::clock_libraries {

std::vector<std::filesystem::path> folders(const std::filesystem::path& program_folder) {
    // Folded as text, without asking the disk: /usr/bin with ../lib/lumo becomes /usr/lib/lumo.
    return {(program_folder / LUMO_CLOCK_LIBRARY_DIR).lexically_normal(), program_folder};
}

std::optional<std::filesystem::path> find(std::string_view file,
                                          const std::filesystem::path& program_folder,
                                          std::string& why) {
    std::string looked_at;
    for (const std::filesystem::path& folder : folders(program_folder)) {
        const std::filesystem::path library = folder / file;
        // With an error code a folder that cannot be read does not throw; it counts as a miss and
        // the search goes on.
        std::error_code ec;
        if (std::filesystem::is_regular_file(library, ec)) return library;
        looked_at += (looked_at.empty() ? "" : " and ") + library.string();
    }
    why = looked_at + " are missing";
    return std::nullopt;
}

std::filesystem::path own_folder() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self.parent_path();
}

}  // namespace lumo_sim::clock_libraries
