/*
 * Checks the nearest-rank percentile() and the bookkeeping that pairs interrupts with the STOPs
 * answering them. Interrupts stay pending in ReactionTimes until a STOP arrives that is later than
 * they are, and each then becomes one sample in milliseconds. The tests pass in made-up time
 * points, so no test waits and the results are exact. The last test uses percentile() as the
 * yardstick for the statistics.
 */
#include "app/reaction_times.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumo_sim {
namespace {

using namespace std::chrono_literals;

struct PercentileCase {
    const char* name;
    std::vector<double> samples;
    double p;
    double expected;
};

class Percentiles : public ::testing::TestWithParam<PercentileCase> {};

// The rank is p percent of the count, rounded up, in the sorted samples. For {4, 1, 3, 2}, p50 is
// rank 2 and p99 is 3.96, so rank 4; for five samples p50 is 2.5, so rank 3. No samples give 0.
TEST_P(Percentiles, UseTheNearestRank) {
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ(percentile(c.samples, c.p), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Percentiles,
                         ::testing::Values(PercentileCase{"none", {}, 50, 0.0},
                                           PercentileCase{"one_p50", {7}, 50, 7.0},
                                           PercentileCase{"one_p99", {7}, 99, 7.0},
                                           PercentileCase{"four_p50", {4, 1, 3, 2}, 50, 2.0},
                                           PercentileCase{"four_p75", {4, 1, 3, 2}, 75, 3.0},
                                           PercentileCase{"four_p99", {4, 1, 3, 2}, 99, 4.0},
                                           PercentileCase{"five_p50", {5, 1, 4, 2, 3}, 50, 3.0}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Percentiles, P99OfAHundredSamplesIsTheSecondLargest) {
    std::vector<double> samples;
    for (int i = 100; i >= 1; --i) samples.push_back(i);
    // 99 percent of 100 is exactly rank 99; a rounding error that lifted the rank to 100 would
    // return 100.
    EXPECT_DOUBLE_EQ(percentile(samples, 99), 99.0);
    EXPECT_DOUBLE_EQ(percentile(samples, 50), 50.0);
}

TEST(ReactionTimes, AStopAnswersEveryInterruptSentBeforeIt) {
    ReactionTimes times;
    const auto t0 = ReactionTimes::Clock::time_point{} + 10s;
    times.stop_received(t0);  // no interrupt pending: nothing to answer
    EXPECT_TRUE(times.samples_ms().empty());

    times.interrupt_sent(t0);
    times.interrupt_sent(t0 + 3ms);
    times.interrupt_sent(t0 + 20ms);
    // Reported after the interrupt of t0 + 20 ms but dated before it, so that one must stay
    // pending. The other two give 10 - 0 = 10 ms and 10 - 3 = 7 ms.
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
    // The samples are now 10, 7 and 5 ms, the last from 25 - 20. Sorted, rank 2 of 3 is 7.
    EXPECT_DOUBLE_EQ(s.p50_ms, 7.0);
    EXPECT_DOUBLE_EQ(s.last_ms, 5.0) << "the latest answer, not the largest";
}

TEST(ReactionTimes, KeepTheirStatisticsAsAnswersArriveInAnyOrderOfSize) {
    ReactionTimes times;
    auto t = ReactionTimes::Clock::time_point{} + 1s;
    unsigned state = 12345;
    for (int i = 0; i < 500; ++i) {
        state = state * 1103515245u + 12345u;  // reaction times of 0 to 9.99 ms, shuffled
        times.interrupt_sent(t);
        t += std::chrono::microseconds(state % 10'000);
        times.stop_received(t);
        t += 1ms;
        const ReactionStats s = times.stats();
        // Compared after every answer and not just at the end, so an error at any sample count
        // from 1 to 500 shows up, with `i` naming the round.
        ASSERT_EQ(s.answered, times.samples_ms().size());
        ASSERT_DOUBLE_EQ(s.p50_ms, percentile(times.samples_ms(), 50)) << i;
        ASSERT_DOUBLE_EQ(s.p99_ms, percentile(times.samples_ms(), 99)) << i;
        ASSERT_DOUBLE_EQ(s.max_ms, percentile(times.samples_ms(), 100)) << i;
        ASSERT_DOUBLE_EQ(s.last_ms, times.samples_ms().back()) << i;
    }
}

}  // namespace
}  // namespace lumo_sim
