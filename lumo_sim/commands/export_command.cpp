/*
 * Converts one recorded trace into an MCAP file and says in one line what was written. The
 * conversion is a single call to export_file; the rest turns its result into text, and its
 * exceptions into status 2 for a bad trace or 1 for another failure.
 */
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "commands/commands.h"
#include "export/mcap_export.h"
#include "replay/trace_reader.h"

namespace lumo_sim::commands {

int export_main(int argc, char** argv) {
    CLI::App app{
        "lumo_sim export: a run's trace (lumo_sim --trace FILE, or a sweep's runs/ID/trace.jsonl) "
        "in a format other tools open. --mcap writes MCAP for Foxglove, Lichtblick and "
        "PlotJuggler: the robot's pose and transform, its sensors, suction and motion, the floor "
        "and what is cleaned, the controller's console and every wire line, timed in nanoseconds "
        "from the start of the run.",
        "lumo_sim export"};
    std::string trace;
    std::string out;
    app.add_option("--mcap", trace, "The trace to write as MCAP")->required();
    app.add_option("--out", out, "The MCAP file to write (RUN.mcap)")->required();
    if (const std::optional<int> status =
            parse_command_line(app, argc, argv, std::cout, std::cerr)) {
        return *status;
    }
    try {
        // The two literals are joined when compiling, so LUMO_SIM_BUILD has to be a string literal
        // itself.
        const mcap::ExportResult result = mcap::export_file(trace, out, "lumo_sim " LUMO_SIM_BUILD);
        // Warnings go to standard error and leave the status at 0: the file was still written.
        for (const std::string& warning : result.warnings) {
            std::cerr << "lumo_sim export: " << warning << '\n';
        }
        // Topics with 10 and 5 messages are reported as 15 messages on 2 topics.
        std::uint64_t messages = 0;
        for (const auto& [topic, count] : result.messages) messages += count;
        // Holds numbers only, and snprintf cuts at its size; the path, which can be of any length,
        // is streamed apart from it. 2048 bytes print as 2.0 KiB, 1500000000 ns as 1.500 s.
        char line[160];
        std::snprintf(line, sizeof line,
                      ": %llu messages on %zu topics, %.1f KiB, from %.3f s to %.3f s of the run",
                      static_cast<unsigned long long>(messages), result.messages.size(),
                      static_cast<double>(result.bytes) / 1024.0,
                      static_cast<double>(result.first_ns) / 1e9,
                      static_cast<double>(result.last_ns) / 1e9);
        std::cout << "lumo_sim export: wrote " << out << line << std::endl;
        return 0;
    } catch (const replay::TraceError& e) {
        std::cerr << "lumo_sim export: " << e.what() << '\n';
        return kBadUsage;
    } catch (const std::exception& e) {
        std::cerr << "lumo_sim export: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace lumo_sim::commands
