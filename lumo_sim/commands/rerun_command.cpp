/*
 * Repeats one run of a recorded sweep and checks whether it comes out the same. rerun_main finds
 * the run's record, has plan_again rebuild its plan from the map and seed, and makes a command
 * line from the plan and options_of. run_again runs this same program with it as a child process
 * and waits for its end; compare_traces then sets the new trace against the recorded one. Traces
 * are compared only after a child that ended with status 0.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "commands/commands.h"
#include "report/sweep_results.h"
#include "sweep/finished_run.h"
#include "sweep/isolated_run.h"
#include "sweep/matrix.h"
#include "world/map.h"

namespace lumo_sim::commands {

namespace {

// The sweep's options as its records keep them, for the run's command line.
sweep::SweepOptions options_of(const record::SweepRecord& sweep) {
    // An option that changes a run has to be copied here as well, or the rerun would use the
    // default for it and its trace could differ for that reason alone.
    sweep::SweepOptions options;
    options.duration_s = sweep.matrix.duration_s;
    options.noise = sweep.matrix.noise;
    options.beam_deg = sweep.matrix.beam_deg;
    options.sensor_noise_cm = sweep.matrix.sensor_noise_cm;
    options.dust_density = sweep.matrix.dust_density;
    options.app = sweep.app;
    options.realtime = sweep.realtime;
    options.speed = sweep.speed;
    options.virtual_clock = sweep.clock == record::SweepClock::Virtual;
    return options;
}

// The run `id` as the sweep planned it, its start drawn again from its seed as the sweep drew it;
// none when no map of the sweep has it.
std::optional<sweep::PlannedRun> plan_again(const report::SweepResults& results,
                                            const record::RunRecord& run) {
    // Has to be the mode the sweep used: with the other one the robot could start elsewhere and
    // the traces would part. Whatever is not "map" counts as random.
    const auto mode =
        results.sweep.matrix.start == "map" ? sweep::StartMode::Map : sweep::StartMode::Random;
    // Builds a matrix of one map and one seed instead of the whole sweep's; the id then picks the
    // run out of it.
    for (const auto& [arg, name] : results.map_args()) {
        if (name != run.map) continue;
        for (const sweep::PlannedRun& planned : sweep::build_matrix({arg}, {run.seed}, mode)) {
            if (planned.id == run.id) return planned;
        }
    }
    return std::nullopt;
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    // getline clears the string before filling it, so moving it away each round is fine. Line
    // breaks are dropped, so a last line with or without one compares the same. A file that cannot
    // be opened gives no lines.
    for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
    return lines;
}

// Trace lines can be long: one of 200 bytes is shown whole, one of 201 as its first 200 and "
// ...".
std::string cut(const std::string& line) {
    constexpr std::size_t kShown = 200;
    return line.size() <= kShown ? line : line.substr(0, kShown) + " ...";
}

// Says whether the two traces are the same, or where they first differ; true when the same.
bool compare_traces(const std::filesystem::path& recorded, const std::filesystem::path& again,
                    const std::string& id) {
    const std::vector<std::string> before = lines_of(recorded);
    const std::vector<std::string> after = lines_of(again);
    // Given both ends, mismatch stops at the end of the shorter trace, so only two iterators at
    // their ends mean equal traces.
    const auto [a, b] = std::mismatch(before.begin(), before.end(), after.begin(), after.end());
    if (a == before.end() && b == after.end()) {
        std::cout << "lumo_sim rerun: " << id << ": the same trace as recorded, line for line ("
                  << before.size() << " lines)" << std::endl;
        return true;
    }
    // Counted from 1. With 10 lines recorded and 12 in the rerun, the first 10 alike, this is 11:
    // the recorded side shows "(its end)" and the rerun its 11th line.
    const auto line = static_cast<std::size_t>(a - before.begin()) + 1;
    std::cout << "lumo_sim rerun: " << id << ": the traces differ from line " << line << " on ("
              << before.size() << " lines recorded, " << after.size() << " in the rerun)\n"
              << "  recorded: " << (a == before.end() ? "(its end)" : cut(*a)) << '\n'
              << "  rerun:    " << (b == after.end() ? "(its end)" : cut(*b)) << std::endl;
    return false;
}

// Runs the command line in its own namespaces (the port and processes its own), or here, where
// its web view can be reached; lumo_sim's own lines go to `log_fd`. Its exit status.
int run_again(const std::vector<std::string>& argv, bool live, int log_fd) {
    // A live run stays in the host's namespaces, because a browser on this machine could not reach
    // a port in a network namespace of the run's own.
    const sweep::Isolation isolation =
        live ? sweep::Isolation::Host : sweep::choose_isolation().isolation;
    sweep::IsolatedRun run(isolation, argv, log_fd);
    // A pidfd becomes readable when its process ends, so this waits without a time limit and
    // without polling in steps.
    pollfd ended{run.pidfd(), POLLIN, 0};
    // A poll cut short by a signal answers -1 and is simply asked again.
    while (::poll(&ended, 1, -1) < 0) {
    }
    const sweep::IsolatedRun::Ended how = run.reap();
    // The shell's convention: an exit with 3 gives 3, an end by signal 9 gives 128 + 9 = 137.
    // Either way only 0 means success to the caller.
    return WIFEXITED(how.status) ? WEXITSTATUS(how.status) : 128 + WTERMSIG(how.status);
}

}  // namespace

int rerun_main(int argc, char** argv) {
    CLI::App app{
        "lumo_sim rerun: runs one run of a sweep again from the sweep's records, and says "
        "whether its trace is the one recorded or where the two first differ (runs on the "
        "virtual clock, the sweeps' default, are the same every time). 0: the same, 1: not, 2: "
        "bad input.",
        "lumo_sim rerun"};
    std::string dir;
    std::string id;
    std::string out;
    bool live = false;
    int http_port = 8080;
    app.add_option("SWEEP_DIR", dir, "The sweep's folder (lumo_sim sweep --out)")->required();
    app.add_option("RUN_ID", id, "The run, as its folder under runs/ is named (bedroom-s3)")
        ->required();
    app.add_flag("--live", live,
                 "Show the run in the web view as it runs again, at the pace of the wall clock "
                 "(on this machine's 127.0.0.1:12345, which must be free)");
    app.add_option("--http-port", http_port, "The web view's port with --live")
        ->check(whole_number(0, 65535))
        ->capture_default_str();
    app.add_option("--out", out,
                   "Folder for the rerun's files (default: a new one in the temporary folder)");
    if (const std::optional<int> status =
            parse_command_line(app, argc, argv, std::cout, std::cerr)) {
        return *status;
    }
    try {
        const report::SweepResults results = report::load_sweeps({dir});
        const auto found =
            std::find_if(results.runs.begin(), results.runs.end(),
                         [&](const report::FoundRun& r) { return r.record.id == id; });
        if (found == results.runs.end()) {
            return refuse_usage(app, "no run " + id + " in " + dir, std::cerr);
        }
        const std::optional<sweep::PlannedRun> planned = plan_again(results, found->record);
        if (!planned)
            return refuse_usage(app, "the matrix of " + dir + " has no run " + id, std::cerr);
        // Only a note: the run goes ahead, but a difference in its trace then says little.
        if (results.sweep.clock != record::SweepClock::Virtual) {
            std::cout << "lumo_sim rerun: note: " << dir
                      << " ran on the host's clock, where no run is the same twice" << std::endl;
        }
        std::filesystem::path out_dir = out;
        if (out.empty()) {
            std::string pattern =
                (std::filesystem::temp_directory_path() / ("lumo_sim-rerun-" + id + "-XXXXXX"))
                    .string();
            // mkdtemp replaces the six X in the string itself, so pattern must be writable and
            // holds the real folder's name afterwards. Each rerun thus gets a new folder and
            // leaves earlier ones alone.
            if (::mkdtemp(pattern.data()) == nullptr)
                throw std::runtime_error("cannot make " + pattern);
            out_dir = pattern;
        }
        // The link names the program file now running, so the rerun uses this same program however
        // it was called.
        std::vector<std::string> line =
            sweep::run_command_line(std::filesystem::read_symlink("/proc/self/exe"),
                                    options_of(results.sweep), *planned, out_dir);
        if (live) {
            // The command line is the one for a sweep's run, which has no web view; without this
            // the port added below would serve nothing.
            std::erase(line, "--headless");
            line.insert(line.end(), {"--http-port", std::to_string(http_port)});
        }
        const sweep::RunFiles files = sweep::files_of(*planned);
        // Made before the log is opened, since O_CREAT makes a file but not the folders above it.
        std::filesystem::create_directories(out_dir / files.dir);
        std::cout << "lumo_sim rerun: running " << id << " again in " << out_dir.string()
                  << std::endl;
        const std::filesystem::path log = out_dir / files.log;
        // A copy of standard output, so that log_fd can be closed the same way in both cases while
        // this program's own output stays open for the result.
        const int log_fd =
            live ? ::dup(STDOUT_FILENO)
                 : ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log_fd < 0) throw std::runtime_error("cannot write " + log.string());
        const int status = run_again(line, live, log_fd);
        ::close(log_fd);
        // A run that failed may have left half a trace, so its status is reported and nothing is
        // compared.
        if (status != 0) {
            std::cerr << "lumo_sim rerun: the run exited with status " << status
                      << (live ? "" : "; its output is in " + log.string()) << '\n';
            return 1;
        }
        // The recorded trace is looked up from the folder the run was found in, the new one under
        // out_dir.
        return compare_traces(found->dir / found->record.trace, out_dir / files.trace, id) ? 0 : 1;
    } catch (const report::ResultsError& e) {
        std::cerr << "lumo_sim rerun: " << e.what() << '\n';
        return kBadUsage;
    } catch (const MapError& e) {
        std::cerr << "lumo_sim rerun: " << e.what() << '\n';
        return kBadUsage;
    } catch (const std::exception& e) {
        std::cerr << "lumo_sim rerun: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace lumo_sim::commands
