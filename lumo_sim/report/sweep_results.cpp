#include "report/sweep_results.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

namespace lumo_sim::report {

namespace {

nlohmann::json read_sweep_json(const std::filesystem::path& dir) {
    const std::filesystem::path file = dir / "sweep.json";
    std::ifstream in(file);
    if (!in) throw ResultsError(dir.string() + " is not a sweep's folder: it has no sweep.json");
    nlohmann::json sweep = nlohmann::json::parse(in, nullptr, false);
    if (sweep.is_discarded() || !sweep.is_object() || !sweep.contains("matrix") ||
        !sweep["matrix"].contains("runs")) {
        throw ResultsError(file.string() + " is not a sweep's record");
    }
    return sweep;
}

}  // namespace

double SweepResults::duration_s() const {
    return sweep["matrix"].value("duration_s", 0.0);
}

std::vector<std::string> SweepResults::maps() const {
    std::vector<std::string> names;
    for (const nlohmann::json& run : sweep["matrix"]["runs"]) {
        const std::string map = run.value("map", "");
        if (std::find(names.begin(), names.end(), map) == names.end()) names.push_back(map);
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> SweepResults::map_args() const {
    // The matrix lists its runs map by map, in the order the maps were given.
    std::vector<std::pair<std::string, std::string>> pairs;
    const std::vector<std::string> names = maps();
    const nlohmann::json& given = sweep["matrix"].value("maps", nlohmann::json::array());
    for (std::size_t i = 0; i < names.size() && i < given.size(); ++i) {
        if (given[i].is_string()) pairs.emplace_back(given[i].get<std::string>(), names[i]);
    }
    return pairs;
}

SweepResults load_sweeps(const std::vector<std::filesystem::path>& dirs) {
    if (dirs.empty()) throw ResultsError("no sweep folder given");
    SweepResults results;
    results.dirs = dirs;
    results.sweep = read_sweep_json(dirs.front());
    std::map<std::string, nlohmann::json> found;  // run id: the run
    std::map<std::string, std::string> found_in;  // run id: its folder
    for (const std::filesystem::path& dir : dirs) {
        const nlohmann::json sweep = read_sweep_json(dir);
        if (sweep["matrix"] != results.sweep["matrix"]) {
            throw ResultsError(dir.string() + " holds another sweep than " + dirs.front().string() +
                               ": their maps, seeds, starts or durations " + "differ");
        }
        if (sweep.value("lumo_sim", "") != results.sweep.value("lumo_sim", "")) {
            throw ResultsError(dir.string() + " was run by lumo_sim " +
                               sweep.value("lumo_sim", "?") + ", " + dirs.front().string() +
                               " by " + results.sweep.value("lumo_sim", "?"));
        }
        std::ifstream in(dir / "runs.jsonl");
        std::string line;
        while (std::getline(in, line)) {
            nlohmann::json run = nlohmann::json::parse(line, nullptr, false);
            if (run.is_discarded() || !run.is_object() || !run.contains("id")) {
                ++results.unreadable_lines;
                continue;
            }
            const std::string id = run["id"];
            if (const auto twice = found_in.find(id); twice != found_in.end()) {
                throw ResultsError("run " + id + " is in both " + twice->second + " and " +
                                   dir.string());
            }
            run["dir"] = dir.string();
            found_in[id] = dir.string();
            found[id] = std::move(run);
        }
    }
    for (const nlohmann::json& planned : results.sweep["matrix"]["runs"]) {
        const std::string id = planned.value("id", "");
        if (const auto it = found.find(id); it != found.end()) {
            results.runs.push_back(std::move(it->second));
            found.erase(it);
        } else {
            results.missing.push_back(id);
        }
    }
    if (!found.empty()) {
        throw ResultsError("run " + found.begin()->first + " in " + found_in[found.begin()->first] +
                           " is not in the sweep's matrix");
    }
    return results;
}

}  // namespace lumo_sim::report
