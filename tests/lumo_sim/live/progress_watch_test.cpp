#include "live/progress_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumo_sim {
namespace {

using namespace std::chrono_literals;

// One observation a second: the floor swept so far (cells of 5 cm, 40 to 0.1 m²) and the power.
struct Step {
    int swept_cells;
    bool on;
};

struct ProgressCase {
    const char* name;
    std::vector<Step> seconds;
    bool stuck;
    std::chrono::seconds without_progress;
};

class ProgressWatchRuns : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressWatchRuns, CallsARobotStuckOnlyWhenOnWithoutProgress) {
    const ProgressCase& c = GetParam();
    ProgressWatch watch;
    std::chrono::seconds t{0};
    for (const Step& step : c.seconds) {
        watch.observe(t, step.swept_cells, step.on);
        t += 1s;
    }
    EXPECT_EQ(watch.stuck(), c.stuck);
    EXPECT_EQ(watch.without_progress(), c.without_progress);
}

std::vector<Step> repeat(Step step, int seconds) {
    return std::vector<Step>(static_cast<std::size_t>(seconds), step);
}

std::vector<Step> then(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Step> cleaning(int seconds, int cells_a_second) {
    std::vector<Step> steps;
    for (int s = 0; s < seconds; ++s) steps.push_back({s * cells_a_second, true});
    return steps;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgressWatchRuns,
    ::testing::Values(
        // A 30 s run that never leaves its corner: on from 1 s, sweeping nothing.
        ProgressCase{"cornered_from_the_start", then({{0, false}}, repeat({3, true}, 30)), true,
                     30s},
        ProgressCase{"cleaning_steadily", cleaning(30, 50), false, 0s},
        // 39 new cells is less than the robot's own footprint: no progress.
        ProgressCase{"creeping_below_the_footprint", cleaning(30, 1), true, 29s},
        ProgressCase{"stuck_for_less_than_the_limit",
                     then(cleaning(10, 50), repeat({450, true}, 14)), false, 14s},
        ProgressCase{"stuck_at_the_end", then(cleaning(10, 50), repeat({450, true}, 17)), true,
                     17s},
        // Switched off: the time off counts for nothing.
        ProgressCase{"off_is_not_stuck", then(cleaning(5, 50), repeat({200, false}, 30)), false,
                     0s},
        ProgressCase{"on_again_counts_afresh",
                     then(then(cleaning(5, 50), repeat({200, false}, 20)), repeat({200, true}, 10)),
                     false, 10s}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace lumo_sim
