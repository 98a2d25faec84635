#include "report/report_page.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "catalog/map_source.h"
#include "catalog/shipped_maps.h"
#include "record/sweep_record.h"
#include "report/end_causes.h"
#include "report/figures.h"
#include "report/homes.h"
#include "report/report_assets.h"
#include "report/sweep_results.h"
#include "world/map.h"
#include "world/reach.h"

namespace lumo_sim::report {

namespace {

std::string asset(std::string_view name) {
    for (const EmbeddedFile& file : report_asset_files()) {
        if (file.name == name) return std::string(file.data);
    }
    throw std::runtime_error("the report's " + std::string(name) + " is not built in");
}

// The template with each marker replaced, in one pass over the template alone: nothing put in is
// ever searched for a marker, so no text of a run can splice code into the page.
std::string fill_template(const std::string& html,
                          const std::vector<std::pair<std::string_view, std::string>>& parts) {
    std::string out;
    std::size_t from = 0;
    std::size_t filled = 0;
    for (;;) {
        std::size_t at = std::string::npos;
        const std::pair<std::string_view, std::string>* next = nullptr;
        for (const auto& part : parts) {
            const std::size_t found = html.find(part.first, from);
            if (found < at) {
                at = found;
                next = &part;
            }
        }
        if (next == nullptr) break;
        ++filled;
        out.append(html, from, at - from);
        out += next->second;
        from = at + next->first.size();
    }
    out.append(html, from);
    if (filled != parts.size()) throw std::runtime_error("the report template lacks a marker");
    return out;
}

// The map as rows of '#' (solid), '.' (floor the inlet can reach from the map's start) and 'f'
// (floor it cannot), for drawing; none when its file is gone.
nlohmann::json map_drawing(const std::string& map_arg) {
    std::optional<Map> map;
    try {
        map = load_map(map_arg).map;
    } catch (const MapError&) {
        return nullptr;
    }
    const std::vector<std::uint8_t> reachable = reachable_floor(*map, map->start_pose().position());
    nlohmann::json cells = nlohmann::json::array();
    for (int row = 0; row < map->rows(); ++row) {
        std::string line(static_cast<std::size_t>(map->cols()), '.');
        for (int col = 0; col < map->cols(); ++col) {
            char& cell = line[static_cast<std::size_t>(col)];
            if (map->solid(col, row)) {
                cell = '#';
            } else if (reachable[map->index(col, row)] == 0) {
                cell = 'f';
            }
        }
        cells.push_back(std::move(line));
    }
    return {{"cols", map->cols()},
            {"rows", map->rows()},
            {"cell_cm", Map::kCellCm},
            {"cells", std::move(cells)}};
}

// How many of the runs cleaned each cell, a row of counts per map row; null when no run says.
nlohmann::json cleaned_json(const std::vector<const record::RunRecord*>& runs) {
    const std::optional<CleanedCounts> counts = cleaned_counts(runs);
    if (!counts) return nullptr;
    nlohmann::json rows = nlohmann::json::array();
    for (int row = 0; row < counts->rows; ++row) {
        const auto from = counts->counts.begin() + static_cast<std::ptrdiff_t>(row) * counts->cols;
        rows.push_back(std::vector<int>(from, from + counts->cols));
    }
    return {{"cols", counts->cols},
            {"rows", counts->rows},
            {"runs", counts->runs},
            {"counts", std::move(rows)}};
}

// JSON inside a <script> element: a string may hold "</script", "<!--" or "<script", which
// would end the element or change how the page reads it. Those characters only ever occur inside
// JSON strings, where their \u escapes mean the same.
std::string script_safe(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (json.compare(i, 3, "\xE2\x80\xA8") == 0 ||
                   json.compare(i, 3, "\xE2\x80\xA9") == 0) {
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";  // line breaks to JavaScript
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// A run's file as the report links it, relative to the report: only the run's own files, under
// runs/<id>/ of the folder that ran it; none for anything else. The page encodes each segment.
nlohmann::json file_link(const FoundRun& run, const std::string& file, const char* name,
                         const std::filesystem::path& to) {
    const std::string& id = run.record.id;
    const bool plain_id =
        !id.empty() && id != "." && id != ".." && id.find_first_of("/\\") == std::string::npos;
    if (!plain_id || file != "runs/" + id + "/" + name) return nullptr;
    return std::filesystem::absolute(run.dir / file)
        .lexically_normal()
        .lexically_relative(std::filesystem::absolute(to).lexically_normal())
        .generic_string();
}

// Why a run ended, as the page groups and filters the runs: its self power-off's cause, or the
// way a stuck run ended; null for any other ending.
nlohmann::json end_cause(const record::RunRecord& run) {
    const std::optional<EndPlace> end = end_of(run);
    return end ? nlohmann::json(end->cause) : nlohmann::json(nullptr);
}

// Each run's record as the page lists it, with links to its own files. The page draws curves and
// cleaned cells over a map's runs, from the bands and counts made here, so a run's own are left
// out (its coverage curve empty, as the record must have one).
nlohmann::json page_runs(const SweepResults& results, const std::filesystem::path& to) {
    nlohmann::json runs = nlohmann::json::array();
    for (const FoundRun& run : results.runs) {
        nlohmann::json r = record::to_json(run.record);
        r.erase("dust_curve");
        r.erase("cleaned_cells");
        if (r["coverage_curve"].is_array()) r["coverage_curve"] = nlohmann::json::array();
        r["end_cause"] = end_cause(run.record);
        r["dir"] = run.dir.string();
        r["trace_path"] = file_link(run, run.record.trace, "trace.jsonl", to);
        r["console_path"] = file_link(run, run.record.console_log, "console.log", to);
        runs.push_back(std::move(r));
    }
    return runs;
}

// The data built into the page. Few maps get a section each, with the map drawn; many get one
// overview of the homes, and only the worst of them a section and a drawing, so that the page of
// thousands of homes stays small.
nlohmann::json page_data(const SweepResults& results, const nlohmann::ordered_json& summary,
                         const ReportLayout& layout, const std::filesystem::path& to) {
    const std::set<std::string> drawn(layout.drawn.begin(), layout.drawn.end());
    nlohmann::json maps = nlohmann::json::object();
    for (const auto& [map_arg, name] : results.map_args()) {
        if (!drawn.contains(name)) continue;
        maps[name] = map_drawing(map_arg);
        if (maps[name].is_object()) maps[name]["cleaned"] = cleaned_json(results.results_of(name));
    }
    // The page's summary is summary.json's, its maps those drawn, worst first in an overview.
    nlohmann::json page_summary = summary;
    if (layout.overview) {
        nlohmann::json sections = nlohmann::json::array();
        for (const std::string& name : layout.drawn) {
            for (const nlohmann::json& f : page_summary["maps"]) {
                if (f["map"] == name) sections.push_back(f);
            }
        }
        page_summary["maps"] = std::move(sections);
    }
    nlohmann::json home_json = nlohmann::json::array();
    bool figures_known = false;
    for (const HomeRow& row : layout.rows) {
        home_json.push_back(to_json(row));
        figures_known = figures_known || row.home_figures;
    }
    return {{"summary", std::move(page_summary)},
            {"runs", page_runs(results, to)},
            {"maps", std::move(maps)},
            {"homes",
             {{"overview", layout.overview},
              {"few_maps", kFewMaps},
              {"worst_count", kWorstHomes},
              {"worst", layout.worst},
              {"figures_known", figures_known},
              {"rows", std::move(home_json)}}},
            {"sweep", record::to_json(results.sweep)}};
}

}  // namespace

std::string write_report(const std::vector<std::filesystem::path>& folders,
                         const std::filesystem::path& out) {
    const SweepResults results = load_sweeps(folders);
    const std::filesystem::path to = out.empty() ? folders.front() : out;
    std::filesystem::create_directories(to);
    const ReportFigures figures = compute_figures(results);
    const ReportLayout layout = layout_of(results);
    const std::set<std::string> drawn(layout.drawn.begin(), layout.drawn.end());
    const nlohmann::ordered_json summary =
        summary_json(results, figures, layout.overview ? &drawn : nullptr);

    const nlohmann::json data = page_data(results, summary, layout, to);

    constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
    const std::string html =
        fill_template(asset("report.html"),
                      {{"/*LUMO_REPORT_CSS*/", asset("report.css")},
                       {"/*CHART_JS*/", asset("chart.min.js")},
                       {"/*LUMO_REPORT_JS*/", asset("report.js")},
                       {"/*LUMO_REPORT_DATA*/", script_safe(data.dump(-1, ' ', false, kReplace))}});
    std::ofstream(to / "report.html") << html;
    std::ofstream(to / "summary.json") << summary.dump(2, ' ', false, kReplace) << '\n';
    std::string said = std::to_string(results.runs.size()) + " runs";
    if (!results.missing.empty())
        said += ", " + std::to_string(results.missing.size()) + " missing";
    if (figures.all.interrupted != 0) {
        said += ", " + std::to_string(figures.all.interrupted) +
                " cut short by an interruption (left out of the figures)";
    }
    if (layout.overview) {
        said += "; an overview of " + std::to_string(layout.rows.size()) + " maps, the " +
                std::to_string(layout.worst.size()) + " worst drawn";
    }
    return said + "; wrote " + (to / "report.html").string() + " and " +
           (to / "summary.json").string();
}

}  // namespace lumo_sim::report
