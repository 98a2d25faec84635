#include "report/stats.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumo_sim::report {
namespace {

TEST(Quantile, InterpolatesBetweenRanks) {
    EXPECT_EQ(quantile({}, 0.5), 0.0);
    EXPECT_EQ(quantile({7.0}, 0.9), 7.0);
    EXPECT_EQ(quantile({4.0, 1.0, 3.0, 2.0}, 0.5), 2.5);
    EXPECT_DOUBLE_EQ(quantile({0.0, 10.0}, 0.1), 1.0);
    EXPECT_EQ(quantile({5.0, 1.0, 9.0}, 1.0), 9.0);
}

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

TEST(McNemarExact, IsTheBinomialTestOfTheDiscordantPairs) {
    EXPECT_NEAR(mcnemar_exact(0, 8).p_value, 2.0 / 256, 1e-12);
    EXPECT_NEAR(mcnemar_exact(7, 1).p_value, 2.0 * 9 / 256, 1e-12);
    EXPECT_EQ(mcnemar_exact(3, 3).p_value, 1.0);
    EXPECT_EQ(mcnemar_exact(0, 0).pairs, 0);
    EXPECT_EQ(mcnemar_exact(0, 0).p_value, 1.0);
}

}  // namespace
}  // namespace lumo_sim::report
