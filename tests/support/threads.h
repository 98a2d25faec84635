#pragma once

#include <cstddef>
#include <filesystem>

namespace lumo::test {

/// Threads alive in this process right now.
inline std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

}  // namespace lumo::test
