#include "report/home_figures.h"

#include <stdexcept>

#include "record/json_fields.h"

namespace lumo_sim::report {

std::optional<double> HomeFigures::*home_figure(std::string_view key) {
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
    throw std::logic_error("no home figure is called " + std::string(key));
}

std::optional<HomeFigures> read_home_figures(const nlohmann::json& line, const std::string& where) {
    const record::Fields r(line, where);
    std::optional<HomeFigures> figures;
    for (const std::string_view key : kHomeFigureKeys) {
        const std::string name(key);
        if (!r.has(name.c_str())) continue;
        if (!figures) figures.emplace();
        (*figures).*home_figure(key) = r.optional_number(name.c_str());
    }
    return figures;
}

}  // namespace lumo_sim::report
