#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "record/run_record.h"
#include "sweep/isolated_run.h"
#include "sweep/matrix.h"

namespace lumo_sim::sweep {

// Where a run keeps its files, relative to the sweep's folder.
struct RunFiles {
    std::string dir;          // runs/ID
    std::string summary;      // lumo_sim's summary
    std::string trace;        // every wire line, console line and pose
    std::string console_log;  // the controller's console
    std::string log;          // lumo_sim's own output
};
RunFiles files_of(const PlannedRun& run);

// What the sweep measured of a run beside what lumo_sim says of it.
struct RunEnd {
    IsolatedRun::Ended process;
    double wall_s = 0.0;
    bool timed_out = false;    // killed for running far past its duration
    bool interrupted = false;  // asked to end by the sweep's Ctrl-C while it was going
};

// The run's record: the run, the figures of lumo_sim's `summary` of it (none when it wrote none
// or one that cannot be read; the record then says why), and how its processes ended. A run
// asked to end by the sweep's Ctrl-C is marked interrupted unless its room had run its whole
// duration by then.
record::RunRecord run_record(const PlannedRun& run, double duration_s,
                             const std::optional<nlohmann::json>& summary, const RunEnd& end);

}  // namespace lumo_sim::sweep
