#pragma once

#include <vector>

namespace lumo_sim::report {

struct PairedTest {
    int pairs = 0;         // pairs that differ, the ones the test weighs
    double p_value = 1.0;  // two-sided
};

// Wilcoxon's signed-rank test of paired differences (new minus base), two-sided. Zero
// differences are dropped, tied magnitudes share their mean rank, and the p-value is exact (the
// distribution over every assignment of signs to these ranks) up to kExactPairs pairs, from the
// normal approximation with the tie correction beyond.
PairedTest wilcoxon_signed_rank(const std::vector<double>& differences);
inline constexpr int kExactPairs = 60;

// McNemar's test for a yes/no outcome of paired runs, exact (binomial): `base_only` pairs had it
// only in the base, `new_only` only in the new one. Two-sided. Summed in log space, so that it
// stays exact for any number of pairs.
PairedTest mcnemar_exact(int base_only, int new_only);

// The fewest pairs with which either test can reach p < `significance` at all: with n pairs the
// smallest two-sided p of both is 2 / 2^n (every pair one way).
int min_pairs_to_decide(double significance);

}  // namespace lumo_sim::report
