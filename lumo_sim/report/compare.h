#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "report/stats.h"
#include "report/sweep_results.h"

namespace lumo_sim::report {

struct GateLimits {
    double max_coverage_drop = 2.0;   // points of reachable coverage, at the end or half-way
    double max_power_off_rise = 5.0;  // points of the share of runs that switched themselves off
    double significance = 0.05;       // a change counts only when its test's p is below this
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

struct Comparison {
    std::vector<FigureChange> changes;
    int unpaired = 0;  // runs without a partner with figures on the other side
    bool worse() const;
};

// Pairs the runs of two sweeps of the same maps and seeds by map and seed. Throws ResultsError
// when their maps, seeds or run lengths differ.
Comparison compare_sweeps(const SweepResults& base, const SweepResults& next,
                          const GateLimits& limits);

// The table and a one-line verdict.
void print_comparison(const Comparison& comparison, const GateLimits& limits, std::ostream& out);

}  // namespace lumo_sim::report
