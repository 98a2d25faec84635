#pragma once

#include <iostream>
#include <string>
#include <string_view>

namespace lumo {

/// Writes one whole line and flushes it. Several threads print; a single write per line keeps
/// their lines from interleaving.
inline void printLine(std::ostream& out, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    out << line << std::flush;
}

inline void printLine(std::string_view text) {
    printLine(std::cout, text);
}

}  // namespace lumo
