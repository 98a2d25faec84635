// make bench: every measurement of the robot's controller in one table.
//
//   lumo_bench [--quick]

#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <iostream>
#include <string>

#include "table.h"

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);  // the scripted peer may write to a connection just dropped
    bool quick = false;
    for (int i = 1; i < argc; ++i) quick = quick || std::string(argv[i]) == "--quick";
    int benchmarkArgc = 1;
    benchmark::Initialize(&benchmarkArgc, argv);

    lumo::bench::Table table;
    std::cerr << "measuring link throughput...\n";
    lumo::bench::measureLinkThroughput(table, quick);
    std::cerr << "measuring lumo_app (about a minute)...\n";
    lumo::bench::measureSystem(table, quick);

    std::cout << "| section | measure | LUMO | baseline / nominal | limit | ratio |\n"
              << "|---|---|---|---|---|---|\n";
    for (const auto& row : table) {
        std::cout << "| " << row.section << " | " << row.measure << " | " << row.lumo << " | "
                  << row.reference << " | " << row.limit << " | " << row.ratio << " |\n";
    }
}
