#pragma once

#include <vector>

namespace lumo_sim::report {

// The q-quantile (0..1) of `values`, interpolated between the nearest ranks; 0 when empty.
double quantile(std::vector<double> values, double q);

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
// only in the base, `new_only` only in the new one. Two-sided.
PairedTest mcnemar_exact(int base_only, int new_only);

}  // namespace lumo_sim::report
