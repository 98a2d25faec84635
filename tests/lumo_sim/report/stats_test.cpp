#include "report/stats.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumo_sim::report {
namespace {

// The exact p-values below are counted by hand over the 2^n assignments of signs.
TEST(WilcoxonSignedRank, ExactForSmallSamplesWithTiesAndZeros) {
    struct Case {
        std::vector<double> differences;
        int pairs;
        double p;
    };
    const std::vector<Case> cases = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, 8, 2.0 / 256},  // all one way: the two extreme assignments
        {{-1, -2, -3, -4, -5, -6, -7, -8}, 8, 2.0 / 256},
        {{1, -2, 3}, 3, 0.75},                 // W+ = 4 of sums 0,1,2,3,3,4,5,6: 3 at or above
        {{1, 1, -1}, 3, 1.0},                  // shared ranks 2,2,2: W+ = 4, as likely high as low
        {{0, 0, 2, 3}, 2, 0.5},                // zeros are dropped: 2 pairs, both up
        {{0, 0}, 0, 1.0},                      // nothing differs
        {{5, -0.5, 4, 3, 2, 6}, 6, 4.0 / 64},  // ranks 1..6, W+ = 20: sums 20 and 21, and 0 and 1
    };
    for (const Case& c : cases) {
        const PairedTest test = wilcoxon_signed_rank(c.differences);
        EXPECT_EQ(test.pairs, c.pairs);
        EXPECT_NEAR(test.p_value, c.p, 1e-12) << testing::PrintToString(c.differences);
    }
}

TEST(WilcoxonSignedRank, LargeSamplesUseTheNormalApproximation) {
    std::vector<double> up(100);
    for (std::size_t i = 0; i < up.size(); ++i) up[i] = static_cast<double>(i + 1);
    EXPECT_LT(wilcoxon_signed_rank(up).p_value, 1e-10);
    std::vector<double> balanced;
    for (int i = 1; i <= 50; ++i) {
        balanced.push_back(i);
        balanced.push_back(-i);
    }
    EXPECT_GT(wilcoxon_signed_rank(balanced).p_value, 0.9);
}

// Reference p-values from an independent computation: the exact statistic's distribution counted
// with arbitrary-precision integers, and the normal approximation with ties and continuity
// correction worked out from its textbook formula, both in Python. Differences: d1 = (i % 7 + 1)
// with every third negative (i < 80, heavy ties); d2 = i + 1 with every fifth negative (i < 70);
// d3 = i + 1 alternating in sign (i < 100); d4 = (37 i mod 101) - 40 (i < 90, one zero).
TEST(WilcoxonSignedRank, NormalApproximationMatchesItsFormulaAndTheExactTestAtModerateN) {
    struct Case {
        std::vector<double> differences;
        int pairs;
        double approximate;
        double exact;
    };
    std::vector<double> d1, d2, d3, d4;
    for (int i = 0; i < 80; ++i) d1.push_back((i % 7 + 1) * (i % 3 != 0 ? 1 : -1));
    for (int i = 0; i < 70; ++i) d2.push_back((i + 1) * (i % 5 != 0 ? 1 : -1));
    for (int i = 0; i < 100; ++i) d3.push_back((i + 1) * (i % 2 != 0 ? 1 : -1));
    for (int i = 0; i < 90; ++i) d4.push_back((i * 37) % 101 - 40);
    const std::vector<Case> cases = {
        {d1, 80, 0.013365482220754942, 0.012771952762756446},
        {d2, 70, 6.075716690718501e-06, 2.2754460384917143e-06},
        {d3, 100, 0.932866443714625, 0.9331662924844959},
        {d4, 89, 0.0047561526080725485, 0.004386316082050636},
    };
    for (const Case& c : cases) {
        const PairedTest test = wilcoxon_signed_rank(c.differences);
        EXPECT_EQ(test.pairs, c.pairs);
        EXPECT_NEAR(test.p_value, c.approximate, 1e-12 + 1e-9 * c.approximate);
        EXPECT_NEAR(test.p_value, c.exact, 0.001) << "the approximation strays from the exact p";
    }
}

TEST(McNemarExact, IsTheBinomialTestOfTheDiscordantPairs) {
    EXPECT_NEAR(mcnemar_exact(0, 8).p_value, 2.0 / 256, 1e-12);
    EXPECT_NEAR(mcnemar_exact(7, 1).p_value, 2.0 * 9 / 256, 1e-12);
    EXPECT_EQ(mcnemar_exact(3, 3).p_value, 1.0);
    EXPECT_EQ(mcnemar_exact(0, 0).pairs, 0);
    EXPECT_EQ(mcnemar_exact(0, 0).p_value, 1.0);
}

// The references are 2 * sum_{i <= k} C(n, i) / 2^n, summed exactly with Python's integers.
TEST(McNemarExact, StaysExactForThousandsOfDiscordantPairs) {
    struct Case {
        int base_only;
        int new_only;
        double p;
    };
    const Case cases[] = {
        {480, 600, 0.0002895729029358265},
        {600, 480, 0.0002895729029358265},
        {4900, 5100, 0.04658552770494739},
        {10, 30, 0.0022214337732293643},
        {1000, 1000, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(mcnemar_exact(c.base_only, c.new_only).p_value, c.p, 1e-9 * c.p)
            << c.base_only << " against " << c.new_only;
    }
    EXPECT_LT(mcnemar_exact(0, 2000).p_value, 1e-300);
}

TEST(MinPairsToDecide, IsTheFewestPairsWhoseSmallestPIsBelowTheSignificance) {
    EXPECT_EQ(min_pairs_to_decide(0.05), 6);  // 2/32 = 0.0625, 2/64 = 0.031
    EXPECT_EQ(min_pairs_to_decide(0.01), 8);  // 2/128 = 0.0156, 2/256 = 0.0078
    EXPECT_EQ(min_pairs_to_decide(0.5), 3);   // 2/4 = 0.5 is not below 0.5
    // The exact tests agree: all n pairs one way gives 2 / 2^n.
    EXPECT_GE(wilcoxon_signed_rank({1, 2, 3, 4, 5}).p_value, 0.05);
    EXPECT_LT(wilcoxon_signed_rank({1, 2, 3, 4, 5, 6}).p_value, 0.05);
    EXPECT_GE(mcnemar_exact(0, 5).p_value, 0.05);
    EXPECT_LT(mcnemar_exact(0, 6).p_value, 0.05);
}

}  // namespace
}  // namespace lumo_sim::report
