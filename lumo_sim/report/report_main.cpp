/*
 * Runs the report command: it reads the sweep's folders, computes the figures, and writes a single
 * HTML page with its styles, scripts and data inlined, plus a JSON summary. report_main parses the
 * arguments, then loads the results, takes figures and summary from them, and adds each run's
 * links and each map's drawing. The page starts as a built-in template whose markers are replaced
 * one after another. Helpers report trouble by throwing, and report_main turns that into a message
 * and an exit status.
 */
#include "report/report_main.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "embed/shipped_maps.h"
#include "report/figures.h"
#include "report/report_assets.h"
#include "report/sweep_results.h"
#include "world/map.h"

namespace lumo_sim::report {

namespace {

std::string asset(std::string_view name) {
    for (const EmbeddedFile& file : report_asset_files()) {
        if (file.name == name) return std::string(file.data);
    }
    // Throws instead of returning an empty string, so a missing asset stops the report before the
    // page is written.
    throw std::runtime_error("the report's " + std::string(name) + " is not built in");
}

void replace(std::string& text, std::string_view marker, const std::string& with) {
    // Replaces the first occurrence only; a template without the marker is an error, not a page
    // with a part left out.
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) throw std::runtime_error("the report template lacks a marker");
    text.replace(at, marker.size(), with);
}

// The map as rows of '#' (solid) and '.', for drawing; none when its file is gone.
nlohmann::json map_drawing(const std::string& map_arg) {
    std::optional<Map> map;
    // A built-in map wins over a file of the same name; the argument is tried as a path only when
    // no built-in text is found.
    if (const std::string_view text = shipped_map_text(map_arg); !text.empty()) {
        map = Map::parse(text);
    } else if (std::filesystem::is_regular_file(map_arg)) {
        map = Map::load(map_arg);
    } else {
        // Becomes null in the page's data, so one missing map file does not stop the report.
        return nullptr;
    }
    nlohmann::json cells = nlohmann::json::array();
    for (int row = 0; row < map->rows(); ++row) {
        // Starts as all floor, and the solid cells are then marked: four columns with the outer
        // two solid give "#..#".
        std::string line(static_cast<std::size_t>(map->cols()), '.');
        for (int col = 0; col < map->cols(); ++col) {
            if (map->solid(col, row)) line[static_cast<std::size_t>(col)] = '#';
        }
        cells.push_back(std::move(line));
    }
    return {{"cols", map->cols()},
            {"rows", map->rows()},
            {"cell_cm", Map::kCellCm},
            {"cells", std::move(cells)}};
}

// JSON inside a <script> element: "</" would end it early.
std::string script_safe(std::string json) {
    for (std::size_t at = json.find("</"); at != std::string::npos; at = json.find("</", at + 2)) {
        // JSON reads "\/" as a plain slash, so the parsed text stays the same. The search resumes
        // at that slash, two places on, and cannot find the same spot again.
        json.replace(at, 2, "<\\/");
    }
    return json;
}

}  // namespace

int report_main(int argc, char** argv) {
    CLI::App app{
        "lumo_sim report: one self-contained report.html and a summary.json from the "
        "folders of one sweep (the whole of it, or its shards).",
        "lumo_sim report"};
    std::vector<std::string> dirs;
    std::string out;
    app.add_option("DIR", dirs, "The sweep's folders")->required();
    app.add_option("--out", out, "Where report.html and summary.json go (default: the first DIR)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // Caught ahead of ParseError, its base class, so that asking for help is not reported as
        // bad arguments.
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::ParseError& e) {
        std::cerr << "lumo_sim report: " << e.what() << '\n';
        return 2;
    }
    try {
        std::vector<std::filesystem::path> folders(dirs.begin(), dirs.end());
        const SweepResults results = load_sweeps(folders);
        // The first folder exists as an element because DIR is required.
        const std::filesystem::path to = out.empty() ? folders.front() : std::filesystem::path(out);
        std::filesystem::create_directories(to);
        const ReportFigures figures = compute_figures(results);
        const nlohmann::ordered_json summary = summary_json(results, figures);

        nlohmann::json runs = nlohmann::json::array();
        // Each run is copied, so the paths added for the page do not get into `results`.
        for (nlohmann::json run : results.runs) {
            const std::filesystem::path dir = run["dir"].get<std::string>();
            const auto relative = [&](const char* key) {
                // Links are relative to the report's own folder: with the report in "s", a run's
                // dir "s/a" and its trace "runs/1/t", the link is "a/runs/1/t".
                return std::filesystem::relative(dir / run.value(key, ""), to).string();
            };
            run["trace_path"] = relative("trace");
            run["console_path"] = relative("console_log");
            runs.push_back(std::move(run));
        }
        nlohmann::json maps = nlohmann::json::object();
        // Drawings are keyed by the map's name, while the argument it was run with is what finds
        // the map's text.
        for (const auto& [map_arg, name] : results.map_args()) maps[name] = map_drawing(map_arg);
        const nlohmann::json data = {
            {"summary", summary}, {"runs", runs}, {"maps", maps}, {"sweep", results.sweep}};

        std::string html = asset("report.html");
        replace(html, "/*LUMO_REPORT_CSS*/", asset("report.css"));
        replace(html, "/*LUMO_REPORT_DATA*/", script_safe(data.dump()));
        replace(html, "/*CHART_JS*/", asset("chart.min.js"));
        replace(html, "/*LUMO_REPORT_JS*/", asset("report.js"));
        std::ofstream(to / "report.html") << html;
        std::ofstream(to / "summary.json") << summary.dump(2) << '\n';
        std::cout << "lumo_sim report: " << results.runs.size() << " runs"
                  << (results.missing.empty()
                          ? ""
                          : ", " + std::to_string(results.missing.size()) + " missing")
                  << "; wrote " << (to / "report.html").string() << " and "
                  << (to / "summary.json").string() << '\n';
        return 0;
    } catch (const ResultsError& e) {
        std::cerr << "lumo_sim report: " << e.what() << '\n';
        // Results that cannot be used share status 2 with bad arguments; other exceptions give 1,
        // so a script can tell wrong input from a failed report.
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "lumo_sim report: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace lumo_sim::report
