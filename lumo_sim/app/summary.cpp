/*
 * Turns the figures of a run into ordered JSON, with the fractional ones rounded so that they
 * print as short decimals. The Summary overload builds on the others: the world figures end up at
 * its top level, the wire and reaction objects nested under their own keys.
 */
#include "app/summary.h"

#include <array>
#include <cmath>

namespace lumo_sim {

double rounded(double value, int decimals) {
    static constexpr std::array<double, 7> kScale = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
    // `decimals` must be 0 to 6; anything else, a negative number included, makes at() throw
    // std::out_of_range. For 30.0849 and 2 decimals the scale is 100, 3008.49 rounds to 3008, and
    // the result is 30.08.
    const double scale = kScale.at(static_cast<std::size_t>(decimals));
    // Dividing by the power of ten, rather than multiplying by its inverse, is what lands on the
    // double nearest to the decimal.
    return std::round(value * scale) / scale;
}

nlohmann::ordered_json to_json(const Figures& f) {
    return {
        {"coverage_percent", rounded(f.coverage_percent(), 2)},
        {"swept_cells", f.swept_cells},
        {"floor_cells", f.floor_cells},
        {"reachable_cells", f.reachable_cells},
        {"swept_reachable_cells", f.swept_reachable_cells},
        {"reachable_coverage_percent", rounded(f.reachable_coverage_percent(), 2)},
        {"dust_collected", rounded(f.dust_collected, 3)},
        {"dust_initial", rounded(f.dust_initial, 3)},
        {"distance_m", rounded(f.distance_cm / 100.0, 3)},
        {"bumps", f.bumps},
        {"interrupts", f.interrupts},
    };
}

nlohmann::ordered_json to_json(const WireCounts& w) {
    return {
        {"connections", w.connections},
        {"lines_in", w.lines_in},
        {"lines_out", w.lines_out},
        {"commands", w.commands},
        {"sensor_requests", w.sensor_requests},
        {"invalid_lines", w.invalid_lines},
        {"interrupts_sent", w.interrupts_sent},
    };
}

nlohmann::ordered_json to_json(const ReactionStats& r) {
    return {
        {"answered", r.answered},        {"unanswered", r.unanswered},
        {"last", rounded(r.last_ms, 3)}, {"p50", rounded(r.p50_ms, 3)},
        {"p99", rounded(r.p99_ms, 3)},   {"max", rounded(r.max_ms, 3)},
    };
}

nlohmann::ordered_json to_json(const Summary& s) {
    nlohmann::ordered_json summary = {{"seconds", rounded(s.seconds, 3)}};
    // Merges the figures' keys in beside "seconds" instead of nesting them, so a figure named
    // "seconds" would replace the run's own.
    summary.update(to_json(s.figures));
    summary["wire"] = to_json(s.wire);
    summary["reaction_ms"] = to_json(s.reactions);
    return summary;
}

}  // namespace lumo_sim
