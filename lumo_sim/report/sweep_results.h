#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "record/run_record.h"
#include "record/sweep_record.h"

namespace lumo_sim::report {

// A folder that is not a sweep, or folders that are not one sweep: the message is one line.
class ResultsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A run as a sweep's folder holds it.
struct FoundRun {
    record::RunRecord record;
    std::filesystem::path dir;  // the folder of the sweep (or shard) that ran it
};

// The runs of one sweep, gathered from the folders its shards (or the whole of it) wrote.
struct SweepResults {
    std::vector<std::filesystem::path> dirs;
    record::SweepRecord sweep;         // the first folder's sweep.json
    std::vector<FoundRun> runs;        // in the matrix's order
    std::vector<std::string> missing;  // runs of the matrix that no folder holds
    int unreadable_lines = 0;          // a last line of runs.jsonl cut off mid-write

    double duration_s() const { return sweep.matrix.duration_s; }
    // The maps in the matrix's order.
    std::vector<std::string> maps() const { return sweep.matrix.map_names(); }
    // Each map as the sweep was given it (a built-in name or a file) with its name.
    std::vector<std::pair<std::string, std::string>> map_args() const;
    // The runs of one map, in the matrix's order.
    std::vector<const record::RunRecord*> runs_of(const std::string& map) const;
    // Those of them that are results: all but the ones an interruption cut short.
    std::vector<const record::RunRecord*> results_of(const std::string& map) const;
    int interrupted_of(const std::string& map) const;
};

// Reads DIR/sweep.json and DIR/runs.jsonl of every folder. Throws ResultsError when one is not a
// sweep's folder, when a record cannot be read (its version or a field), when they come from
// different sweeps (matrix or lumo_sim build), or when a run is in two of them.
SweepResults load_sweeps(const std::vector<std::filesystem::path>& dirs);

}  // namespace lumo_sim::report
