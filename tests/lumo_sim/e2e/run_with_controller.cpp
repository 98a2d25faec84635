// Runs lumo_sim headless beside a controller program and checks the run's summary and trace:
// coverage above zero, at least one interrupt, every interrupt answered by a STOP, and the
// robot never inside a solid cell.
//
//   lumo_sim_e2e --sim PATH --controller PATH [--port N] [--map FILE] [--duration S] [--seed N]
//                [-- CONTROLLER ARGS...]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalog/shipped_maps.h"
#include "support/maps.h"
#include "support/temp_folder.h"
#include "world/map.h"
#include "world/robot.h"

// Handed to posix_spawn below, so both children run with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The duration and seed stay text because they go to the simulator as typed; main converts the
// duration only for its own waiting time. An unset port or map adds no option to the simulator's
// command line.
struct Args {
    std::string sim;
    std::string controller;
    std::vector<std::string> controller_args;
    std::optional<std::string> port;
    std::optional<std::string> map;
    std::string duration = "30";
    std::string seed = "1";
};

// A flag in the last place gets an empty value, which for --sim and --controller counts as missing
// in the check at the end.
std::optional<Args> parse_args(int argc, char** argv) {
    Args args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--sim")
            args.sim = value();
        else if (a == "--controller")
            args.controller = value();
        else if (a == "--port")
            args.port = value();
        else if (a == "--map")
            args.map = value();
        else if (a == "--duration")
            args.duration = value();
        else if (a == "--seed")
            args.seed = value();
        else if (a == "--") {
            // `i` is at the "--" itself, so the copy starts one word later. Those words are not
            // parsed here: a --port after the "--" belongs to the controller.
            args.controller_args.assign(argv + i + 1, argv + argc);
            break;
        } else {
            std::cerr << "unknown argument " << a << '\n';
            return std::nullopt;
        }
    }
    if (args.sim.empty() || args.controller.empty()) return std::nullopt;
    return args;
}

// Starts `argv` with standard output (and error, if `both`) sent to `log`.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log, bool both) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so standard output already is the log when it
    // is duplicated. Both streams then share one file offset and do not overwrite each other.
    if (both) posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The pointers borrow from `argv`, which outlives the call; the null at the end is what marks
    // the end of the list for posix_spawn.
    std::vector<char*> raw;
    for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    pid_t pid = -1;
    // No search along PATH: raw[0] must be a path that works as it stands. The error comes back as
    // the return value, not in errno.
    const int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::cerr << "cannot start " << argv[0] << ": " << std::strerror(rc) << '\n';
        return -1;
    }
    return pid;
}

// Waits for `pid` to end within `timeout`; its exit status, or nothing.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // A pidfd turns readable when its process ends, so poll can sleep until then without a busy
    // loop. Where the system call fails, the loop falls back to naps of at most 20 ms.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        int status = 0;
        // Asked before the deadline is looked at, so a process that ends during the last sleep
        // still counts as ended. Success also reaps the process: after that its pid may be reused
        // and must not be signalled.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            if (pidfd >= 0) ::close(pidfd);
            // Death by a signal is given as a shell would give it: SIGKILL, 9, becomes 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Leaves before poll could get a negative timeout, which would wait without end. Less than
        // a whole millisecond is cut to 0 and counts as over.
        if (left <= 0ms) break;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, 20ms));
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return std::nullopt;
}

// Needs a child that has not been reaped. One that has already ended is fine: the signal does
// nothing and wait_exit collects its status. One that ignores SIGTERM is killed after 3 s.
void end_process(pid_t pid) {
    ::kill(pid, SIGTERM);
    if (!wait_exit(pid, 3s)) {
        ::kill(pid, SIGKILL);
        wait_exit(pid, 3s);
    }
}

// A file that cannot be opened reads as empty text, so a log not there yet simply lacks the
// awaited words, and a missing summary fails as JSON later.
std::string read_file(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Ended means the pid is already reaped, so it must be left alone; TimedOut means the process
// still runs and the caller has to end it.
enum class Startup { Ready, Ended, TimedOut };

// Waits until `file` contains `text`, or `pid` ends (and is reaped), or the deadline passes.
Startup wait_for_text(pid_t pid, const fs::path& file, const std::string& text,
                      std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (read_file(file).find(text) != std::string::npos) return Startup::Ready;
        // The wait for the end doubles as the pause between two reads of the file.
        if (wait_exit(pid, 20ms)) return Startup::Ended;
    }
    return Startup::TimedOut;
}

// Failures are counted and not thrown, so one run reports on all its checks before main turns the
// count into the exit status.
class Verdict {
  public:
    void check(bool ok, const std::string& what) {
        std::cout << (ok ? "  ok    " : "  FAIL  ") << what << '\n';
        (ok ? passed_ : failed_)++;
    }
    bool ok() const { return failed_ == 0; }
    void print() const { std::cout << passed_ << " passed, " << failed_ << " failed\n"; }

  private:
    int passed_ = 0;
    int failed_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const auto args = parse_args(argc, argv);
    if (!args) {
        std::cerr << "usage: lumo_sim_e2e --sim PATH --controller PATH [--port N] [--map FILE] "
                     "[--duration S] [--seed N] [-- CONTROLLER ARGS...]\n";
        return 2;
    }
    lumo_sim::test::TempFolder dir("lumo_sim_e2e");
    const fs::path sim_out = dir / "lumo_sim.out";
    const fs::path controller_log = dir / "controller.log";
    const fs::path trace = dir / "trace.jsonl";
    const fs::path summary_file = dir / "summary.json";

