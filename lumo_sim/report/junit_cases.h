#pragma once

#include <string>
#include <vector>

#include "record/run_record.h"
#include "record/sweep_record.h"
#include "report/compare.h"
#include "report/junit.h"

namespace lumo_sim::report {

// The gate's answer as test cases, classname lumo.compare.MAP: a case per map and figure (failed
// when worse, skipped when the gate cannot decide it or left it out), and a case per side and map
// for the runs lost, interrupted or disturbed by the host (failed when they make NEW worse, in
// error when they keep the gate from deciding, skipped otherwise). `matrix` names each run's map.
junit::Suite compare_suite(const Comparison& comparison, const GateLimits& limits,
                           const record::SweepMatrix& matrix);

// A sweep's runs as test cases, classname lumo.sweep.MAP and named by the run's id, in the order
// of `planned` (the runs this sweep or shard was to run): failed when the run failed, its
// controller never started or lost its connection; skipped when an interruption cut it short or
// came before it began; each timed in robot seconds.
junit::Suite sweep_suite(const std::vector<record::PlannedRunRecord>& planned,
                         const std::vector<record::RunRecord>& records);

}  // namespace lumo_sim::report
