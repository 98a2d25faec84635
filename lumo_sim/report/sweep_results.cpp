/*
 * Gathers the runs a sweep left in one or more folders into a single list, in the order its matrix
 * plans them. Loading takes the first folder's sweep.json as the reference, refuses a folder whose
 * record disagrees with it, and collects the run records by id before laying them against the
 * matrix. A run the matrix plans but no folder holds is listed as missing, while one a folder
 * holds but the matrix does not plan is an error. The per-map queries scan the finished list, so
 * they keep its order.
 */
#include "report/sweep_results.h"

#include <fstream>
#include <map>

namespace lumo_sim::report {

namespace {

// Parsing runs with exceptions off, so bad JSON comes back as a discarded value, and a RecordError
// is rethrown as ResultsError with its text kept: callers have one type to catch for both.
record::SweepRecord read_sweep_json(const std::filesystem::path& dir) {
    const std::filesystem::path file = dir / "sweep.json";
    std::ifstream in(file);
    if (!in) throw ResultsError(dir.string() + " is not a sweep's folder: it has no sweep.json");
    const nlohmann::json sweep = nlohmann::json::parse(in, nullptr, false);
    if (sweep.is_discarded()) throw ResultsError(file.string() + " is not JSON");
    try {
        return record::read_sweep_record(sweep, file.string());
    } catch (const RecordError& e) {
        throw ResultsError(e.what());
    }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SweepResults::map_args() const {
    // The matrix lists its runs map by map, in the order the maps were given.
    std::vector<std::pair<std::string, std::string>> pairs;
    const std::vector<std::string> names = maps();
    // Pairs by position and stops at the shorter list, so neither index can run past its end.
    for (std::size_t i = 0; i < names.size() && i < sweep.matrix.maps.size(); ++i) {
        pairs.emplace_back(sweep.matrix.maps[i], names[i]);
    }
    return pairs;
}

// The pointers lead into this object's `runs`, so they hold only until it is destroyed or that
// vector changes.
std::vector<const record::RunRecord*> SweepResults::runs_of(const std::string& map) const {
    std::vector<const record::RunRecord*> of;
    for (const FoundRun& run : runs) {
        if (run.record.map == map) of.push_back(&run.record);
    }
    return of;
}

std::vector<const record::RunRecord*> SweepResults::results_of(const std::string& map) const {
    std::vector<const record::RunRecord*> of;
    for (const FoundRun& run : runs) {
        if (run.record.map == map && !run.record.interrupted) of.push_back(&run.record);
    }
    return of;
}

int SweepResults::interrupted_of(const std::string& map) const {
    int n = 0;
    // && binds tighter than ?:, so a run adds 1 only when its map matches and it was interrupted.
    for (const FoundRun& run : runs) n += run.record.map == map && run.record.interrupted ? 1 : 0;
    return n;
}

SweepResults load_sweeps(const std::vector<std::filesystem::path>& dirs) {
    if (dirs.empty()) throw ResultsError("no sweep folder given");
    SweepResults results;
    results.dirs = dirs;
    results.sweep = read_sweep_json(dirs.front());
    std::map<std::string, FoundRun> found;  // run id: the run
    for (const std::filesystem::path& dir : dirs) {
        // The first folder passes through here too, for the sake of its runs; its checks merely
        // compare it with its own record.
        const record::SweepRecord sweep = read_sweep_json(dir);
        if (!(sweep.matrix == results.sweep.matrix)) {
            throw ResultsError(dir.string() + " holds another sweep than " + dirs.front().string() +
                               ": " + record::difference(sweep.matrix, results.sweep.matrix));
        }
        if (sweep.lumo_sim != results.sweep.lumo_sim) {
            throw ResultsError(dir.string() + " was run by lumo_sim " + sweep.lumo_sim + ", " +
                               dirs.front().string() + " by " + results.sweep.lumo_sim);
        }
        // Its runs' times are on another clock, so its figures would not pool with the others.
        if (sweep.speed != results.sweep.speed) {
            throw ResultsError(dir.string() + " ran at " + std::to_string(sweep.speed) +
                               " times real time, " + dirs.front().string() + " at " +
                               std::to_string(results.sweep.speed));
        }
        if (sweep.clock != results.sweep.clock) {
            throw ResultsError(dir.string() + " ran on a " +
                               std::string(record::to_string(sweep.clock)) + " clock, " +
                               dirs.front().string() + " on a " +
                               std::string(record::to_string(results.sweep.clock)) + " one");
        }
        const std::filesystem::path file = dir / "runs.jsonl";
        std::ifstream in(file);
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            const std::string where = file.string() + " line " + std::to_string(number);
            const nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
            if (json.is_discarded()) {
                // Only the last line can be cut off (the sweep was killed as it wrote it); a bad
                // line before others is damage, and is refused.
                if (in.peek() == std::char_traits<char>::eof()) {
                    // Counts at most one per folder, so three shards killed mid-write can bring it
                    // to 3. The getline that follows finds the end of the file and ends the loop.
                    ++results.unreadable_lines;
                    continue;
                }
                throw ResultsError(where + " is not JSON");
            }
            FoundRun run;
            try {
                run.record = record::read_run_record(json, where);
            } catch (const RecordError& e) {
                throw ResultsError(e.what());
            }
            run.dir = dir;
            // Looked up before the insertion, because emplace would keep the first run and drop
            // this one without a word. An id repeated within one file is refused here as well.
            if (const auto twice = found.find(run.record.id); twice != found.end()) {
                throw ResultsError("run " + run.record.id + " is in both " +
                                   twice->second.dir.string() + " and " + dir.string());
            }
            // The key is copied before the record is moved from, since the map's pair builds its
            // first member ahead of its second.
            found.emplace(run.record.id, std::move(run));
        }
    }
    for (const record::PlannedRunRecord& planned : results.sweep.matrix.runs) {
        if (const auto it = found.find(planned.id); it != found.end()) {
            // A matching id is not enough: the map and the seed must agree too, or a run would be
            // counted under the wrong plan.
            if (it->second.record.map != planned.map || it->second.record.seed != planned.seed) {
                throw ResultsError("run " + planned.id + " in " + it->second.dir.string() +
                                   " is not the run the matrix plans under that name");
            }
            results.runs.push_back(std::move(it->second));
            // Erasing each run as it is placed leaves in `found` just those the matrix does not
            // plan, which the check after the loop relies on.
            found.erase(it);
        } else {
            results.missing.push_back(planned.id);
        }
    }
    if (!found.empty()) {
        throw ResultsError("run " + found.begin()->first + " in " +
                           found.begin()->second.dir.string() + " is not in the sweep's matrix");
    }
    return results;
}

}  // namespace lumo_sim::report
