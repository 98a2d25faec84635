/*
 * Combines what the sweep planned, what it measured and what lumo_sim reported into one record per
 * run. A missing or unreadable summary becomes an error text in the record instead of an
 * exception, so a failed run is still recorded with its exit and file paths.
 */
#include "sweep/finished_run.h"

#include "host/controller_process.h"
#include "results/summary.h"

namespace lumo_sim::sweep {

RunFiles files_of(const PlannedRun& run) {
    const std::string dir = "runs/" + run.id;
    return {dir, dir + "/summary.json", dir + "/trace.jsonl", dir + "/console.log",
            dir + "/lumo_sim.log"};
}

record::RunRecord run_record(const PlannedRun& run, double duration_s,
                             const std::optional<nlohmann::json>& summary, const RunEnd& end) {
    const RunFiles files = files_of(run);
    record::RunRecord r;
    r.id = run.id;
    r.map = run.map_name;
    r.seed = run.seed;
    r.start = run.start;
    r.duration_s = duration_s;
    r.lumo_sim_exit = describe_exit(end.process.status);
    if (end.timed_out) r.lumo_sim_exit += ", after running far past its duration";
    const std::string by_interruption = ", ended by the sweep's interruption";
    if (!summary) {
        // Added before the error text below quotes the exit. With a summary, the note waits until
        // the run is known to have been cut short.
        if (end.interrupted) r.lumo_sim_exit += by_interruption;
        r.error = "lumo_sim wrote no summary (" + r.lumo_sim_exit + "); see " + files.log;
    } else {
        try {
            r.figures = record::figures_from_summary(*summary, files.summary);
        } catch (const RecordError& e) {
            r.error = std::string("lumo_sim's summary cannot be read: ") + e.what();
        }
    }
    // Within a world step of the duration: the room had run its whole time when the signal came.
    constexpr double kFullTimeSlack_s = 0.01;
    // For a 60 s run, figures of 59.995 s count as complete and 42 s as interrupted. Without
    // figures nothing shows that the time was up, so the interruption stands.
    r.interrupted =
        end.interrupted && (!r.figures || r.figures->seconds < duration_s - kFullTimeSlack_s);
    // The summary test keeps the note from being added twice.
    if (r.interrupted && summary) r.lumo_sim_exit += by_interruption;
    r.wall_s = rounded(end.wall_s, 3);
    r.cpu_s = rounded(end.process.cpu_s, 3);
    r.max_rss_kb = end.process.max_rss_kb;
    r.trace = files.trace;
    r.console_log = files.console_log;
    r.log = files.log;
    return r;
}

}  // namespace lumo_sim::sweep
