#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "replay/trace_reader.h"

namespace lumo_sim::fidelity {

// How long the timings the controller's contract fixes took in runs, read from their traces: each
// in milliseconds on the run's own clock, in the order the intervals ended.
struct Intervals {
    // A turn command until the next motion command (1020 ms).
    std::vector<double> turn_ms;
    // The last suction UP of a boost until the suction ON that ends it (1000 ms and at most one
    // dust-loop period).
    std::vector<double> boost_ms;
    // Between the dust loop's sensor requests while the robot cruises (60 ms): a request, its
    // 50 ms wait and a 10 ms pause.
    std::vector<double> dust_loop_ms;
    // Between lumo_sim's periodic sensor reports (20 ms), leaving out its answers to requests.
    std::vector<double> report_ms;
    // From an interrupt sent until the STOP that answers it, as lumo_sim's reaction times.
    std::vector<double> reaction_ms;
    // Interrupts no STOP answered before their connection went or the trace ended.
    std::size_t unanswered = 0;
    // Traces of runs on the virtual clock, whose reactions take no time and are not measured.
    std::size_t virtual_traces = 0;
};

// Adds the intervals `trace` holds to `into`.
void measure(const replay::Trace& trace, Intervals& into);

// Where the samples of one measure lie; no figure at all without samples.
struct Spread {
    std::size_t count = 0;
    std::optional<double> median;
    std::optional<double> p5;
    std::optional<double> p95;
    std::optional<double> p99;
};

Spread spread_of(std::vector<double> samples);

// Refuses a trace that a run did not finish writing: its last line cut short, or no end line.
// Throws replay::TraceError naming `file`.
void require_whole(const replay::Trace& trace, const std::string& file);

// `lumo_sim_fidelity [--json] TRACE...`: the spreads of all the traces' intervals pooled, as a
// table or as one JSON object. 0, 1 for a trace that cannot be measured, 2 for bad usage.
int fidelity_main(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace lumo_sim::fidelity
