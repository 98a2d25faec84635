/*
 * Parses the folders of a sweep, has write_report make the report from them, and prints the line
 * it answers. Unusable sweep folders end in status 2, any other standard exception in 1.
 */
#include <CLI/CLI.hpp>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "commands/commands.h"
#include "report/report_page.h"
#include "report/sweep_results.h"

namespace lumo_sim::commands {

int report_main(int argc, char** argv) {
    CLI::App app{
        "lumo_sim report: one self-contained report.html and a summary.json from the "
        "folders of one sweep (the whole of it, or its shards).",
        "lumo_sim report"};
    std::vector<std::string> dirs;
    std::string out;
    app.add_option("DIR", dirs, "The sweep's folders")->required();
    app.add_option("--out", out, "Where report.html and summary.json go (default: the first DIR)");
    if (const std::optional<int> status =
            parse_command_line(app, argc, argv, std::cout, std::cerr)) {
        return *status;
    }
    try {
        // The braces turn the folder strings into paths. Without --out the second path is empty,
        // which stands for the first DIR, so the default is not filled in here.
        const std::string wrote =
            report::write_report({dirs.begin(), dirs.end()}, std::filesystem::path(out));
        std::cout << "lumo_sim report: " << wrote << '\n';
        return 0;
    } catch (const report::ResultsError& e) {
        std::cerr << "lumo_sim report: " << e.what() << '\n';
        return kBadUsage;
    } catch (const std::exception& e) {
        std::cerr << "lumo_sim report: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace lumo_sim::commands