    std::vector<std::string> sim_argv = {
        args->sim,  "--headless", "--autostart",  "--duration", args->duration,       "--seed",
        args->seed, "--trace",    trace.string(), "--summary",  summary_file.string()};
    if (args->port) sim_argv.insert(sim_argv.end(), {"--port", *args->port});
    if (args->map) sim_argv.insert(sim_argv.end(), {"--map", *args->map});

    const pid_t sim = spawn(sim_argv, sim_out, false);
    if (sim < 0) return 1;
    // The controller is started only once the simulator says it listens, so it need not retry its
    // connection.
    const Startup startup = wait_for_text(sim, sim_out, "listening on", 10s);
    if (startup != Startup::Ready) {
        std::cerr << "lumo_sim did not start listening\n" << read_file(sim_out);
        if (startup == Startup::TimedOut) end_process(sim);
        return 1;
    }
    std::vector<std::string> controller_argv = {args->controller};
    controller_argv.insert(controller_argv.end(), args->controller_args.begin(),
                           args->controller_args.end());
    const pid_t controller = spawn(controller_argv, controller_log, true);
    if (controller < 0) {
        end_process(sim);
        return 1;
    }

    const auto run_time =
        std::chrono::milliseconds(static_cast<long>(std::stod(args->duration) * 1000));
    // 30 s of slack over the run itself: a duration of "30" allows 60 s in all before the
    // simulator is ended by force.
    const std::optional<int> sim_status = wait_exit(sim, run_time + 30s);
    if (!sim_status) end_process(sim);
    end_process(controller);

    const std::string out = read_file(sim_out);
    Verdict verdict;
    // An empty status, after a timeout, is not equal to 0, so a simulator that had to be ended
    // fails here.
    verdict.check(sim_status == 0, "lumo_sim ended by itself with status 0");

    verdict.check(out.find("% of the reachable floor") != std::string::npos,
                  "lumo_sim printed the run in short");
    // The last argument turns exceptions off: text that does not parse gives a discarded value,
    // which is not an object and fails the next check.
    const auto summary = nlohmann::json::parse(read_file(summary_file), nullptr, false);
    verdict.check(summary.is_object(), "lumo_sim wrote a JSON summary");
    if (summary.is_object()) {
        std::cout << summary.dump(2) << '\n';
        const auto& wire = summary["wire"];
        const auto interrupts = wire.value("interrupts_sent", 0);
        const auto& reactions = summary["reaction_ms"];
        verdict.check(summary.value("coverage_percent", 0.0) > 0.0, "coverage above zero");
        verdict.check(interrupts >= 1, "at least one interrupt");
        // The defaults of -1 make a missing counter fail instead of passing as zero. With 5
        // interrupts sent, only 0 unanswered and 5 answered pass.
        verdict.check(
            reactions.value("unanswered", -1) == 0 && reactions.value("answered", -1) == interrupts,
            "every interrupt followed by a STOP");
        verdict.check(wire.value("commands", 0) > 0, "the controller sent commands");
    }

    // The trace's poses against the map, with a margin for their rounding to 0.001 cm.
    const lumo_sim::Map map = args->map ? lumo_sim::Map::load(*args->map)
                                        : lumo_sim::Map::parse(lumo_sim::default_map_text());
    std::ifstream in(trace);
    int poses = 0;
    int inside = 0;
    for (std::string line; std::getline(in, line);) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        // Trace lines that are no object or carry no pose are passed over and not counted.
        if (!j.is_object() || !j.contains("pose")) continue;
        ++poses;
        const lumo_sim::Vec2 p{j["pose"]["x_cm"].get<double>(), j["pose"]["y_cm"].get<double>()};
        // Rounding moves each coordinate by at most 0.0005 cm, so the pose by about 0.0007 cm: a
        // robot just touching a wall stays well within the 0.01 cm margin.
        if (lumo_sim::test::clearance_cm(map, p, 40.0) < lumo_sim::robot::kRadiusCm - 0.01) {
            // Each bad pose is counted, but only the first is printed.
            if (inside++ == 0) std::cout << "  inside a solid cell: " << line << '\n';
        }
    }
    // One pose per 100 ms, with a tenth forgiven: 30 s makes 300 expected poses, and 270 are
    // enough.
    verdict.check(poses >= static_cast<int>(run_time.count() / 100) * 9 / 10,
                  "the trace holds the pose ten times a second (" + std::to_string(poses) + ")");
    verdict.check(inside == 0, "the robot never inside a solid cell");

    if (!verdict.ok()) {
        std::cout << "--- lumo_sim output\n" << out << "--- controller output (end)\n";
        const std::string log = read_file(controller_log);
        // The last 4000 bytes: a log of 10000 is printed from byte 6000 on, a shorter one whole.
        std::cout << log.substr(log.size() > 4000 ? log.size() - 4000 : 0) << '\n';
        dir.keep();
        std::cout << "files kept in " << dir.path() << '\n';
    }
    verdict.print();
    return verdict.ok() ? 0 : 1;
}
