/*
 * Runs a sweep's planned runs as child processes, several at a time, and records what came of
 * them. A single thread does it all: Sweeper::run starts a run when a slot is free, then
 * wait_for_something sleeps in poll until a signal, a run's end, a deadline or the next start. An
 * ended run goes through finish, which reaps it, reads its summary, queues its line for runs.jsonl
 * and keeps the record for the totals. sweep.json is written before the first run and again after
 * the last. A first signal asks the runs to end; a further one kills them.
 */
#include "sweep/sweep.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "host/controller_process.h"
#include "record/sweep_record.h"
#include "report/figures.h"
#include "report/homes.h"
#include "results/summary.h"
#include "server/controller_port.h"
#include "sweep/finished_run.h"
#include "sweep/progress.h"
#include "sweep/usable_cpus.h"

namespace lumo_sim::sweep {

namespace {

using Clock = std::chrono::steady_clock;

// Time for a run to start its controller and write its summary beyond its duration; past it the
// run is taken to hang and is ended.
constexpr std::chrono::seconds kRunOverhead{30};
// Runs start at least this far apart: a start (two programs loaded, a namespace made) takes a
// burst of CPU, and many at once delay the running controllers' reactions by several ms. A run
// reports its sensors every 20 ms from its start; one more millisecond between starts puts 20
// runs in a row on 20 different phases of that period, so that their wake-ups do not pile up.
constexpr std::chrono::milliseconds kStartSpacing{21};
// How long an ended run may take to write its summary before it is killed.
constexpr std::chrono::seconds kEndGrace{5};

// UTC to the second; the Z in the format is literal text, right only because gmtime_r fills in
// UTC.
std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// "1 run", "3 runs".
std::string runs_text(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " run" : " runs");
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Ctrl-C and its kin, read from a descriptor so that one poll waits for them and the runs.
class SignalReader {
  public:
    // The signals must be blocked for the descriptor to receive them; unblocked, they would take
    // their usual action and could end the sweep on the spot.
    SignalReader() {
        sigemptyset(&set_);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set_, sig);
        ::sigprocmask(SIG_BLOCK, &set_, &previous_);
        fd_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
        if (fd_ < 0) {
            // Saved first, since sigprocmask may change errno. The mask is put back by hand
            // because a constructor that throws gets no destructor call.
            const int error = errno;
            ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
            throw std::system_error(error, std::generic_category(), "cannot watch for Ctrl-C");
        }
    }
    ~SignalReader() {
        ::close(fd_);
        ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
    }
    SignalReader(const SignalReader&) = delete;
    SignalReader& operator=(const SignalReader&) = delete;

    int fd() const { return fd_; }
    // How many signals came since the last call.
    int take() const {
        // The descriptor is non-blocking, so the loop ends once nothing is queued. Signals of one
        // kind merge while pending, so two quick Ctrl-Cs may count as one.
        int count = 0;
        signalfd_siginfo info;
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) ++count;
        return count;
    }

  private:
    sigset_t set_{};
    sigset_t previous_{};
    int fd_ = -1;
};

// A run in flight. `planned` must point into setup_.runs, since finish works out the run's
// position from that pointer.
struct Running {
    const PlannedRun* planned;
    std::unique_ptr<IsolatedRun> process;
    Clock::time_point started;
    Clock::time_point end_by;                  // asked to end past this
    std::optional<Clock::time_point> kill_at;  // killed past this once asked to end
    bool timed_out = false;
    bool interrupted = false;  // asked to end by Ctrl-C
    int cpu = -1;              // the CPU its two programs keep to, on the virtual clock
};

// The CPUs this process may run on, in order.
std::vector<int> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    // An empty list on failure is a valid answer: pick_cpu then gives -1 and the runs stay
    // unpinned.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(static_cast<int>(cpu));
    }
    return cpus;
}

