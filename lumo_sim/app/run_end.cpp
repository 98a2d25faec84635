/*
 * Names the ways a run can end, in both directions, and watches whether the robot still gains new
 * floor. The word tables are searched from front to back, and an unknown word or value gets a
 * fallback instead of an error.
 */
#include "app/run_end.h"

#include <array>
#include <utility>

#include "world/map.h"

namespace lumo_sim {

namespace {

constexpr std::array<std::pair<RunEnding, std::string_view>, 6> kWords = {{
    {RunEnding::NeverStarted, "never_started"},
    {RunEnding::ControllerExited, "controller_exited"},
    {RunEnding::SelfPowerOff, "self_power_off"},
    {RunEnding::Stuck, "stuck"},
    {RunEnding::LostConnections, "lost_connections"},
    {RunEnding::RanFullTime, "ran_full_time"},
}};

// 0.1 m2 is 1000 cm2, divided by the area of one cell and cut to whole cells.
constexpr int kProgressCells =
    static_cast<int>(ProgressWatch::kProgressM2 * 1e4 / (Map::kCellCm * Map::kCellCm));

}  // namespace

std::string_view to_string(RunEnding ending) {
    for (const auto& [e, word] : kWords) {
        if (e == ending) return word;
    }
    return "?";
}

std::optional<RunEnding> run_ending_from(std::string_view word) {
    for (const auto& [e, w] : kWords) {
        if (w == word) return e;
    }
    return std::nullopt;
}

std::string_view end_text(std::string_view word) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTexts = {{
        {"ran_full_time", "ran the whole time"},
        {"self_power_off", "switched itself off"},
        {"stuck", "stuck"},
        {"lost_connections", "lost a connection"},
        {"controller_exited", "controller exited"},
        {"never_started", "never started"},
        {"interrupted", "interrupted"},
        {"failed", "failed"},
    }};
    for (const auto& [w, text] : kTexts) {
        if (w == word) return text;
    }
    // The answer then points at the caller's own characters and lives no longer than they do.
    return word;
}

void ProgressWatch::observe(std::chrono::nanoseconds elapsed, int swept_cells, bool on) {
    last_ = elapsed;
    // The baseline moves only when enough cells have been gained, so slow progress adds up over
    // several calls. While the robot is off it moves at each call, so the time without progress
    // counts from power-on.
    if (!on || swept_cells >= cells_at_progress_ + kProgressCells) {
        since_ = elapsed;
        cells_at_progress_ = swept_cells;
    }
}

}  // namespace lumo_sim
