/*
 * Runs a sweep of simulation runs from the command line and turns the outcome into an exit code.
 * Options are parsed first, then one SweepSetup is filled step by step: the full matrix, this
 * shard's runs, the program's own path, the isolation and an export callback. Without a network
 * namespace, the runs share the machine's loopback, so the controller port is probed before
 * anything starts. The sweep then runs, and the optional JUnit report is built afterwards from the
 * output folder.
 */
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>

#include "commands/commands.h"
#include "export/mcap_export.h"
#include "report/junit_cases.h"
#include "report/sweep_results.h"
#include "server/controller_port.h"
#include "sweep/matrix.h"
#include "sweep/sweep.h"
#include "sweep/sweep_options.h"

namespace lumo_sim::commands {

using namespace sweep;

namespace {

// True when something on this machine already listens where every controller dials.
bool controller_port_busy() {
    // The probe binds the port itself without listening. A bind failure of any kind counts as
    // busy, while failing to get a socket counts as free.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kControllerPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool busy = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    ::close(s);
    return busy;
}

// The runs this sweep (or shard) was to run, as JUnit test cases, from what its folder holds.
void write_junit(const SweepSetup& setup) {
    // The plan comes from the setup, not from the folder, so a run that left no record there is
    // still passed to the report.
    std::vector<record::PlannedRunRecord> planned;
    for (const PlannedRun& run : setup.runs) {
        planned.push_back({run.id, run.map_name, run.seed, run.start});
    }
    std::vector<record::RunRecord> records;
    // The range is a member of a temporary that the loop keeps alive to its end, so moving the
    // records out is valid.
    for (report::FoundRun& run : report::load_sweeps({setup.options.out}).runs) {
        records.push_back(std::move(run.record));
    }
    report::junit::write_file(report::sweep_suite(planned, records), setup.options.junit);
}

}  // namespace

int sweep_main(int argc, char** argv) {
    std::error_code ec;
    // This link names the running binary whatever argv[0] or the working directory is.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::cerr << "lumo_sim sweep: cannot find its own program: " << ec.message() << '\n';
        return 1;
    }
    const ParsedSweepOptions parsed =
        parse_sweep_options(argc, argv, self.parent_path(), std::cout, std::cerr);
    if (!parsed.options) return parsed.exit_code;

    try {
        SweepSetup setup;
        setup.options = *parsed.options;
        setup.matrix = build_matrix(setup.options.maps, setup.options.seeds, setup.options.start);
        setup.runs = shard_of(setup.matrix, setup.options.shard);
        setup.lumo_sim = self;
        setup.version = LUMO_SIM_BUILD;
        setup.isolation = choose_isolation();
        // An empty string means success; an exception becomes its message instead of leaving the
        // callback.
        setup.export_mcap = [](const std::filesystem::path& trace,
                               const std::filesystem::path& mcap) -> std::string {
            try {
                mcap::export_file(trace, mcap, "lumo_sim " LUMO_SIM_BUILD);
                return {};
            } catch (const std::exception& e) {
                return e.what();
            }
        };
        if (setup.isolation.isolation == Isolation::Host) {
            std::cout << "lumo_sim sweep: cannot make a network namespace ("
                      << setup.isolation.why_none
                      << "); running one run at a time on this machine's loopback" << std::endl;
            if (controller_port_busy()) {
                std::cerr << "lumo_sim sweep: " << controller_address()
                          << " is in use, and without a namespace "
                             "the runs need it; end what listens there and try again\n";
                return 2;
            }
        }
        // With 3 runs and 8 jobs this gives 3, with 12 runs and 8 jobs it gives 8, and on the host
        // always 1.
        const std::size_t at_once =
            setup.isolation.isolation == Isolation::Host
                ? 1
                : std::min(setup.runs.size(), static_cast<std::size_t>(setup.options.jobs));
        if (const std::string warning = overload_warning(setup.options, static_cast<int>(at_once));
            !warning.empty()) {
            std::cerr << warning << '\n';
        }
        // Writing to a pipe whose reader has gone now fails with EPIPE instead of killing the
        // process mid-sweep.
        std::signal(SIGPIPE, SIG_IGN);
        winsize size{};
        const bool terminal = ::isatty(STDOUT_FILENO) == 1;
        // A terminal that reports zero columns gets 120, as does output that is not a terminal.
        const int columns =
            terminal && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0
                ? size.ws_col
                : 120;
        const int status = run_sweep(setup, std::cout, terminal, columns);
        // This must follow run_sweep, since it reads the results folder. If it throws, the command
        // returns 2 rather than the sweep's status.
        if (!setup.options.junit.empty()) write_junit(setup);
        return status;
    } catch (const std::exception& e) {
        std::cerr << "lumo_sim sweep: " << e.what() << '\n';
        return 2;
    }
}

}  // namespace lumo_sim::commands
