#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lumo_sim::report {

// A folder that is not a sweep, or folders that are not one sweep: the message is one line.
class ResultsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The runs of one sweep, gathered from the folders its shards (or the whole of it) wrote.
struct SweepResults {
    std::vector<std::filesystem::path> dirs;
    nlohmann::json sweep;              // the first folder's sweep.json
    std::vector<nlohmann::json> runs;  // in the matrix's order; each with "dir", its folder
    std::vector<std::string> missing;  // runs of the matrix that no folder holds
    int unreadable_lines = 0;          // lines of runs.jsonl that are not a run (a cut-off end)

    double duration_s() const;
    // The maps in the matrix's order.
    std::vector<std::string> maps() const;
    // Each map as the sweep was given it (a built-in name or a file) with its name.
    std::vector<std::pair<std::string, std::string>> map_args() const;
};

// Reads DIR/sweep.json and DIR/runs.jsonl of every folder. Throws ResultsError when one is not a
// sweep's folder, when they come from different sweeps (matrix or lumo_sim build), or when a run
// is in two of them.
SweepResults load_sweeps(const std::vector<std::filesystem::path>& dirs);

}  // namespace lumo_sim::report
