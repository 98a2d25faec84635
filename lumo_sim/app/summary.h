#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>

#include "app/reaction_times.h"
#include "world/figures.h"

namespace lumo_sim {

// What went over the wire during a run.
struct WireCounts {
    std::size_t connections = 0;
    std::size_t lines_in = 0;
    std::size_t lines_out = 0;
    std::size_t commands = 0;  // valid SET_CONTROL lines
    std::size_t sensor_requests = 0;
    std::size_t invalid_lines = 0;  // includes overlong ones
    std::size_t interrupts_sent = 0;
};

struct Summary {
    double seconds = 0.0;
    Figures figures;
    WireCounts wire;
    ReactionStats reactions;
};

// `value` to `decimals` places, as the nearest double to the decimal text, so that it prints as
// 30.08 and not 30.080000000000002.
double rounded(double value, int decimals);

// The JSON views of each figure type, shared by the summary and the web view.
nlohmann::ordered_json to_json(const Figures& figures);
nlohmann::ordered_json to_json(const WireCounts& wire);
nlohmann::ordered_json to_json(const ReactionStats& reactions);

// {"seconds", the figures, "wire": {…}, "reaction_ms": {…}}
nlohmann::ordered_json to_json(const Summary& summary);

}  // namespace lumo_sim
