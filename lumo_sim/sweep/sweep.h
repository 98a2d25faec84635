#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sweep/isolated_run.h"
#include "sweep/matrix.h"
#include "sweep/sweep_options.h"

namespace lumo_sim::sweep {

struct SweepSetup {
    SweepOptions options;
    std::vector<PlannedRun> matrix;  // every run of the sweep
    std::vector<PlannedRun> runs;    // those this shard runs: all of them without --shard
    IsolationChoice isolation;
    std::filesystem::path lumo_sim;  // the program each run starts
    std::string version;             // lumo_sim's, and the build's if known
    // With --mcap: writes a finished run's trace (the first path) as MCAP (the second); an empty
    // answer, or why it could not.
    std::function<std::string(const std::filesystem::path&, const std::filesystem::path&)>
        export_mcap;
};

// Where --mcap writes each run's MCAP file, in the run's folder.
inline constexpr std::string_view kRunMcapFile = "run.mcap";

// Runs every run of the matrix, `jobs` at a time, each a lumo_sim beside its own controller in
// its own namespaces, and writes DIR/sweep.json and a line of DIR/runs.jsonl as each run ends.
// Ctrl-C (SIGINT, SIGTERM, SIGHUP) starts no more runs and ends those still going, each kept in
// runs.jsonl as interrupted with what it did up to then; a second one kills them at once.
// Returns the exit status: 0 when every run left a summary, 1 when one did not, 130 when
// interrupted.
// `columns` is the terminal's width when `terminal`.
int run_sweep(const SweepSetup& setup, std::ostream& out, bool terminal, int columns);

}  // namespace lumo_sim::sweep