// Holds the state of one sweep and is meant for a single call of run(). The setup is kept by
// reference and must outlive it.
class Sweeper {
  public:
    // Without namespaces the runs share this machine's loopback and its one controller port, so
    // the number of jobs asked for is overridden with 1. The output path is made absolute so that
    // the paths handed to the runs do not hang on a working directory.
    Sweeper(const SweepSetup& setup, std::ostream& out, bool terminal, int columns)
        : setup_(setup),
          out_dir_(std::filesystem::absolute(setup.options.out)),
          progress_(out, terminal, columns),
          jobs_(setup.isolation.isolation == Isolation::Host ? 1 : setup.options.jobs) {}

    // Gives the exit status: 0 when every run that ended counts as finished, 1 when some do not,
    // 130 after an interruption.
    int run() {
        started_at_ = utc_now();
        begun_ = Clock::now();
        // Written before any run starts, so the plan is on disk even if the sweep dies. The output
        // directory must exist by now, as nothing before this creates it.
        write_sweep_json(false);
        // Opened to append: lines already in the file stay, and this sweep's follow them.
        runs_jsonl_.open(out_dir_ / "runs.jsonl", std::ios::app);
        if (setup_.options.virtual_clock)
            costs_jsonl_.open(out_dir_ / "costs.jsonl", std::ios::app);
        if (!runs_jsonl_)
            throw std::runtime_error("cannot write " + (out_dir_ / "runs.jsonl").string());

        char duration[32];
        // %g drops trailing zeros, so the note says "600" where std::to_string would say
        // "600.000000".
        std::snprintf(duration, sizeof duration, "%g", setup_.options.duration_s);
        const Shard& shard = setup_.options.shard;
        // For shard 2 of 3 of a 40-run matrix this reads "shard 2/3 of 40, ". The map and seed
        // counts are then left out below, because their product is the whole matrix and not this
        // shard's runs.
        const std::string slice = shard.n == 1 ? ""
                                               : "shard " + std::to_string(shard.k) + "/" +
                                                     std::to_string(shard.n) + " of " +
                                                     std::to_string(setup_.matrix.size()) + ", ";
        const std::size_t maps = setup_.options.maps.size();
        const std::size_t seeds = setup_.options.seeds.size();
        const std::string matrix = " (" + std::to_string(maps) + (maps == 1 ? " map" : " maps") +
                                   " x " + std::to_string(seeds) +
                                   (seeds == 1 ? " seed" : " seeds") + ")";
        progress_.note(
            "lumo_sim sweep: " + slice + runs_text(setup_.runs.size()) +
            (shard.n == 1 ? matrix : "") + " of " + duration + " s, " + std::to_string(jobs_) +
            " at a time" + (setup_.options.realtime ? " at a real-time priority, " : ", ") +
            describe(setup_.isolation.isolation) +
            (setup_.options.virtual_clock ? ", on the virtual clock"
             : setup_.options.speed != 1
                 ? ", on a clock " + std::to_string(setup_.options.speed) + " times real time"
                 : ", in real time") +
            "; results in " + out_dir_.string());
        std::size_t next = 0;
        // Goes on until nothing is left to start and nothing is running. A pass starts at most one
        // run, so signals and ended runs are looked after between two starts.
        while (next < setup_.runs.size() || !running_.empty()) {
            if (!interrupted_ && running_.size() < static_cast<std::size_t>(jobs_) &&
                next < setup_.runs.size() && Clock::now() >= next_start_) {
                start(setup_.runs[next++]);
                // Counted from after the start, so a slow start does not eat into the spacing.
                next_start_ = Clock::now() + kStartSpacing;
            }
            // Drops the runs not yet started, so the loop ends with the last one still running.
            if (interrupted_) next = setup_.runs.size();
            const bool waiting_to_start =
                next < setup_.runs.size() && running_.size() < static_cast<std::size_t>(jobs_);
            // next_start_ counts only while a slot is free. With the slots full it is soon in the
            // past, and passing it would make poll return at once, over and over.
            wait_for_something(waiting_to_start ? next_start_ : Clock::time_point::max());
        }
        write_the_rest();
        progress_.close();
        write_sweep_json(true);
        report_totals();
        // 130 is the shell's convention for a program ended by Ctrl-C: 128 plus SIGINT's number,
        // 2.
        if (interrupted_) return 130;
        const record::SweepTotals totals = totals_of(records_, setup_.runs.size());
        return totals.finished == done_ ? 0 : 1;
    }

