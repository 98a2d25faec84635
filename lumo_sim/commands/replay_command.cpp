/*
 * Plays recorded runs in the web view, or works out one trace's summary and ends. With --summary,
 * write_summary replays the trace and no server is started. Otherwise PATH is opened as a
 * ReplayLibrary, the stop signals are blocked, the server starts its threads, and the main thread
 * sleeps until a signal arrives. That order matters: input faults are told before a port is taken,
 * and threads take over the signal mask they are started with.
 */
#include <CLI/CLI.hpp>
#include <csignal>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "commands/commands.h"
#include "replay/replay.h"
#include "replay/trace_reader.h"
#include "web/http_server.h"
#include "web/replay_library.h"

namespace lumo_sim::commands {

using namespace web;

namespace {

int write_summary(const std::string& trace_file, const std::string& summary_file) {
    try {
        const replay::Replay replayed = replay::replay_trace(replay::load_trace(trace_file));
        // On standard error, so that "--summary -" keeps standard output to the JSON.
        for (const std::string& warning : replayed.warnings) {
            std::cerr << "lumo_sim replay: " << warning << '\n';
        }
        const std::string json = to_json(replayed.summary).dump(2);
        if (summary_file == "-") {  // as a run's --summary -: standard output holds it alone
            std::cout << json << std::endl;
            return 0;
        }
        std::ofstream out(summary_file);
        out << json << '\n';
        // Closed before the test, so that a write that fails only when the buffer is flushed is
        // noticed too.
        out.close();
        if (!out) {
            std::cerr << "lumo_sim replay: cannot write " << summary_file << '\n';
            return 1;
        }
        return 0;
    } catch (const replay::TraceError& e) {
        std::cerr << "lumo_sim replay: " << e.what() << '\n';
        return 2;
    }
}

}  // namespace

int replay_main(int argc, char** argv) {
    CLI::App app{
        "lumo_sim replay: the web view, playing recorded runs. PATH is a trace (lumo_sim "
        "--trace FILE) or a folder of them, such as a sweep's, whose report then opens each "
        "run's replay.",
        "lumo_sim replay"};
    std::string path;
    std::uint16_t port = 8080;
    std::string summary;
    app.add_option("PATH", path, "A trace file, or a folder holding traces")->required();
    app.add_option("--http-port", port, "The web view's port on 127.0.0.1 (0: any free port)")
        ->check(whole_number(0, 65535))
        ->capture_default_str();
    app.add_option("--summary", summary,
                   "Write the replayed run's summary to FILE (-: standard output), as the "
                   "run's own --summary would have, and end instead of serving");
    if (const std::optional<int> status =
            parse_command_line(app, argc, argv, std::cout, std::cerr)) {
        return *status;
    }
    if (!summary.empty()) return write_summary(path, summary);

    // Lives outside the try block because the server below is built on it.
    std::optional<ReplayLibrary> library;
    try {
        library = ReplayLibrary::open(path);
        if (!library->is_folder()) {
            // Read once now, so that a file that is not a trace is told here, not in the page.
            replay::load_trace(path);
        }
    } catch (const std::exception& e) {
        // Whatever goes wrong up to here is the input's fault and answers 2; once the server is
        // being set up, a failure answers 1.
        std::cerr << "lumo_sim replay: " << e.what() << '\n';
        return 2;
    }

    // Blocked before the server's threads start, so that they inherit it and only sigwait below
    // takes Ctrl-C.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A browser that closes its connection in the middle of an answer would otherwise end the
    // whole program with SIGPIPE; ignored, the write just fails.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        WebConfig config;
        config.port = port;
        WebServer server(*library, config);
        // Asks the server for its port instead of using the option, since with --http-port 0 the
        // number is known only once the server has it.
        const std::string where = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
        std::cout << "lumo_sim replay: " << library->names().size()
                  << (library->names().size() == 1 ? " trace" : " traces") << " from " << path
                  << "; the player is on " << where
                  << (library->report() ? " and the report on " + where + "report.html" : "")
                  << " (Ctrl-C ends)" << std::endl;
        int signal = 0;
        // A signal that came after the mask was set but before this call is still pending and is
        // taken at once, so an early Ctrl-C is not lost.
        sigwait(&stop_signals, &signal);
        server.stop();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "lumo_sim replay: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace lumo_sim::commands
