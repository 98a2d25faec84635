#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "report/end_causes.h"
#include "report/stats.h"
#include "report/sweep_results.h"

namespace lumo_sim::report {

struct GateLimits {
    double max_coverage_drop = 2.0;   // points of reachable coverage, at the end or half-way
    double max_power_off_rise = 5.0;  // points of the share of runs that switched themselves off
    double max_stuck_rise = 5.0;      // points of the share of runs that ended stuck
    double significance = 0.05;       // a change counts only when its test's p is below this
    int max_runs_lost = 0;            // runs NEW may lose that BASE did not
    bool allow_few_pairs = false;     // decide even where no test can reach `significance`
    bool accept_disturbed = false;    // count the runs the host disturbed, as any other
};

// One figure of one map, base against new over the runs paired by seed.
struct FigureChange {
    std::string map;
    std::string figure;  // "reachable coverage at the end", …
    std::string unit;    // "%", "ms"
    int pairs = 0;
    double base = 0.0;    // the base's median (or rate)
    double next = 0.0;    // the new one's
    double change = 0.0;  // the median of the paired differences (or the change of rate)
    PairedTest test;
    std::string test_name;
    bool gated = false;  // has a limit
    bool worse = false;  // beyond its limit, and significant
};

// A run of the matrix that has nothing to show on one side: failed, missing or never started.
struct LostRun {
    std::string id;
    std::string why;
};

// One side's runs that lost their connection or dialled again on the host's clock: its load
// may have made their figures, so they are no evidence of the controller's. None on a virtual
// clock.
struct DisturbedRuns {
    std::vector<std::pair<std::string, std::vector<std::string>>> maps;  // each map's, by id
    std::size_t total() const;
};

// Why one map's runs ended on either side: counted, never tested.
struct EndCausesOfMap {
    std::string map;
    EndCauses base;
    EndCauses next;
};

struct Comparison {
    std::vector<FigureChange> changes;
    // Each map's, in the matrix's order: a change in why runs end shows even when their rates
    // hold. No part of the verdict.
    std::vector<EndCausesOfMap> end_causes;
    std::vector<LostRun> lost_in_new;   // while BASE's run was sound: they count against NEW
    std::vector<LostRun> lost_in_base;  // while NEW's was sound: left out of the tests
    std::vector<std::string> lost_in_both;
    // Cut short by a sweep's Ctrl-C on one side or both ("BASE", "NEW", "both"): their figures
    // cover less than the run, so they are left out of the tests.
    std::vector<LostRun> interrupted;
    int min_pairs = 0;  // the pairs a test needs before it can reach the significance at all
    std::vector<std::pair<std::string, int>> too_few_pairs;  // maps with fewer, and their pairs
    // Their figures go into the tests as any run's; the verdict cannot be given while there are
    // any, unless the limits accept them.
    DisturbedRuns disturbed_in_base;
    DisturbedRuns disturbed_in_new;
    // The side whose sweep ran on the virtual clock ("BASE", "NEW", "both"), where reactions are
    // not measured: the reaction figures are then left out; empty when both measured them.
    std::string reactions_not_measured;

    bool disturbed() const;  // on either side

    enum class Verdict { NotWorse, Worse, CannotDecide };
    Verdict verdict(const GateLimits& limits) const;
};

// lumo_sim compare's exit status for each verdict.
int exit_status(Comparison::Verdict verdict);

// Pairs the runs of two sweeps of the same experiment by map and seed. Throws ResultsError when
// they are not the same experiment (maps, seeds, starts, run length, beam or noises differ).
Comparison compare_sweeps(const SweepResults& base, const SweepResults& next,
                          const GateLimits& limits);

// The table, why runs ended side by side, the runs lost, those the host disturbed, and a
// one-line verdict.
void print_comparison(const Comparison& comparison, const GateLimits& limits, std::ostream& out);

}  // namespace lumo_sim::report
