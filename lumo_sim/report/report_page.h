#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lumo_sim::report {

// Writes one self-contained report.html and a summary.json of the sweep whose folders (the whole
// of it, or its shards) are given, into `out` (empty: the first folder). Answers what it wrote,
// in words for the closing line. Throws ResultsError when the folders are not one sweep, and
// std::exception when the report cannot be written.
std::string write_report(const std::vector<std::filesystem::path>& folders,
                         const std::filesystem::path& out);

}  // namespace lumo_sim::report
