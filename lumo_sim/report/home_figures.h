#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "record/run_record.h"

namespace lumo_sim::report {

// What a run says of the home it cleaned: its rooms and how the robot swept its walls, corners
// and floor. Each figure is none when the run could not know it.
struct HomeFigures {
    std::optional<double> rooms = std::nullopt;
    std::optional<double> rooms_entered = std::nullopt;
    std::optional<double> rooms_entered_percent = std::nullopt;
    std::optional<double> wall_coverage_percent = std::nullopt;
    std::optional<double> corner_coverage_percent = std::nullopt;
    std::optional<double> repeat_coverage_percent = std::nullopt;
    std::optional<double> missed_percent = std::nullopt;
};

// The record keys of HomeFigures, in its order.
inline constexpr std::array<std::string_view, 7> kHomeFigureKeys = {"rooms",
                                                                    "rooms_entered",
                                                                    "rooms_entered_percent",
                                                                    "wall_coverage_percent",
                                                                    "corner_coverage_percent",
                                                                    "repeat_coverage_percent",
                                                                    "missed_percent"};

// The figure of `figures` a key of kHomeFigureKeys names.
std::optional<double> HomeFigures::*home_figure(std::string_view key);

// A run's home figures as its record gives them; none when the run has no figures (it failed).
std::optional<HomeFigures> home_figures_of(const record::RunRecord& run);

}  // namespace lumo_sim::report
