/*
 * Turns the sweep's command line into a checked SweepOptions, or into an exit status when the
 * program should stop. parse_sweep_options binds the CLI options partly to SweepOptions and partly
 * to SweepTexts, lets CLI11 fill both, then has finish_options read the texts and test them
 * against this machine. The helpers on that path answer with a string that is empty on success,
 * and the first one with a reason ends the reading. Their order matters: the clock is settled
 * first because the default number of jobs depends on it, and the output folder is prepared last
 * because --force deletes the old sweep there.
 */
#include "sweep/sweep_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>

#include "catalog/map_source.h"
#include "catalog/shipped_maps.h"
#include "cli/command_line.h"
#include "dilation/dilatable.h"
#include "homes/home_generator.h"
#include "host/clock_libraries.h"
#include "host/clock_speed.h"
#include "host/realtime.h"
#include "report/junit.h"
#include "sweep/usable_cpus.h"
#include "vclock/virtual_clock.h"

namespace lumo_sim::sweep {

namespace {

// The whole text must be decimal digits that fit 64 bits. std::from_chars skips no spaces and
// takes no sign for an unsigned type, and it reports an overflow as an error; "12x" stops at the
// x, so `end` falls short of the text's end and it is refused too.
std::optional<std::uint64_t> read_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Gives at least one part, and keeps empty ones: "a,,b" is "a", "", "b", and "" is a single empty
// part. The callers rely on this to refuse stray commas, read_maps with its empty-name check and
// parse_seeds through read_number.
std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(by, from);
        // On the last part `at` is npos, so the count is huge and substr cuts it to what is left.
        // `from` is at most text.size(), even after a trailing separator, so substr does not
        // throw.
        parts.push_back(text.substr(from, at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

// A sweep folder holds these; --force replaces them and nothing else.
constexpr std::string_view kSweepFiles[] = {"sweep.json", "runs.jsonl", "costs.jsonl", "runs"};

// An empty answer: `dir` exists, is writable and holds no sweep (or --force cleared it).
std::string prepare_out(const std::filesystem::path& dir, bool force) {
    std::error_code ec;
    // A folder that already exists is no error here, so a sweep can go into one made beforehand.
    std::filesystem::create_directories(dir, ec);
    if (ec) return "cannot create " + dir.string() + ": " + ec.message();
    if (!std::filesystem::is_directory(dir)) return dir.string() + " is not a folder";
    // Any one of the names is enough, so what is left of a half-removed or interrupted sweep also
    // needs --force.
    bool holds_sweep = false;
    for (const std::string_view name : kSweepFiles) {
        holds_sweep = holds_sweep || std::filesystem::exists(dir / name);
    }
    if (holds_sweep && !force) {
        return dir.string() +
               " already holds a sweep; give another folder, or --force to "
               "replace it";
    }
    // Opening a real file finds out whether writing works, whatever the reason it might not. The
    // temporary stream is closed by the end of the condition, before the file is removed. This
    // comes ahead of the removals, so a folder that cannot be written is refused with its old
    // sweep still whole.
    const std::filesystem::path probe = dir / ".lumo_sim_write_test";
    if (!std::ofstream(probe)) return "cannot write in " + dir.string();
    std::filesystem::remove(probe, ec);
    if (holds_sweep) {
        for (const std::string_view name : kSweepFiles) {
            // Removing a name that is not there is no error, so a folder holding just some of the
            // four passes. Other files in the folder stay.
            std::filesystem::remove_all(dir / name, ec);
            if (ec) return "cannot replace " + (dir / name).string() + ": " + ec.message();
        }
    }
    return {};
}

// What the command line gives as text, before it is read into SweepOptions.
struct SweepTexts {
    // These initial values are the defaults: a text that is not given keeps its value here, and
    // capture_default_str shows it in the help.
    std::string maps = "all";
    std::string seeds = "1-8";
    std::string start = "random";
    std::string controller;
    std::string dir;
    std::string shard;
    // Used only when --clock was given; otherwise read_clock chooses from --speed and --realtime
    // and ignores this text.
    std::string clock = "virtual";
};

// The runs of the sweep: its maps and seeds, where each robot starts, how long and the dust.
void add_matrix_options(CLI::App& app, SweepOptions& options, SweepTexts& texts) {
    // CLI11 keeps references to the variables given to add_option and writes them while parsing,
    // so `options` and `texts` must outlive the parse. This holds for the other add_ functions as
    // well.
    app.add_option("--maps", texts.maps,
                   "Comma-separated built-in maps (" + shipped_map_names_text() +
                       "), generated homes (home-N, or homes:A-B for home-A to home-B), "
                       "occupancy maps (FILE.yaml) or map files; all: every built-in map")
        ->capture_default_str();
    app.add_option("--seeds", texts.seeds,
                   "Seeds, as a range A-B or a list (1,4,9) or both (1-4,9)")
        ->capture_default_str();
    app.add_option("--start", texts.start,
                   "Where each robot starts: map (the map's R) or random (drawn from the seed)")
        ->check(CLI::IsMember({"map", "random"}))
        ->capture_default_str();
    app.add_option("--duration", options.duration_s, "Seconds each run lasts")
        ->check(number_from(0.1, 86400.0))
        ->capture_default_str();
    app.add_option("--dust-density", options.dust_density,
                   "Share of the floor (0 to 1) given dust on occupancy maps (.yaml) and "
                   "generated homes, passed to each run")
        ->check(number_from(0.0, 1.0))
        ->capture_default_str();
}

// How the runs are run: how many at once, at what priority and on what clock.
void add_pace_options(CLI::App& app, SweepOptions& options, SweepTexts& texts) {
    // No default is captured for the help here, because the default depends on whether --speed or
    // --realtime is given.
    app.add_option("--clock", texts.clock,
                   "virtual: each run and its controller on lumo_sim's clock alone, which moves "
                   "only while every thread of the controller waits: the same runs on any machine "
                   "under any load, as fast as they compute, with reactions not measured; real: "
                   "on the host's clock, to measure reactions (the default with --speed or "
                   "--realtime)")
        ->check(CLI::IsMember({"real", "virtual"}));
    // SweepOptions starts `jobs` at 0, outside the accepted 1 to 1000, and finish_options fills it
    // in once the clock is known. The default shown in the help is therefore worked out for the
    // virtual clock.
    app.add_option("--jobs", options.jobs,
                   "Runs at once (default: one per CPU this process may use on the virtual clock; "
                   "on the real one 8 per CPU, 32 with --realtime, at most 20 / SPEED per CPU on "
                   "a sped-up clock)")
        ->check(whole_number(1, 1000))
        ->default_str(std::to_string(default_jobs(false, 1, true)));
    app.add_flag("--realtime", options.realtime,
                 "Run each run's simulation loop and controller at the lowest round-robin "
                 "real-time priority, which keeps reactions prompt with twice the runs at once "
                 "(needs root or CAP_SYS_NICE); a controller that computes for 200 ms without "
                 "waiting is ended (SIGXCPU)");
    app.add_option("--speed", options.speed,
                   "Run each run and its controller on a clock this many times faster than real "
                   "time (1 to " +
                       std::to_string(clock_speed::kMaxSpeed) +
                       ") instead of the virtual clock, to measure reactions faster (5 kept "
                       "them on a 2-core machine); needs libfaketime and a dynamically linked "
                       "controller")
        ->check(whole_number(1, clock_speed::kMaxSpeed))
        ->capture_default_str();
}

// The clock --clock, --speed and --realtime ask for together; an empty answer, or why they do
// not agree.
std::string read_clock(const CLI::App& app, const SweepTexts& texts, SweepOptions& options) {
    // What counts is that --speed was given, not its value: "--speed 1" alone already selects the
    // real clock, at its ordinary pace.
    const bool real_asked = app.count("--speed") > 0 || options.realtime;
    if (app.count("--clock") == 0) {
        options.virtual_clock = !real_asked;
        return {};
    }
    // The IsMember check on --clock leaves just "real" and "virtual", so one comparison settles
    // it.
    options.virtual_clock = texts.clock == "virtual";
    if (options.virtual_clock && real_asked) {
        return std::string("--clock virtual: ") + (options.realtime ? "--realtime" : "--speed") +
               " is for the real clock, where reactions are measured";
    }
    return {};
}

// Where the results go, and which slice of the runs this machine does.
void add_output_options(CLI::App& app, SweepOptions& options, SweepTexts& texts) {
    app.add_option("--out", texts.dir, "Folder for the results; created if missing")->required();
    app.add_flag("--force", options.force, "Replace a sweep already in --out");
    // A CLI11 validator refuses the value when it returns a non-empty string, so a file that
    // cannot be written is reported during the parse and not after a long sweep.
    app.add_option("--junit", options.junit,
                   "Also write the runs as JUnit XML to FILE once the sweep ends, also when it "
                   "is stopped: a test case per run, failed when the run failed, its controller "
                   "never started or lost its connection")
        ->check(CLI::Validator(
            [](std::string& file) { return report::junit::why_unwritable(file); }, "FILE"));
    app.add_flag("--mcap", options.mcap,
                 "Also write each run's trace as MCAP, runs/ID/run.mcap, as `lumo_sim export "
                 "--mcap` does");
    app.add_option("--shard", texts.shard,
                   "Run only the K-th (1..N) of N slices of the runs, each map's runs dealt "
                   "evenly among them; `lumo_sim report` merges the slices' folders");
}

// The maps --maps names, each one a map; an empty answer, or why not.
std::string read_maps(const std::string& text, std::vector<std::string>& maps) {
    // "all" has its special meaning only as the whole text; within a list it is looked up like any
    // other map name. Ranges are expanded before the check below, so each home they name is
    // checked too.
    std::string fault;
    const auto map_list =
        expand_maps(text == "all" ? shipped_map_names() : split(text, ','), fault);
    if (!map_list) return fault;
    maps = *map_list;
    for (const std::string& map : maps) {
        // Tested first, because the message after it quotes the name, and an empty one would show
        // nothing. Here the whole list is quoted instead.
        if (map.empty()) return "--maps has an empty name in \"" + text + "\"";
        if (why_not_a_map(map)) return no_such_map(map) + ", and home-N is a generated home";
    }
    return {};
}

// The runs' maps, seeds, starts and slice, read from their texts; an empty answer, or why not.
std::string read_matrix(const SweepTexts& texts, SweepOptions& options) {
    if (std::string why = read_maps(texts.maps, options.maps); !why.empty()) return why;
    const auto seed_list = parse_seeds(texts.seeds);
    if (!seed_list) {
        return "--seeds takes a range A-B or a list such as 1,4,9 (at most 100000), not \"" +
               texts.seeds + "\"";
    }
    options.seeds = *seed_list;
    // The option's IsMember check lets through "map" and "random" alone, so anything other than
    // "map" is random.
    options.start = texts.start == "map" ? StartMode::Map : StartMode::Random;
    // Without --shard the slice stays at Shard's own 1 of 1, which is the whole sweep.
    if (!texts.shard.empty()) {
        const std::optional<Shard> slice = parse_shard(texts.shard);
        if (!slice) return "--shard takes K/N with 1 <= K <= N, not \"" + texts.shard + "\"";
        options.shard = *slice;
    }
    return {};
}

// The controller program: --app's, or else the lumo_app beside lumo_sim's folder or in it; an
// empty answer, or why there is none.
std::string find_controller(const std::string& given, const std::filesystem::path& beside,
                            std::filesystem::path& app) {
    // With lumo_sim in build/lumo_sim, this tries build/lumo_app first and then
    // build/lumo_sim/lumo_app. A path given with --app gets no second try. If both defaults are
    // absent, the message names the second.
    app = given.empty() ? beside.parent_path() / "lumo_app" : std::filesystem::path(given);
    if (given.empty() && !std::filesystem::is_regular_file(app)) app = beside / "lumo_app";
    if (!std::filesystem::is_regular_file(app)) {
        return "no controller program at " + app.string() +
               (given.empty() ? "; name one with --app" : "");
    }
    // Fixed against the current folder now, so a relative --app still names the same program if
    // the working folder is different later.
    app = std::filesystem::absolute(app);
    return {};
}

// Whether `app` can run on a clock `speed` times real time; an empty answer, or why not.
std::string check_sped_up_clock(int speed, const std::filesystem::path& beside,
                                const std::filesystem::path& app) {
    std::string why;
    // An empty `preload` is the sign of failure, and `why` then carries the reason.
    if (clock_speed::environment(speed, beside, why).preload.empty()) return "--speed: " + why;
    if (const auto refusal = dilation::check_program(app).refusal) {
        return "--speed: the controller cannot run on a sped-up clock: " + *refusal;
    }
    return {};
}

// Whether `app` can run on the virtual clock; an empty answer, or why not.
std::string check_virtual_clock(const std::filesystem::path& beside,
                                const std::filesystem::path& app) {
    if (std::string missing; !clock_libraries::find(vclock::kLibraryFile, beside, missing)) {
        return "--clock virtual: " + missing;
    }
    if (const auto refusal = dilation::check_program(app).refusal) {
        return "--clock virtual: the controller cannot run on it: " + *refusal;
    }
    return {};
}

// Reads what the parsed line gave into `options` and checks it against this machine; an empty
// answer, or why the sweep cannot run.
std::string finish_options(const CLI::App& app, const SweepTexts& texts,
                           const std::filesystem::path& beside, SweepOptions& options) {
    // Must come before default_jobs and the clock checks below, which read options.virtual_clock.
    if (std::string why = read_clock(app, texts, options); !why.empty()) return why;
    if (app.count("--jobs") == 0) {
        options.jobs = default_jobs(options.realtime, options.speed, options.virtual_clock);
    }
    if (options.realtime) {
        if (const std::string why = realtime::check_permitted(); !why.empty()) {
            return "--realtime: " + why;
        }
    }
    if (std::string why = read_matrix(texts, options); !why.empty()) return why;
    if (std::string why = find_controller(texts.controller, beside, options.app); !why.empty()) {
        return why;
    }
    if (options.virtual_clock) {
        if (std::string why = check_virtual_clock(beside, options.app); !why.empty()) return why;
    }
    // A speed other than 1 implies the real clock, since read_clock refuses --speed together with
    // the virtual one. So at most one of these two checks runs, and on the real clock at speed 1
    // neither does.
    if (options.speed != 1) {
        if (std::string why = check_sped_up_clock(options.speed, beside, options.app);
            !why.empty()) {
            return why;
        }
    }
    options.out = texts.dir;
    // Kept last: with --force it deletes the old sweep, which must not happen while another check
    // could still refuse the new one.
    return prepare_out(options.out, options.force);
}

}  // namespace

int default_jobs(bool realtime, int speed, bool virtual_clock) {
    // Speed and priority play no part on the virtual clock. Both returns cap the result at 512,
    // however many CPUs there are.
    if (virtual_clock) return std::min(kVirtualRunsPerCpu * usable_cpus(), 512);
    // Rounds of make bench-sweep on a 2-core machine, with runs of 20 s and of 60 s: at a
    // real-time priority 64 at once held in every round (128 had p99s of 7.6 and 11.6 ms). At
    // ordinary priority none did: 64 lost connections, 32 and 16 had a p99 of 6-14 ms, for now
    // and then a core stalls for 10-20 ms and every run queued on it waits it out; 16 lost none.
    const int per_cpu = realtime ? 32 : 8;
    // On a sped-up clock a run costs its speed times as much.
    const int sped_up_per_cpu = speed > 1 ? std::max(1, kRobotSecondsPerCpu / speed) : per_cpu;
    // The smaller limit wins. On 2 CPUs at speed 1 that is 8 * 2 = 16, or 32 * 2 = 64 with
    // `realtime`. At speed 5 it is 20 / 5 = 4 per CPU, so 8, with or without `realtime`. At speed
    // 2 the quotient is 10 and the ordinary limit of 8 still holds. A speed above 20 divides to 0,
    // which is raised to 1.
    return std::min(std::min(per_cpu, sped_up_per_cpu) * usable_cpus(), 512);
}

std::string overload_warning(const SweepOptions& options, int runs_at_once) {
    if (options.virtual_clock) return {};
    // The third argument is left at false, which is right because the virtual clock has already
    // returned. The limit itself is still fine: on 2 CPUs in real time at ordinary priority 16
    // runs give no warning and 17 do.
    const int holds = default_jobs(options.realtime, options.speed);
    if (runs_at_once <= holds) return {};
    const int cpus = usable_cpus();
    const std::string mode =
        (options.speed == 1 ? "in real time"
                            : "at " + std::to_string(options.speed) + " times real time") +
        (options.realtime ? " at a real-time priority" : "");
    return "lumo_sim sweep: warning: " + std::to_string(runs_at_once) + " runs at once " + mode +
           " is more than this machine holds with their timing kept (" + std::to_string(holds) +
           " on " + std::to_string(cpus) + (cpus == 1 ? " CPU" : " CPUs") +
           "): runs may lose their connection and their reaction figures will be the host's";
}

// Splits at the first slash, and read_number refuses the rest: "2/4" is slice 2 of 4, while
// "1/2/3" fails on "2/3" and "/4" on its empty K.
std::optional<Shard> parse_shard(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const auto k = read_number(std::string_view(text).substr(0, slash));
    const auto n = read_number(std::string_view(text).substr(slash + 1));
    constexpr std::uint64_t kMostShards = 100000;
    // N = 0 needs no test of its own, since K is at least 1 and may not exceed N. The upper limit
    // on N bounds K as well, so both fit the casts to int below.
    if (!k || !n || *k < 1 || *k > *n || *n > kMostShards) return std::nullopt;
    return Shard{static_cast<int>(*k), static_cast<int>(*n)};
}

// Names without the prefix pass through unchecked, and read_maps tests them afterwards.
// "homes:3-5" becomes home-3, home-4, home-5 in the place where it stood. Repeated names are not
// dropped here, unlike seeds in parse_seeds.
std::optional<std::vector<std::string>> expand_maps(const std::vector<std::string>& names,
                                                    std::string& why) {
    constexpr std::string_view kPrefix = "homes:";
    std::vector<std::string> maps;
    for (const std::string& name : names) {
        if (!name.starts_with(kPrefix)) {
            maps.push_back(name);
            continue;
        }
        const std::string_view range = std::string_view(name).substr(kPrefix.size());
        const std::size_t dash = range.find('-');
        const auto first = read_number(range.substr(0, dash));
        // Without a dash there is no B, so "homes:7" is refused as malformed; a single home is
        // written home-7.
        const auto last =
            dash == std::string_view::npos ? std::nullopt : read_number(range.substr(dash + 1));
        // Tests A only from below and B only from above; together with the next check, A <= B,
        // both ends lie within the allowed seeds.
        if (!first || !last || *first < homes::kFirstSeed || *last > homes::kLastSeed) {
            why = "--maps takes generated homes as homes:A-B with " +
                  std::to_string(homes::kFirstSeed) +
                  " <= A <= B <= " + std::to_string(homes::kLastSeed) + ", not \"" + name + "\"";
            return std::nullopt;
        }
        // Must precede the subtraction below: the numbers are unsigned, and a backwards range
        // would wrap round to a huge difference.
        if (*last < *first) {
            why = "--maps: " + name + " ends before it begins";
            return std::nullopt;
        }
        // The difference is one less than the number of homes, hence >=: a difference of 99999 is
        // exactly 100000 homes and passes. The limit applies to each range, not to the list as a
        // whole.
        if (*last - *first >= kMostHomes) {
            why = "--maps: " + name + " names more than " + std::to_string(kMostHomes) + " homes";
            return std::nullopt;
        }
        for (std::uint64_t seed = *first;; ++seed) {
            maps.push_back("home-" + std::to_string(seed));
            if (seed == *last) break;
        }
    }
    return maps;
}

// A part without a dash is a range of one seed. "1-4,3,9" gives 1, 2, 3, 4, 9: a repeated seed
// keeps its first place. Spaces, empty parts and forms such as "1-2-3" are refused by read_number.
std::optional<std::vector<std::uint64_t>> parse_seeds(const std::string& text) {
    constexpr std::uint64_t kMostSeeds = 100000;  // a typo like 1-1000000000 is refused
    std::vector<std::uint64_t> seeds;
    for (const std::string& part : split(text, ',')) {
        const std::size_t dash = part.find('-');
        const auto first = read_number(std::string_view(part).substr(0, dash));
        const auto last = dash == std::string::npos
                              ? first
                              : read_number(std::string_view(part).substr(dash + 1));
        // The order of the tests matters: both numbers must be there before they are read, and B
        // must not be below A before the unsigned subtraction. A range too long is refused here,
        // before any of it is built.
        if (!first || !last || *last < *first || *last - *first >= kMostSeeds) return std::nullopt;
        for (std::uint64_t seed = *first;; ++seed) {
            if (std::find(seeds.begin(), seeds.end(), seed) == seeds.end()) seeds.push_back(seed);
            // Limits the distinct seeds of all parts together, where the test above looks at one
            // part. Exactly 100000 are accepted.
            if (seeds.size() > kMostSeeds) return std::nullopt;
            // The end is tested before the increment. With `seed <= *last` as the loop's
            // condition, a range ending at 18446744073709551615, the largest 64-bit value, would
            // wrap to 0 and never stop.
            if (seed == *last) break;
        }
    }
    return seeds;
}

ParsedSweepOptions parse_sweep_options(int argc, const char* const* argv,
                                       const std::filesystem::path& beside, std::ostream& out,
                                       std::ostream& err) {
    CLI::App app{
        "lumo_sim sweep: runs many headless rooms side by side, each with its own controller "
        "process in its own network, and writes what each run did to DIR/runs.jsonl.",
        "lumo_sim sweep"};
    SweepOptions options;
    SweepTexts texts;
    add_matrix_options(app, options, texts);
    add_pace_options(app, options, texts);
    app.add_option("--app", texts.controller,
                   "The controller program (default: the lumo_app built beside lumo_sim)");
    add_output_options(app, options, texts);

    // A status here means the program should end, so nothing further is read. finish_options has
    // to come after this, because app.count() tells what was given only once the line is parsed.
    if (const std::optional<int> status = parse_command_line(app, argc, argv, out, err)) {
        return {std::nullopt, *status};
    }
    // argv[0] is "sweep", so the record reads like "lumo_sim sweep --seeds 1-4".
    for (int i = 0; i < argc; ++i)
        options.command += (i == 0 ? "lumo_sim " : " ") + std::string(argv[i]);
    if (const std::string why = finish_options(app, texts, beside, options); !why.empty()) {
        return {std::nullopt, refuse_usage(app, why, err)};
    }
    return {options, 0};
}

}  // namespace lumo_sim::sweep
