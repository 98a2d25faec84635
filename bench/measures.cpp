/*
 * Turns raw samples and a process's kernel counters into the figures the benchmarks print, and
 * formats them with fixed decimals. CPU time is a running total, so a caller reads it twice and
 * subtracts.
 */
#include "measures.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <numeric>
#include <sstream>

#include "quantile.h"

namespace lumo::bench {

Spread spread(std::vector<double> samples) {
    Spread s;
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    s.count = samples.size();
    s.mean =
        std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
    // Needs the ascending order made above; for 1, 2, 3, 4 the median is 2.5.
    s.p50 = quantile_of_sorted(samples, 0.50);
    s.p99 = quantile_of_sorted(samples, 0.99);
    s.max = samples.back();
    return s;
}

double milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string fixed(double value, int digits) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(digits) << value;
    return out.str();
}

double cpuSeconds(int pid) {
    // Nanoseconds on the CPU, summed over the process's threads: finer than clock ticks.
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    double nanoseconds = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double onCpu = 0;
        // The first field is the time on the CPU; a thread that ended before its file was read
        // adds nothing.
        if (schedstat >> onCpu) nanoseconds += onCpu;
    }
    return error ? -1 : nanoseconds / 1e9;
}

}  // namespace lumo::bench
