#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "record/run_record.h"
#include "record/sweep_record.h"
#include "report/sweep_results.h"

namespace lumo_sim::test {

// A run's figures as lumo_sim would summarise a started run: reachable coverage rising evenly to
// `coverage` over a curve of `seconds` + 1 points.
inline record::RunFigures figures(double coverage, int seconds = 4,
                                  std::optional<double> self_power_off_s = std::nullopt) {
    record::RunFigures f;
    f.seconds = seconds;
    f.started = true;
    f.presses = 1;
    f.reachable_coverage_percent = coverage;
    f.coverage_percent = coverage * 0.9;
    for (int s = 0; s <= seconds; ++s) f.coverage_curve.push_back(coverage * s / seconds);
    f.self_power_off_s = self_power_off_s;
    f.connections = 1;
    return f;
}

// The matrix of `maps` x `seeds`, as a sweep plans it.
inline record::SweepMatrix matrix_of(const std::vector<std::string>& maps,
                                     const std::vector<std::uint64_t>& seeds,
                                     double duration_s = 4) {
    record::SweepMatrix m;
    m.maps = maps;
    m.seeds = seeds;
    m.start = "random";
    m.duration_s = duration_s;
    m.beam_deg = 25;
    m.noise = 0.02;
    for (const std::string& map : maps) {
        for (const std::uint64_t seed : seeds) {
            m.runs.push_back({map + "-s" + std::to_string(seed), map, seed,
                              Pose{10.0 * static_cast<double>(seed), 20.0, radians(30.0)}});
        }
    }
    return m;
}

// A run of each map and seed whose figures `make` gives: none for a run that failed. Runs whose
// ids are in `missing` have no record at all; those in `interrupted` were cut short.
using MakeFigures =
    std::function<std::optional<record::RunFigures>(const std::string& map, std::uint64_t seed)>;
inline report::SweepResults sweep_of(const record::SweepMatrix& matrix, const MakeFigures& make,
                                     const std::vector<std::string>& missing = {},
                                     const std::vector<std::string>& interrupted = {}) {
    report::SweepResults results;
    results.dirs = {"/sweeps/x"};
    results.sweep.lumo_sim = "0.1.0";
    results.sweep.matrix = matrix;
    for (const record::PlannedRunRecord& planned : matrix.runs) {
        if (std::find(missing.begin(), missing.end(), planned.id) != missing.end()) {
            results.missing.push_back(planned.id);
            continue;
        }
        record::RunRecord run;
        run.id = planned.id;
        run.map = planned.map;
        run.seed = planned.seed;
        run.start = planned.start;
        run.duration_s = matrix.duration_s;
        run.figures = make(planned.map, planned.seed);
        if (!run.figures) run.error = "lumo_sim wrote no summary (exited with status 1)";
        run.lumo_sim_exit = run.figures ? "exited with status 0" : "exited with status 1";
        run.trace = "runs/" + run.id + "/trace.jsonl";
        run.console_log = "runs/" + run.id + "/console.log";
        run.log = "runs/" + run.id + "/lumo_sim.log";
        run.interrupted =
            std::find(interrupted.begin(), interrupted.end(), run.id) != interrupted.end();
        results.runs.push_back({std::move(run), "/sweeps/x"});
    }
    return results;
}

}  // namespace lumo_sim::test
