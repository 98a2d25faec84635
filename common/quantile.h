#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumo {

// The q-quantile (0..1) of `values`, interpolated linearly between the two nearest ranks (the
// definition spreadsheets and most statistics packages default to); 0 when there are none. Every
// percentile LUMO reports, lumo_sim's of reaction times and of runs and the benchmarks' alike, is
// this one.
inline double quantile_of_sorted(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0.0;
    const double rank = std::clamp(q, 0.0, 1.0) * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(rank));
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (rank - std::floor(rank)) * (sorted[above] - sorted[below]);
}

inline double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return quantile_of_sorted(values, q);
}

}  // namespace lumo
