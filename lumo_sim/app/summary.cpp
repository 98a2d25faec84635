#include "app/summary.h"

#include <cmath>

namespace lumo_sim {

namespace {

double round_to(double v, double step) {
    return std::round(v / step) * step;
}

}  // namespace

nlohmann::ordered_json to_json(const Figures& f) {
    return {
        {"coverage_percent", round_to(f.coverage_percent(), 0.01)},
        {"swept_cells", f.swept_cells},
        {"floor_cells", f.floor_cells},
        {"dust_collected", round_to(f.dust_collected, 0.001)},
        {"dust_initial", round_to(f.dust_initial, 0.001)},
        {"distance_m", round_to(f.distance_cm / 100.0, 0.001)},
        {"bumps", f.bumps},
        {"interrupts", f.interrupts},
    };
}

nlohmann::ordered_json to_json(const Summary& s) {
    nlohmann::ordered_json summary = {{"seconds", round_to(s.seconds, 0.001)}};
    summary.update(to_json(s.figures));
    summary.update(nlohmann::ordered_json{
        {"interrupts_sent", s.wire.interrupts_sent},
        {"commands_received", s.wire.commands},
        {"sensor_requests", s.wire.sensor_requests},
        {"invalid_lines", s.wire.invalid_lines},
        {"connections", s.wire.connections},
        {"reaction_ms",
         {{"answered", s.reactions.answered},
          {"unanswered", s.reactions.unanswered},
          {"p50", round_to(s.reactions.p50_ms, 0.001)},
          {"p99", round_to(s.reactions.p99_ms, 0.001)},
          {"max", round_to(s.reactions.max_ms, 0.001)}}},
    });
    return summary;
}

}  // namespace lumo_sim