  private:
    // Makes the run's folder and log, starts its process and adds it to running_. A failure here
    // throws out of run() and ends the sweep.
    void start(const PlannedRun& planned) {
        const RunFiles files = files_of(planned);
        std::filesystem::create_directories(out_dir_ / files.dir);
        const std::filesystem::path log = out_dir_ / files.log;
        // O_TRUNC empties the log of an earlier run with the same id. O_CLOEXEC keeps this
        // descriptor from leaking into programs started later.
        const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log_fd < 0)
            throw std::system_error(errno, std::generic_category(), "cannot write " + log.string());
        const std::vector<std::string> argv =
            run_command_line(setup_.lumo_sim, setup_.options, planned, out_dir_);
        // The start time is taken before the process is made, so the wall time includes making it.
        Running run{&planned, nullptr, Clock::now(), {}, std::nullopt};
        // Chosen before the run joins running_, so it is not counted against itself.
        run.cpu = pick_cpu();
        try {
            // The log descriptor is needed only while the child is made; the sweep closes its own
            // copy whether that works or throws.
            run.process = std::make_unique<IsolatedRun>(setup_.isolation.isolation, argv, log_fd);
        } catch (...) {
            ::close(log_fd);
            throw;
        }
        ::close(log_fd);
        keep_to_cpu(*run.process, run.cpu);
        // A run of 600 s is asked to end 630 s after its start. The cast turns a fractional number
        // of seconds into the clock's own ticks.
        run.end_by = run.started +
                     std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(setup_.options.duration_s)) +
                     kRunOverhead;
        running_.push_back(std::move(run));
        show(false);
    }

    // On the virtual clock a run's two programs hand the run to each other thousands of times a
    // second: on one CPU each hand-over is a switch on that CPU, where across two it costs a
    // wake-up of the other, a third more CPU in all. The CPU with the fewest runs; -1 for none.
    int pick_cpu() const {
        if (!setup_.options.virtual_clock || cpus_.empty()) return -1;
        int best = cpus_.front();
        std::size_t fewest = std::numeric_limits<std::size_t>::max();
        for (const int cpu : cpus_) {
            const auto on = static_cast<std::size_t>(
                std::count_if(running_.begin(), running_.end(),
                              [cpu](const Running& r) { return r.cpu == cpu; }));
            // A strict comparison leaves ties to the earlier CPU. With CPUs 0, 1 and 2 and a run
            // on each of 0 and 1, the next run gets 2 and the one after it 0.
            if (on < fewest) {
                fewest = on;
                best = cpu;
            }
        }
        return best;
    }

    // Before the run's lumo_sim has started its controller, which inherits it.
    static void keep_to_cpu(const IsolatedRun& run, int cpu) {
        // With -1 the run keeps the CPUs it inherited.
        if (cpu < 0) return;
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(static_cast<std::size_t>(cpu), &set);
        ::sched_setaffinity(run.pid(), sizeof set, &set);
    }

    // Until a signal, the end of a run, one of the runs' deadlines or `start_at`.
    void wait_for_something(Clock::time_point start_at) {
        // The signal descriptor goes first, then one descriptor per run, which becomes readable
        // when that run ends.
        std::vector<pollfd> fds{{signals_.fd(), POLLIN, 0}};
        // At least once a second, so that the clock on the bar moves on.
        auto wake = std::min(start_at, Clock::now() + std::chrono::seconds(1));
        for (const Running& run : running_) {
            fds.push_back({run.process->pidfd(), POLLIN, 0});
            // A run has one deadline at a time: end_by until it is asked to end, kill_at from then
            // on.
            wake = std::min(wake, run.kill_at.value_or(run.end_by));
        }
        // Rounded up, because 0.4 ms cut down to 0 would make poll return at once until the
        // deadline came. A deadline already past is raised to 0, since a negative timeout makes
        // poll wait without end.
        const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait_ms.count())));

        // Handled before the runs are looked at, so that the interrupted flags are set by the time
        // finish copies them.
        if (const int signals = signals_.take(); signals > 0) interrupt(signals);
        const auto now = Clock::now();
        for (auto it = running_.begin(); it != running_.end();) {
            pollfd ended{it->process->pidfd(), POLLIN, 0};
            // Asks again about this run alone, without waiting. That needs no matching of runs to
            // entries in fds, and it also catches a run that ended after the first poll.
            if (::poll(&ended, 1, 0) == 1) {
                finish(*it);
                // Must come after finish, as erasing destroys the run's IsolatedRun. It comes
                // before show, or the run would count as both done and running.
                it = running_.erase(it);
                show(true);
                continue;
            }
            // Ending takes two steps. A 600 s run that hangs is asked to end at 630 s and killed
            // at 635 s; a later pass then finds its descriptor readable and reaps it.
            if (it->kill_at && now >= *it->kill_at) {
                it->process->kill();
            } else if (!it->kill_at && now >= it->end_by) {
                it->timed_out = true;
                it->process->terminate();
                it->kill_at = now + kEndGrace;
            }
            ++it;
        }
        show(false);
    }

    // Asks the running runs to end, or kills them when this is not the first interruption or
    // several signals came together. It does not wait: the runs are reaped as usual by
    // wait_for_something.
    void interrupt(int signals) {
        const bool hard = interrupted_ || signals > 1;
        if (!interrupted_) {
            progress_.note("lumo_sim sweep: interrupted; ending the " + runs_text(running_.size()) +
                           " still going, each kept with its figures up to now as "
                           "interrupted (Ctrl-C again kills them at once). Runs are kept in " +
                           (out_dir_ / "runs.jsonl").string());
        }
        interrupted_ = true;
        for (Running& run : running_) {
            // A run already ended for overrunning keeps that as its reason.
            if (!run.timed_out) run.interrupted = true;
            if (hard) {
                run.process->kill();
            } else if (!run.kill_at) {
                run.process->terminate();
                run.kill_at = Clock::now() + kEndGrace;
            }
        }
    }

    // Reaps the run and records it, with what it did up to an interruption.
    void finish(Running& run) {
        RunEnd end;
        end.process = run.process->reap();
        // Includes up to one pass of the loop between the run's end and its being noticed.
        end.wall_s = seconds(Clock::now() - run.started);
        end.timed_out = run.timed_out;
        end.interrupted = run.interrupted;
        const RunFiles files = files_of(*run.planned);
        std::optional<nlohmann::json> summary;
        if (std::ifstream in(out_dir_ / files.summary); in) {
            // With exceptions off, a broken file gives a discarded value. A summary cut off by a
            // kill is thus treated like none at all, and the run is still recorded.
            summary = nlohmann::json::parse(in, nullptr, false);
            if (summary->is_discarded()) summary.reset();
        }
        record::RunRecord record =
            run_record(*run.planned, setup_.options.duration_s, summary, end);
        // Wall time, CPU and memory differ from one repeat to the next, while the virtual clock's
        // other figures are meant to repeat. They go to a file of their own, one line per run in
        // the order the runs end.
        if (setup_.options.virtual_clock) {
            record.costs_kept = false;
            costs_jsonl_ << nlohmann::ordered_json{{"id", record.id},
                                                   {"wall_s", record.wall_s},
                                                   {"cpu_s", record.cpu_s},
                                                   {"max_rss_kb", record.max_rss_kb}}
                                .dump()
                         << '\n'
                         << std::flush;
        }
        // The position in setup_.runs, not planned->index, which counts over the whole matrix. In
        // shard 2 of 3 the first run has index 1, and write_in_order would wait for a 0 that never
        // comes.
        write_in_order(static_cast<int>(run.planned - setup_.runs.data()), to_json(record).dump());
        if (setup_.options.mcap && setup_.export_mcap) {
            // A failed export gives its reason as text and costs only a note; the run's line has
            // been handed over already.
            const std::string why =
                setup_.export_mcap(out_dir_ / files.trace, out_dir_ / files.dir / kRunMcapFile);
            if (!why.empty()) progress_.note("lumo_sim sweep: " + record.id + ": no MCAP: " + why);
        }
        ++done_;
        // Interrupted runs are shorter than a full one and would pull down the average that the
        // time to go rests on.
        if (!record.interrupted) {
            ++whole_runs_;
            whole_runs_wall_s_ += end.wall_s;
        }
        // Must precede the push below, which moves the record away.
        last_ = describe_result(record);
        records_.push_back(std::move(record));
    }

    // Records go to runs.jsonl in the matrix's order, whatever order the runs end in, so that the
    // same sweep writes the same file.
    void write_in_order(int index, std::string line) {
        finished_lines_.emplace(index, std::move(line));
        while (!finished_lines_.empty() && finished_lines_.begin()->first == next_to_write_) {
            runs_jsonl_ << finished_lines_.begin()->second << '\n';
            finished_lines_.erase(finished_lines_.begin());
            ++next_to_write_;
        }
        // Flushed after each run, so lines already due are not lost in a buffer should the sweep
        // die.
        runs_jsonl_.flush();
    }

    // What is left once no run is running: those after a run that never ran (an interruption).
    void write_the_rest() {
        // A std::map goes through its keys upwards, so these lines keep the matrix's order too.
        for (const auto& [index, line] : finished_lines_) runs_jsonl_ << line << '\n';
        finished_lines_.clear();
        runs_jsonl_.flush();
    }

    // One line on how a run went, built from the left, such as "bedroom-s3: 91.5 % of the
    // reachable floor, switched itself off at 480.0 s". Without figures it gives the reason they
    // were lost.
    static std::string describe_result(const record::RunRecord& r) {
        if (!r.figures) return r.id + ": " + r.why_lost();
        std::string result = r.id + ": ";
        char text[160];
        if (r.interrupted) {
            std::snprintf(text, sizeof text, "interrupted at %.1f s, ", r.figures->seconds);
            result += text;
        }
        // Stops here, as coverage and switching off mean nothing for a controller that never
        // started.
        if (!r.figures->started) return result + "the controller never started";
        std::snprintf(text, sizeof text, "%.1f %% of the reachable floor",
                      r.figures->reachable_coverage_percent);
        result += text;
        if (r.figures->self_power_off_s) {
            std::snprintf(text, sizeof text, ", switched itself off at %.1f s",
                          *r.figures->self_power_off_s);
            result += text;
        }
        return result;
    }

    // Works out the counts and the time to go from the sweep's state and redraws the bar. Called
    // at least once a second while runs are going.
    void show(bool finished) {
        Progress::Status status;
        status.done = done_;
        status.running = static_cast<int>(running_.size());
        status.left = static_cast<int>(setup_.runs.size()) - done_ - status.running;
        // After an interruption nothing more starts, so the bar's total shrinks to the runs done
        // and running. The time to go stays negative, which hides it.
        if (interrupted_) status.left = 0;
        status.elapsed_s = seconds(Clock::now() - begun_);
        if (!interrupted_) {
            // Say 2 slots, 600 s per run, two runs 300 s and 500 s old, and 3 not started. The
            // slots free after 100 s and 300 s, the three runs end after 700, 900 and 1300 s, and
            // 1300 s is the answer.
            WorkLeft work;
            work.not_started = status.left;
            const auto now = Clock::now();
            for (const Running& run : running_)
                work.running_s.push_back(seconds(now - run.started));
            // Until a run has ended, its duration: its start and end take little beside it.
            work.run_s =
                whole_runs_ > 0 ? whole_runs_wall_s_ / whole_runs_ : setup_.options.duration_s;
            work.slots = jobs_;
            status.eta_s = time_to_go(work);
        }
        status.last = last_;
        progress_.show(status, finished);
    }

    // Notes the sweep's totals, then coverage per map, then how the runs ended. Interrupted runs
    // are left out of the figures per map and of the causes.
    void report_totals() {
        const record::SweepTotals t = totals_of(records_, setup_.runs.size());
        const double wall_min = seconds(Clock::now() - begun_) / 60.0;
        const auto cut_short = std::count_if(records_.begin(), records_.end(),
                                             [](const auto& r) { return r.interrupted; });
        // Needs figures as well as a full run, so a run that lost its summary is not counted as
        // finished here.
        const auto whole = std::count_if(records_.begin(), records_.end(),
                                         [](const auto& r) { return r.figures && !r.interrupted; });
        char text[512];
        if (cut_short > 0) {
            progress_.note("lumo_sim sweep: " + runs_text(static_cast<std::size_t>(cut_short)) +
                           " interrupted, kept with their figures up to then and left out of the "
                           "figures per map below");
        }
        char reactions[64];
        if (setup_.options.virtual_clock) {
            std::snprintf(reactions, sizeof reactions,
                          "reactions not measured on the virtual clock");
        } else {
            std::snprintf(reactions, sizeof reactions, "worst reaction p99 %.2f ms",
                          t.worst_reaction_p99_ms);
        }
        // Both divisions are guarded against zero. As an example of the rate, 20 runs of 600 s in
        // 20 minutes are 200 robot-minutes, or 10.0 per wall-minute.
        std::snprintf(text, sizeof text,
                      "lumo_sim sweep: %ld of %zu runs finished in %s: %.1f robot-minutes per "
                      "wall-minute; %d started, %d switched themselves off, %d lost a connection; "
                      "%s; %.2f s of CPU per run, at most %.1f MB",
                      static_cast<long>(whole), t.runs, clock_text(wall_min * 60.0).c_str(),
                      wall_min > 0 ? t.robot_s / 60.0 / wall_min : 0.0, t.started,
                      t.self_power_offs, t.lost_connection, reactions,
                      t.finished > 0 ? t.cpu_s / t.finished : 0.0,
                      static_cast<double>(t.max_rss_kb) / 1024.0);
        progress_.note(text);
        // Over many maps a line each would bury the totals: one line for them all, and the
        // worst few.
        const std::vector<std::string> maps = matrix_record().map_names();
        const bool many = report::overview_of_homes(maps.size());
        std::vector<std::pair<std::string, report::MapFigures>> lines;
        // Like `runs` below, it holds pointers into records_, which must not grow while they are
        // in use.
        std::vector<const record::RunRecord*> all;
        for (const std::string& map : maps) {
            std::vector<const record::RunRecord*> runs;
            for (const record::RunRecord& r : records_) {
                if (r.map == map && !r.interrupted) runs.push_back(&r);
            }
            // A map without a single uninterrupted run gets no line.
            if (runs.empty()) continue;
            all.insert(all.end(), runs.begin(), runs.end());
            lines.emplace_back(map, report::figures_of(map, runs, setup_.options.duration_s));
        }
        if (many && !all.empty()) {
            // Lowest median first; the stable sort leaves maps with equal medians in the matrix's
            // order.
            std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
                return a.second.final_coverage.median < b.second.final_coverage.median;
            });
            lines.resize(std::min(lines.size(), report::kWorstHomes));
            const std::string name = "all " + std::to_string(maps.size()) + " maps";
            // Put in front only after sorting and cutting, so the line for all maps is neither
            // ranked nor dropped. The worst maps therefore begin at index 1, where the loop below
            // prints their heading.
            lines.insert(lines.begin(),
                         {name, report::figures_of(name, all, setup_.options.duration_s)});
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (many && i == 1) progress_.note("  the worst maps:");
            const report::MapFigures& f = lines[i].second;
            std::snprintf(text, sizeof text,
                          "  %-14s %3d runs: reachable coverage median %.1f %% (10-90 %%: "
                          "%.1f-%.1f); %s",
                          lines[i].first.c_str(), f.runs, f.final_coverage.median,
                          f.final_coverage.p10, f.final_coverage.p90,
                          report::endings_text(f).c_str());
            progress_.note(text);
        }
        if (!all.empty()) {
            progress_.note("lumo_sim sweep: " + report::causes_text(report::end_causes_of(all)));
        }
        progress_.note("lumo_sim sweep: runs in " + (out_dir_ / "runs.jsonl").string());
    }

    // Describes the whole matrix even when this sweep runs one shard: it lists setup_.matrix, not
    // setup_.runs.
    record::SweepMatrix matrix_record() const {
        const SweepOptions& o = setup_.options;
        record::SweepMatrix m;
        m.maps = o.maps;
        m.seeds = o.seeds;
        m.start = o.start == StartMode::Random ? "random" : "map";
        m.duration_s = o.duration_s;
        m.beam_deg = o.beam_deg;
        m.noise = o.noise;
        m.sensor_noise_cm = o.sensor_noise_cm;
        m.dust_density = o.dust_density;
        for (const PlannedRun& run : setup_.matrix) {
            // As sweep.json keeps it, so that a matrix read back compares equal.
            m.runs.push_back({run.id, run.map_name, run.seed,
                              record::read_pose(Fields(to_json(run.start), "start"))});
        }
        return m;
    }

    // Writes the whole file anew on both calls. Only the closing one, with `ended` set, carries an
    // end time and totals, so their absence marks a sweep that did not get to its end.
    void write_sweep_json(bool ended) {
        const SweepOptions& o = setup_.options;
        record::SweepRecord sweep;
        sweep.command = o.command;
        sweep.lumo_sim = setup_.version;
        sweep.app = o.app.string();
        sweep.cores = static_cast<unsigned>(usable_cpus());
        sweep.isolation = describe(setup_.isolation.isolation);
        sweep.jobs = jobs_;
        sweep.realtime = o.realtime;
        sweep.speed = o.speed;
        sweep.clock = o.virtual_clock ? record::SweepClock::Virtual : record::SweepClock::Real;
        sweep.shard_k = o.shard.k;
        sweep.shard_n = o.shard.n;
        sweep.started = started_at_;
        if (ended) sweep.ended = utc_now();
        sweep.interrupted = interrupted_;
        sweep.matrix = matrix_record();
        if (ended) {
            sweep.totals = totals_of(records_, setup_.runs.size());
            // Replaces the total's wall time with that of the whole sweep, measured from begun_.
            sweep.totals->wall_s = seconds(Clock::now() - begun_);
        }
        const std::filesystem::path file = out_dir_ / "sweep.json";
        std::ofstream out(file);
        out << to_json(sweep).dump(2) << '\n';
        if (!out) throw std::runtime_error("cannot write " + file.string());
    }

    const SweepSetup& setup_;
    std::filesystem::path out_dir_;
    Progress progress_;
    int jobs_;
    // Built with the Sweeper, so signals are held back from before the first run until the Sweeper
    // is gone.
    SignalReader signals_;
    std::ofstream runs_jsonl_;
    std::ofstream costs_jsonl_;  // on the virtual clock: each run's wall time, CPU and memory
    std::map<int, std::string> finished_lines_;  // ended, waiting for those before them
    // A position in setup_.runs, compared with the keys of finished_lines_.
    int next_to_write_ = 0;
    // Declared after signals_ and so destroyed before it: if an exception leaves run(), the
    // remaining runs are killed and reaped while the signals are still blocked.
    std::vector<Running> running_;
    std::string started_at_;
    Clock::time_point begun_;
    // Starts at the clock's epoch, so the first run need not wait.
    Clock::time_point next_start_{};
    bool interrupted_ = false;
    int done_ = 0;                            // runs with their line in runs.jsonl
    int whole_runs_ = 0;                      // of those, the ones not interrupted
    double whole_runs_wall_s_ = 0.0;          // their wall time together
    std::vector<record::RunRecord> records_;  // in the order the runs ended
    // Read once, in the order pick_cpu uses to settle ties.
    const std::vector<int> cpus_ = allowed_cpus();
    std::string last_;
};

}  // namespace

// Blocks until the sweep is over and returns run()'s exit status. Errors such as an output file
// that cannot be written leave as exceptions.
int run_sweep(const SweepSetup& setup, std::ostream& out, bool terminal, int columns) {
    Sweeper sweeper(setup, out, terminal, columns);
    return sweeper.run();
}

}  // namespace lumo_sim::sweep
