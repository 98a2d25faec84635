#include "report/stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace lumo_sim::report {

namespace {

// Twice the mean ranks of the magnitudes, so that shared ranks stay whole numbers.
std::vector<int> doubled_ranks(const std::vector<double>& magnitudes) {
    std::vector<std::size_t> order(magnitudes.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return magnitudes[a] < magnitudes[b]; });
    std::vector<int> ranks(magnitudes.size());
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i;
        while (j + 1 < order.size() && magnitudes[order[j + 1]] == magnitudes[order[i]]) ++j;
        // Ranks i+1 .. j+1 share their mean; doubled: i + j + 2.
        for (std::size_t k = i; k <= j; ++k) ranks[order[k]] = static_cast<int>(i + j + 2);
        i = j + 1;
    }
    return ranks;
}

}  // namespace

PairedTest wilcoxon_signed_rank(const std::vector<double>& differences) {
    std::vector<double> magnitudes;
    std::vector<bool> positive;
    for (const double d : differences) {
        if (d == 0.0 || std::isnan(d)) continue;
        magnitudes.push_back(std::abs(d));
        positive.push_back(d > 0.0);
    }
    PairedTest test;
    test.pairs = static_cast<int>(magnitudes.size());
    if (test.pairs == 0) return test;
    const std::vector<int> ranks = doubled_ranks(magnitudes);
    int w = 0;  // doubled sum of the positive differences' ranks
    int total = 0;
    for (std::size_t i = 0; i < ranks.size(); ++i) {
        total += ranks[i];
        if (positive[i]) w += ranks[i];
    }
    if (test.pairs <= kExactPairs) {
        // ways[s]: the assignments of signs whose positive ranks sum (doubled) to s.
        std::vector<double> ways(static_cast<std::size_t>(total) + 1, 0.0);
        ways[0] = 1.0;
        for (const int r : ranks) {
            for (int s = total; s >= r; --s) {
                ways[static_cast<std::size_t>(s)] += ways[static_cast<std::size_t>(s - r)];
            }
        }
        const double all = std::pow(2.0, test.pairs);
        double at_most = 0.0;
        double at_least = 0.0;
        for (int s = 0; s <= total; ++s) {
            if (s <= w) at_most += ways[static_cast<std::size_t>(s)];
            if (s >= w) at_least += ways[static_cast<std::size_t>(s)];
        }
        test.p_value = std::min(1.0, 2.0 * std::min(at_most, at_least) / all);
        return test;
    }
    // Normal approximation on the ranks themselves, halved back.
    double sum_sq = 0.0;
    for (const int r : ranks) sum_sq += (r / 2.0) * (r / 2.0);
    const double mean = total / 4.0;
    const double sd = std::sqrt(sum_sq / 4.0);
    const double z = (std::abs(w / 2.0 - mean) - 0.5) / sd;  // with continuity correction
    test.p_value = std::min(1.0, std::erfc(std::max(0.0, z) / std::sqrt(2.0)));
    return test;
}

PairedTest mcnemar_exact(int base_only, int new_only) {
    PairedTest test;
    test.pairs = base_only + new_only;
    if (test.pairs <= 0) return test;
    // Two-sided binomial test of min(base_only, new_only) out of the discordant pairs at 1/2:
    // 2 * sum_{i <= k} C(n, i) / 2^n. Each term is formed as a logarithm and the sum is taken
    // relative to its largest term (the last), so neither C(n, i) nor 2^n ever overflows.
    const int n = test.pairs;
    const int k = std::min(base_only, new_only);
    const auto log_term = [n](int i) {
        return std::lgamma(n + 1.0) - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0) -
               n * std::log(2.0);
    };
    const double largest = log_term(k);
    double scaled = 0.0;
    for (int i = k; i >= 0; --i) {
        const double term = std::exp(log_term(i) - largest);
        scaled += term;
        if (term < 1e-17 * scaled) break;  // the terms only shrink further from k down
    }
    test.p_value = std::min(1.0, 2.0 * std::exp(largest + std::log(scaled)));
    return test;
}

int min_pairs_to_decide(double significance) {
    int n = 1;
    while (n < 64 && 2.0 / std::ldexp(1.0, n) >= significance) ++n;
    return n;
}

}  // namespace lumo_sim::report
