#pragma once

#include <filesystem>

namespace lumo_sim::bench {

// Writes the trace of a run of `minutes` on the default map, made far faster than real time:
// the world stepped by a simple controller that drives, turns away from what the interrupt
// finds and boosts over dust, with every line a real run has at its rates (a sensor report
// every 20 ms, the poses, the commands and their answers). For measuring replays of long runs.
void write_synthetic_trace(const std::filesystem::path& file, double minutes);

}  // namespace lumo_sim::bench
