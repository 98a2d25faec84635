#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace lumo::bench {

/// Summary of a set of samples in milliseconds; its percentiles are lumo::quantile's.
struct Spread {
    double mean = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    std::size_t count = 0;
};

Spread spread(std::vector<double> samples);

double milliseconds(std::chrono::steady_clock::duration d);

/// "12.3" with `digits` decimals.
std::string fixed(double value, int digits = 2);

/// CPU time of a process's live threads in seconds; -1 when it is gone.
double cpuSeconds(int pid);

}  // namespace lumo::bench
