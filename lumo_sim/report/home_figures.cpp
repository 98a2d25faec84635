/*
 * Reads the home figures out of a run's record and lets other code reach each one by its record
 * key, so that loops over the keys need no code per figure. A figure the run could not know stays
 * none on the way.
 */
#include "report/home_figures.h"

#include <stdexcept>

namespace lumo_sim::report {

std::optional<double> HomeFigures::*home_figure(std::string_view key) {
    // Must list the members in the order of kHomeFigureKeys, since the index is the only link
    // between them. Two entries swapped would still compile and give each key the other's figure.
    static constexpr std::array<std::optional<double> HomeFigures::*, kHomeFigureKeys.size()>
        members = {&HomeFigures::rooms,
                   &HomeFigures::rooms_entered,
                   &HomeFigures::rooms_entered_percent,
                   &HomeFigures::wall_coverage_percent,
                   &HomeFigures::corner_coverage_percent,
                   &HomeFigures::repeat_coverage_percent,
                   &HomeFigures::missed_percent};
    for (std::size_t i = 0; i < kHomeFigureKeys.size(); ++i) {
        if (kHomeFigureKeys[i] == key) return members[i];
    }
    // Keys come from the code, not from input, so an unknown one is a programming error.
    throw std::logic_error("no home figure is called " + std::string(key));
}

std::optional<HomeFigures> home_figures_of(const record::RunRecord& run) {
    if (!run.figures) return std::nullopt;
    const record::RunFigures& f = *run.figures;
    // Counts become doubles so that they can be averaged like the percentages; none stays none and
    // does not turn into 0.
    const auto count = [](const std::optional<std::int64_t>& n) -> std::optional<double> {
        if (!n) return std::nullopt;
        return static_cast<double>(*n);
    };
    // Filled by position, so the order has to match the members of HomeFigures.
    return HomeFigures{
        count(f.rooms),          count(f.rooms_entered),    f.rooms_entered_percent,
        f.wall_coverage_percent, f.corner_coverage_percent, f.repeat_coverage_percent,
        f.missed_percent};
}

}  // namespace lumo_sim::report
