/*
 * Builds the JSON record a sweep keeps of one ended run, from the plan, lumo_sim's summary and how
 * the process ended. The two field helpers copy figures out of the summary and put null where one
 * is absent, so a run without a summary still gets a record with the usual keys. files_of fixes
 * where a run's files lie, and run_record quotes those paths.
 */
#include "sweep/run_record.h"

#include "app/controller_process.h"
#include "app/summary.h"

namespace lumo_sim::sweep {

namespace {

// find also gives end() when the summary is not a JSON object, so that case ends as null too.
nlohmann::ordered_json field(const nlohmann::json& summary, const char* key) {
    const auto found = summary.find(key);
    return found == summary.end() ? nlohmann::ordered_json(nullptr)
                                  : nlohmann::ordered_json(*found);
}

// Looks one level down, and gives null when `outer` is absent or holds something other than an
// object.
nlohmann::ordered_json field(const nlohmann::json& summary, const char* outer, const char* key) {
    const auto found = summary.find(outer);
    return found == summary.end() || !found->is_object() ? nlohmann::ordered_json(nullptr)
                                                         : field(*found, key);
}

}  // namespace

// The paths are relative to the sweep's output directory, which callers put in front: "bedroom-s3"
// gives "runs/bedroom-s3/summary.json".
RunFiles files_of(const PlannedRun& run) {
    const std::string dir = "runs/" + run.id;
    return {dir, dir + "/summary.json", dir + "/trace.jsonl", dir + "/console.log",
            dir + "/lumo_sim.log"};
}

nlohmann::ordered_json run_record(const PlannedRun& run, double duration_s,
                                  const std::optional<nlohmann::json>& summary, const RunEnd& end) {
    nlohmann::ordered_json record = {{"id", run.id},
                                     {"map", run.map_name},
                                     {"seed", run.seed},
                                     {"start", to_json(run.start)},
                                     {"duration_s", duration_s}};
    // Stands in for an absent summary, so that the lookups below need no case of their own:
    // "started" becomes false and the figures null.
    const nlohmann::json none = nlohmann::json::object();
    const nlohmann::json& s = summary ? *summary : none;
    record["started"] = s.value("started", false);
    record["presses"] = field(s, "wire", "power_on_presses");
    for (const char* key :
         {"coverage_percent", "reachable_coverage_percent", "coverage_curve", "time_to_coverage_s",
          "dust_collected", "dust_initial", "distance_m", "bumps", "interrupts"}) {
        record[key] = field(s, key);
    }
    record["reaction_ms"] = {{"p50", field(s, "reaction_ms", "p50")},
                             {"p99", field(s, "reaction_ms", "p99")},
                             {"max", field(s, "reaction_ms", "max")},
                             {"answered", field(s, "reaction_ms", "answered")}};
    record["reaction_samples_ms"] = field(s, "reaction_samples_ms");
    record["self_power_off_s"] = field(s, "self_power_off_s");
    record["self_power_off_at"] = field(s, "self_power_off_at");
    record["beam_deg"] = field(s, "beam_deg");
    record["connections"] = field(s, "wire", "connections");
    record["invalid_lines"] = field(s, "wire", "invalid_lines");

    // Built up before use because it appears twice: under "exit" and, without a summary, inside
    // "error".
    std::string lumo_sim_exit = describe_exit(end.process.status);
    if (end.timed_out) lumo_sim_exit += ", after running far past its duration";
    if (end.interrupted) lumo_sim_exit += ", ended by the sweep's interruption";
    record["exit"] = {{"lumo_sim", lumo_sim_exit},
                      {"controller", field(s, "controller", "exit")},
                      {"controller_ended_s", field(s, "controller", "ended_s")}};
    record["wall_s"] = rounded(end.wall_s, 3);
    record["cpu_s"] = rounded(end.process.cpu_s, 3);
    record["max_rss_kb"] = end.process.max_rss_kb;

    const RunFiles files = files_of(run);
    record["trace"] = files.trace;
    record["console_log"] = files.console_log;
    record["log"] = files.log;
    // The key "error" exists only in this case; its presence tells a lost run from one whose
    // figures are merely null.
    if (!summary) {
        record["error"] = "lumo_sim wrote no summary (" + lumo_sim_exit + "); see " + files.log;
    }
    return record;
}

}  // namespace lumo_sim::sweep
