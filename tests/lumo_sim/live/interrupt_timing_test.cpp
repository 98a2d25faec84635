// When the running simulation wakes: an INTERRUPT leaves at the world step that raises it, and a
// restart ends the room at the moment it is handled. No periodic reports here, so nothing but
// the loop's own wake-up planning gets the world stepped in time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/maps.h"
#include "support/running_simulation.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace lumo_sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::has_type;
using test::RunningSimulation;
using test::TestClient;

constexpr auto kDeadline = 5s;
constexpr double kStepMs = 5.0;
// What a loaded 2-core machine may add to a wake-up and to a line's way over loopback: well
// under the second that a wake-up planned past the interrupt's step costs.
constexpr double kLoadMs = 300.0;

SimulationConfig quiet() {
    SimulationConfig config;
    config.report_period = std::chrono::hours(1);
    return config;
}

// The trace's lines that carry `key`, in order.
std::vector<nlohmann::json> trace_records(const std::filesystem::path& file, const char* key) {
    std::vector<nlohmann::json> found;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.contains(key)) found.push_back(std::move(j));
    }
    return found;
}

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Approach {
    const char* name;
    int cells_to_wall;  // from the robot's start cell to the east wall, facing it
};

class InterruptTiming : public ::testing::TestWithParam<Approach> {};

// Drives at the wall from a few distances, so that the interrupt's step falls early, in the
// middle and late in the stretch of steps the loop looks ahead over at once.
TEST_P(InterruptTiming, ReachesTheControllerWithinAStepOfTheCrossing) {
    const Approach& approach = GetParam();
    const test::TempFolder folder("lumo_sim_interrupt");
    const auto file = folder / "trace.jsonl";
    Clock::time_point sent;
    Clock::time_point arrived;
    {
        TraceWriter trace(file);
        RunningSimulation running(test::box_map(11 + approach.cells_to_wall, 20, {10, 10}), quiet(),
                                  &trace);
        TestClient client(running.port());
        ASSERT_TRUE(running.sim().board().wait_until([](const LiveState& s) { return s.connected; },
                                                     kDeadline));
        sent = Clock::now();
        client.send_line(R"({"type": "SET_CONTROL", "move": true, "backward": false, "turn": 0})");
        ASSERT_TRUE(
            client.read_until([](const auto& l) { return has_type(l, "INTERRUPT"); }, kDeadline));
        arrived = Clock::now();
        running.stop();
    }
    const auto motions = trace_records(file, "motion");
    const auto interrupts = trace_records(file, "interrupt");
    ASSERT_EQ(motions.size(), 1u);
    ASSERT_EQ(interrupts.size(), 1u);
    const auto forward_step = motions[0]["step"].get<std::int64_t>();
    const auto crossing_step = interrupts[0]["step"].get<std::int64_t>();
    const auto driven_steps = static_cast<double>(crossing_step - forward_step);
    ASSERT_GT(driven_steps, 20) << approach.name << ": the robot must drive a while first";

    // On the run's own clock, which the room's steps keep: sent when its step was taken.
    const double late_ms =
        interrupts[0]["t_ms"].get<double>() - static_cast<double>(crossing_step) * kStepMs;
    EXPECT_GE(late_ms, 0.0) << approach.name << ": sent before its step was due";
    EXPECT_LE(late_ms, kStepMs + kLoadMs) << approach.name;

    // At the controller: the FORWARD took effect during step forward_step + 1 at the earliest.
    const double took_ms = ms_between(sent, arrived);
    EXPECT_GE(took_ms, (driven_steps - 1.0) * kStepMs) << approach.name;
    EXPECT_LE(took_ms, (driven_steps + 1.0) * kStepMs + kLoadMs)
        << approach.name << ": " << driven_steps << " steps of driving";
}

// 10, 15 and 21 cells: the interrupt after about 70, 240 and 440 steps of driving.
INSTANTIATE_TEST_SUITE_P(Table, InterruptTiming,
                         ::testing::Values(Approach{"near", 10}, Approach{"past_one_look", 15},
                                           Approach{"past_two_looks", 21}),
                         [](const auto& row) { return std::string(row.param.name); });

// Nothing wakes the loop while the robot stands with no controller; a restart handled then must
// still end the room at the time it came, not when the world was last stepped.
TEST(RestartTiming, EndsTheRoomWhenItIsHandled) {
    const test::TempFolder folder("lumo_sim_restart");
    const auto file = folder / "trace.jsonl";
    const auto before = Clock::now();
    std::optional<Summary> summary;
    Clock::time_point after;
    {
        TraceWriter trace(file);
        RunningSimulation running(test::box_map(24, 20, {10, 10}), quiet(), &trace);
        std::this_thread::sleep_for(400ms);
        running.sim().request_restart();
        ASSERT_TRUE(running.sim().board().wait_until(
            [](const LiveState& s) { return s.epoch == 2; }, kDeadline));
        after = Clock::now();
        summary = running.stop();
    }
    const auto rooms = trace_records(file, "room");
    ASSERT_EQ(rooms.size(), 1u);
    ASSERT_EQ(summary->earlier_rooms.size(), 1u);
    const double handled_ms = rooms[0]["t_ms"].get<double>();
    ASSERT_GT(handled_ms, 100.0) << "the run had begun well before the restart";

    const double room_ms = summary->earlier_rooms[0].seconds * 1000.0;
    EXPECT_GT(room_ms, handled_ms - kStepMs);
    EXPECT_LE(room_ms, handled_ms + 0.01);  // the trace keeps its times to the microsecond
    EXPECT_EQ(rooms[0]["room"]["ended_step"].get<std::int64_t>(),
              static_cast<std::int64_t>(std::llround(room_ms / kStepMs)));
    EXPECT_LE(room_ms, ms_between(before, after));
}

}  // namespace
}  // namespace lumo_sim
