/*
 * Checks how a reaction time is measured, from an interrupt to the STOP that answers it, and how
 * the samples are condensed into quantiles. A table and a larger sample pin down the interpolating
 * quantile function by itself. ReactionTimes is then fed by hand: interrupts and STOPs carry
 * explicit time points, so no test waits or reads a clock. The last test joins both halves, taking
 * quantile over the raw samples as the reference for the statistics after every new answer.
 */
#include "live/reaction_times.h"

#include <gtest/gtest.h>

#include <vector>

#include "quantile.h"

namespace lumo_sim {
namespace {

using lumo::quantile;

using namespace std::chrono_literals;

struct QuantileCase {
    const char* name;
    std::vector<double> samples;
    double q;
    double expected;
};

class Quantiles : public ::testing::TestWithParam<QuantileCase> {};

TEST_P(Quantiles, InterpolateBetweenTheNearestRanks) {
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ(quantile(c.samples, c.q), c.expected);
}

// A quantile sits at position q * (n - 1) of the sorted samples, counted from 0. For four_p75 that
// is 0.75 * 3 = 2.25, a quarter of the way from 3 to 4, hence 3.25. No samples give 0, and a q
// below 0 gives the smallest.
INSTANTIATE_TEST_SUITE_P(Table, Quantiles,
                         ::testing::Values(QuantileCase{"none", {}, 0.5, 0.0},
                                           QuantileCase{"one_p50", {7}, 0.5, 7.0},
                                           QuantileCase{"one_p99", {7}, 0.99, 7.0},
                                           QuantileCase{"four_p50", {4, 1, 3, 2}, 0.5, 2.5},
                                           QuantileCase{"four_p75", {4, 1, 3, 2}, 0.75, 3.25},
                                           QuantileCase{"four_p99", {4, 1, 3, 2}, 0.99, 3.97},
                                           QuantileCase{"five_p50", {5, 1, 4, 2, 3}, 0.5, 3.0},
                                           QuantileCase{"two_p10", {0, 10}, 0.1, 1.0},
                                           QuantileCase{"three_max", {5, 1, 9}, 1.0, 9.0},
                                           QuantileCase{"below_zero_is_min", {5, 1, 9}, -1.0, 1.0}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Quantiles, P99OfAHundredSamplesLiesBetweenTheTwoLargest) {
    std::vector<double> samples;
    for (int i = 100; i >= 1; --i) samples.push_back(i);
    // The position is 0.99 * 99 = 98.01, so the result is 99 + 0.01 * (100 - 99).
    EXPECT_DOUBLE_EQ(quantile(samples, 0.99), 99.01);
    EXPECT_DOUBLE_EQ(quantile(samples, 0.5), 50.5);
}

TEST(ReactionTimes, AStopAnswersEveryInterruptSentBeforeIt) {
    ReactionTimes times;
    const auto t0 = ReactionTimes::Clock::time_point{} + 10s;
    times.stop_received(t0);  // no interrupt pending: nothing to answer
    EXPECT_TRUE(times.samples_ms().empty());

    times.interrupt_sent(t0);
    times.interrupt_sent(t0 + 3ms);
    times.interrupt_sent(t0 + 20ms);
    // Recorded after the interrupt of t0 + 20 ms but stamped before it: the time stamps, not the
    // order of the calls, decide what a STOP answers.
    times.stop_received(t0 + 10ms);
    ASSERT_EQ(times.samples_ms().size(), 2u);
    EXPECT_DOUBLE_EQ(times.samples_ms()[0], 10.0);
    EXPECT_DOUBLE_EQ(times.samples_ms()[1], 7.0);
    EXPECT_EQ(times.pending(), 1u) << "sent after that STOP arrived";

    times.stop_received(t0 + 25ms);
    const ReactionStats s = times.stats();
    EXPECT_EQ(s.answered, 3u);
    EXPECT_EQ(s.unanswered, 0u);
    EXPECT_DOUBLE_EQ(s.max_ms, 10.0);
    EXPECT_DOUBLE_EQ(s.p50_ms, 7.0) << "the middle of 10, 7 and 5 ms";
    EXPECT_DOUBLE_EQ(s.last_ms, 5.0) << "the latest answer, not the largest";
}

TEST(ReactionTimes, KeepTheirStatisticsAsAnswersArriveInAnyOrderOfSize) {
    ReactionTimes times;
    auto t = ReactionTimes::Clock::time_point{} + 1s;
    unsigned state = 12345;
    for (int i = 0; i < 500; ++i) {
        // The fixed seed and the wraparound of unsigned arithmetic repeat the same sequence on
        // every run.
        state = state * 1103515245u + 12345u;  // reaction times of 0 to 9.99 ms, shuffled
        times.interrupt_sent(t);
        t += std::chrono::microseconds(state % 10'000);
        times.stop_received(t);
        t += 1ms;
        const ReactionStats s = times.stats();
        ASSERT_EQ(s.answered, times.samples_ms().size());
        ASSERT_DOUBLE_EQ(s.p50_ms, quantile(times.samples_ms(), 0.5)) << i;
        ASSERT_DOUBLE_EQ(s.p99_ms, quantile(times.samples_ms(), 0.99)) << i;
        ASSERT_DOUBLE_EQ(s.max_ms, quantile(times.samples_ms(), 1.0)) << i;
        ASSERT_DOUBLE_EQ(s.last_ms, times.samples_ms().back()) << i;
    }
}

}  // namespace
}  // namespace lumo_sim
