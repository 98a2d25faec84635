/*
 * Compares two sweeps and turns the comparison into an exit status a script can act on. The
 * command line fills two folder lists and one GateLimits; each side is loaded as a SweepResults,
 * and compare_sweeps pairs their runs into a Comparison. The same limits then go to the printed
 * answer, the optional JUnit file and the verdict, so that the three judge by one measure. The
 * status is worked out last, after the output, and an exception on the way gives 2 instead of a
 * verdict.
 */
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "commands/commands.h"
#include "report/compare.h"
#include "report/junit_cases.h"
#include "report/sweep_results.h"

namespace lumo_sim::commands {

using namespace report;

namespace {

// "DIR" or the folders of one sweep's shards as "DIR,DIR,...".
std::vector<std::filesystem::path> folders(const std::string& text) {
    std::vector<std::filesystem::path> dirs;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        // For "a,b" the first round has from 0 and comma 1 and takes "a"; the second has from 2
        // and finds no comma, so the count, npos less 2, reaches far past the end and substr stops
        // where the text does: "b". An empty piece is kept as an empty path, so "a," gives two
        // folders, and a folder whose own name holds a comma cannot be named.
        dirs.emplace_back(text.substr(from, comma - from));
        if (comma == std::string::npos) return dirs;
        from = comma + 1;
    }
}

}  // namespace

int compare_main(int argc, char** argv) {
    CLI::App app{
        "lumo_sim compare: whether the controller of sweep NEW cleans worse than that of sweep "
        "BASE, map by map, over runs paired by map and seed. Exit status 0: not worse beyond the "
        "limits; 1: worse (a figure beyond its limit, or runs lost in NEW); 2: bad input, or two "
        "sweeps that are not the same experiment; 3: cannot decide (too few pairs for any test to "
        "reach the significance, or runs the host disturbed on either side).",
        "lumo_sim compare"};
    std::string base;
    std::string next;
    // The defaults are the ones GateLimits starts with. capture_default_str copies the value a
    // field holds at that call into the help, so a default changed after its option is added would
    // not show there.
    GateLimits limits;
    app.add_option("BASE", base,
                   "The base sweep's folder (a sharded sweep: its folders, "
                   "comma-separated)")
        ->required();
    app.add_option("NEW", next, "The new sweep's folder, likewise")->required();
    app.add_option("--max-coverage-drop", limits.max_coverage_drop,
                   "Points of reachable coverage (at the end or half-way) NEW may lose")
        ->check(number_from(0.0, 100.0))
        ->capture_default_str();
    app.add_option("--max-power-off-rise", limits.max_power_off_rise,
                   "Points of the share of runs switched off by the controller NEW may gain")
        ->check(number_from(0.0, 100.0))
        ->capture_default_str();
    app.add_option("--max-stuck-rise", limits.max_stuck_rise,
                   "Points of the share of runs that ended stuck NEW may gain")
        ->check(CLI::Range(0.0, 100.0))
        ->capture_default_str();
    app.add_option("--significance", limits.significance,
                   "A change counts only when its test's p-value is below this")
        ->check(number_from(0.0, 1.0))
        ->capture_default_str();
    app.add_option("--max-runs-lost", limits.max_runs_lost,
                   "Runs NEW may lose (fail, miss or never start) whose BASE run was sound")
        ->check(whole_number(0, std::numeric_limits<int>::max()))
        ->capture_default_str();
    app.add_flag("--allow-few-pairs", limits.allow_few_pairs,
                 "Decide even when a map has too few pairs for any test to reach the "
                 "significance (such a map can then never count as worse)");
    app.add_flag("--accept-disturbed", limits.accept_disturbed,
                 "Count the runs whose controller lost its connection or dialled again on the "
                 "host's clock (real time or --speed) as any other; they are still listed");
    std::filesystem::path junit_file;
    app.add_option("--junit", junit_file,
                   "Also write the answer as JUnit XML to FILE, whatever the verdict: a test "
                   "case per map and figure, failed when worse, skipped when it cannot be "
                   "decided");
    if (const std::optional<int> status =
            parse_command_line(app, argc, argv, std::cout, std::cerr)) {
        return *status;
    }
    try {
        const SweepResults base_runs = load_sweeps(folders(base));
        const SweepResults next_runs = load_sweeps(folders(next));
        // What the first line of output adds about a side's clock: nothing for the host's clock at
        // speed 1, ", virtual clock" for a virtual one, ", clock 4 times real time" for the host's
        // clock at speed 4.
        const auto clock = [](const SweepResults& results) {
            const int speed = results.sweep.speed;
            return std::string(results.sweep.clock == record::SweepClock::Virtual
                                   ? ", virtual clock"
                                   : "") +
                   (speed == 1 ? std::string()
                               : ", clock " + std::to_string(speed) + " times real time");
        };
        std::cout << "lumo_sim compare: BASE " << base << " (" << base_runs.runs.size()
                  << " runs, lumo_sim " << base_runs.sweep.lumo_sim << clock(base_runs)
                  << ") against NEW " << next << " (" << next_runs.runs.size() << " runs, lumo_sim "
                  << next_runs.sweep.lumo_sim << clock(next_runs) << "), paired by map and seed\n";
        const Comparison comparison = compare_sweeps(base_runs, next_runs, limits);
        print_comparison(comparison, limits, std::cout);
        // Comes after the printed answer, so that an exception while writing the file still leaves
        // the answer on standard output. The verdict has no say in whether the file is written.
        if (!junit_file.empty()) {
            junit::write_file(compare_suite(comparison, limits, base_runs.sweep.matrix),
                              junit_file);
        }
        return exit_status(comparison.verdict(limits));
    } catch (const ResultsError& e) {
        // Both handlers answer 2, because 1 tells the caller that NEW is worse: sweeps that cannot
        // be loaded must not look like a regression.
        std::cerr << "lumo_sim compare: " << e.what() << '\n';
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "lumo_sim compare: " << e.what() << '\n';
        return 2;
    }
}

}  // namespace lumo_sim::commands
