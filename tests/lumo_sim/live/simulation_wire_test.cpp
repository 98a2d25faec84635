// The simulator's wire side, driven by a small client over real sockets on free ports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/protocol.h"
#include "support/maps.h"
#include "support/running_simulation.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace lumo_sim {
namespace {

using namespace std::chrono_literals;
using test::has_type;
using test::RunningSimulation;
using test::TestClient;

// Limit for waits that should succeed. Checks that nothing arrives use much shorter times, since
// those always run to their end when the test passes.
constexpr auto kDeadline = 5s;
// This text and `kStop` are both sent and later compared with what the simulator recorded, so a
// line has to be kept exactly as it was received.
constexpr const char* kGetSensors = R"({"type": "GET_SENSORS"})";
constexpr const char* kForward =
    R"({"type": "SET_CONTROL", "move": true, "backward": false, "turn": 0})";
constexpr const char* kStop =
    R"({"type": "SET_CONTROL", "move": false, "backward": false, "turn": 0})";

// Facing east with 45 cm between the rim and the east wall.
Map short_room() {
    return test::box_map(24, 20, {10, 10});
}

// Only answers and events on the wire, no periodic reports, so each line can be told apart.
SimulationConfig quiet() {
    // An hour is far longer than any test here, so no periodic report comes between an answer and
    // the line a test reads next. The other settings keep their defaults.
    SimulationConfig config;
    config.report_period = std::chrono::hours(1);
    return config;
}

bool board_shows(Simulation& sim, const std::function<bool(const LiveState&)>& holds) {
    return sim.board().wait_until(holds, kDeadline);
}

TEST(WireSensors, EveryRequestGetsOneAnswerWithTheWorldsReadings) {
    RunningSimulation running(short_room(), quiet());
    TestClient client(running.port());
    // No command is sent in this test, so the robot stands still and one snapshot of the readings
    // serves for all 20 answers.
    const Readings expected = running.sim().board().latest().world.readings;
    for (int i = 0; i < 20; ++i) {
        client.send_line(kGetSensors);
        const auto answer = client.read_line(kDeadline);
        ASSERT_TRUE(answer) << "request " << i;
        EXPECT_EQ(*answer, sensors_line(expected));
    }
    EXPECT_FALSE(client.read_line(200ms)) << "one answer per request";
    EXPECT_TRUE(board_shows(running.sim(), [](const LiveState& s) {
        return s.wire.sensor_requests == 20 && s.wire.invalid_lines == 0;
    }));
}

TEST(WireSensors, ReportsArriveEveryPeriodUnasked) {
    RunningSimulation running(short_room());
    TestClient client(running.port());
    // The first report may come at any point within a period. Starting the clock after it makes
    // the ten that follow span whole periods.
    const auto first =
        client.read_until([](const auto& l) { return has_type(l, "SENSORS"); }, kDeadline);
    ASSERT_TRUE(first);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(
            client.read_until([](const auto& l) { return has_type(l, "SENSORS"); }, kDeadline))
            << "report " << i;
    }
    // Ten periods; a generous lower bound shows they are paced rather than flooded.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 8 * SimulationConfig{}.report_period);
}

TEST(WireRobustness, MalformedLinesAreCountedAndTheConnectionGoesOn) {
    RunningSimulation running(short_room(), quiet());
    TestClient client(running.port());
    // Each entry must be counted exactly once, the empty line and the overlong one included. The
    // binary entry gives its length explicitly because it begins with a zero byte, which would
    // otherwise end the string at once. The 100000 open brackets try very deep nesting, and other
    // entries are valid JSON with a wrong value, type or shape.
    const std::vector<std::string> bad = {
        "",
        "not json at all",
        std::string("\x00\x01\xff\xfe", 4),
        R"({"type": "SET_CONTROL", "move": tr)",
        R"({"type": "SET_CONTROL", "turn": 7})",
        R"({"type": "LAUNCH"})",
        R"([1, 2, 3])",
        std::string(100000, '['),
        std::string(200 * 1024, 'x'),  // longer than a line may be
    };
    for (const std::string& line : bad) client.send_line(line);
    // A good request on the same connection follows the bad lines. With periodic reports out of
    // the way, the first line read must be its answer, so a reply to any bad line would show up
    // here instead.
    client.send_line(kGetSensors);
    const auto answer = client.read_line(kDeadline);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(has_type(*answer, "SENSORS"));
    EXPECT_TRUE(board_shows(running.sim(), [&](const LiveState& s) {
        return s.wire.invalid_lines == bad.size() && s.wire.sensor_requests == 1 &&
               s.wire.connections == 1 && s.connected;
    }));
    // A refused SET_CONTROL must have no partial effect: neither the one cut short nor the one
    // with a bad turn may set the robot moving.
    EXPECT_EQ(running.sim().board().latest().world.motion, Motion::Stop);
}

TEST(WireRobustness, AControllerThatStopsReadingIsCreditedOnlyWithLinesQueuedForIt) {
    RunningSimulation running(short_room(), quiet());
    TestClient greedy(running.port());
    std::string batch;
    for (int i = 0; i < 1000; ++i) batch += std::string(kGetSensors) + "\n";
    // At most 2000 batches of 1000 requests, so the loop ends even if the connection is never
    // dropped. The check with 0ms only looks and does not wait.
    for (int i = 0; i < 2000 && greedy.try_send_raw(batch); ++i) {
        if (greedy.hung_up_unread(0ms)) break;
    }
    ASSERT_TRUE(greedy.hung_up_unread(kDeadline)) << "never dropped";

    // Every request up to the one whose answer no longer fit was taken; that answer was refused
    // and must not count as sent.
    const Summary summary = running.stop();
    EXPECT_GT(summary.wire.sensor_requests, 1000u);
    // Nothing but answers goes out in this run, so the two counts can be compared. If the answer
    // to request 5001 is the one that no longer fits, 5001 requests were taken and 5000 lines
    // sent.
    EXPECT_EQ(summary.wire.lines_out + 1, summary.wire.sensor_requests);
}

TEST(WireRobustness, AControllerThatNeverReadsIsDroppedAndTheNextOneServed) {
    RunningSimulation running(short_room(), quiet());
    {
        // The inner scope ends this client before the next one connects, so the next is not served
        // merely by replacing a link that is still open.
        TestClient greedy(running.port());
        std::string requests;
        for (int i = 0; i < 1000; ++i) requests += std::string(kGetSensors) + "\n";
        // Its answers pile up unread until the simulator gives up on it; the bound keeps a
        // broken simulator from making this loop run for ever.
        bool dropped = false;
        // A failed send is the sign that the simulator has closed the connection.
        for (int i = 0; i < 2000 && !dropped; ++i) dropped = !greedy.try_send_raw(requests);
        EXPECT_TRUE(dropped);
    }
    TestClient next(running.port());
    next.send_line(kGetSensors);
    const auto answer = next.read_line(kDeadline);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(has_type(*answer, "SENSORS"));
}

TEST(WireConnections, ANewConnectionReplacesTheOld) {
    RunningSimulation running(short_room(), quiet());
    TestClient first(running.port());
    // The first link must be seen as connected before the second is opened; otherwise there might
    // be nothing yet to replace.
    ASSERT_TRUE(board_shows(running.sim(), [](const LiveState& s) { return s.connected; }));
    TestClient second(running.port());
    EXPECT_TRUE(first.closed_by_peer(kDeadline));

    second.send_line(kGetSensors);
    const auto answer = second.read_line(kDeadline);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(has_type(*answer, "SENSORS"));
    // Closing the old link must not clear `connected`, which now speaks for the new one.
    EXPECT_TRUE(board_shows(
        running.sim(), [](const LiveState& s) { return s.connected && s.wire.connections == 2; }));
}

TEST(WireCommands, DriveTheRobotAndAnInterruptIsTimedUntilTheStop) {
    RunningSimulation running(short_room(), quiet());
    TestClient client(running.port());
    const double start_x = running.sim().board().latest().world.pose.x_cm;
    // Suction and movement are set by separate commands. `kForward` and `kStop` leave out the
    // suction fields, and the check for Suction::On further down shows that a field left out keeps
    // its value.
    client.send_line(R"({"type": "SET_CONTROL", "clean": true, "mode": "ON"})");
    client.send_line(kForward);

    const auto interrupt =
        client.read_until([](const auto& l) { return has_type(l, "INTERRUPT"); }, kDeadline);
    ASSERT_TRUE(interrupt);
    client.send_line(kStop);
    // Waits for both effects of the STOP, the timed reaction and the halted robot, so that the
    // snapshot taken next holds them together.
    ASSERT_TRUE(board_shows(running.sim(), [](const LiveState& s) {
        return s.reactions.answered == 1 && s.world.motion == Motion::Stop;
    }));
    const LiveState state = running.sim().board().latest();
    EXPECT_EQ(state.wire.interrupts_sent, 1u);
    EXPECT_EQ(state.reactions.unanswered, 0u);
    EXPECT_GT(state.reactions.max_ms, 0.0);
    EXPECT_EQ(state.world.suction, Suction::On);
    // From 45 cm off the wall to a front reading of at most 20 cm is a drive of about 25 cm, so a
    // bound of 20 leaves some room.
    EXPECT_GT(state.world.pose.x_cm, start_x + 20.0) << "drove towards the wall";
    EXPECT_LE(state.world.readings.front, 20);
    // Suction ON, forward and stop make three.
    EXPECT_EQ(state.wire.commands, 3u);
    EXPECT_FALSE(running.sim().board().floor_changes_since(0).empty()) << "the viewer's floor";
}

TEST(WireButtons, AutostartPressesPowerOnOnceAndPressesAreSent) {
    SimulationConfig config = quiet();
    config.autostart = true;
    RunningSimulation running(short_room(), config);
    {
        TestClient client(running.port());
        // Autostart presses the button without any request from the client, so this line must be
        // the first one on the wire.
        const auto first = client.read_line(kDeadline);
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, button_line(true));
        running.sim().press_button(false);
        const auto second = client.read_line(kDeadline);
        ASSERT_TRUE(second);
        EXPECT_EQ(*second, button_line(false));
    }
    TestClient again(running.port());
    // The automatic press belongs to the run, not to the connection: a controller that connects
    // later gets none, while a press made by hand still reaches it.
    EXPECT_FALSE(again.read_line(300ms)) << "POWER ON is pressed for the first controller only";
    running.sim().press_button(true);
    const auto on = again.read_line(kDeadline);
    ASSERT_TRUE(on);
    EXPECT_EQ(*on, button_line(true));
    EXPECT_TRUE(board_shows(running.sim(), [](const LiveState& s) { return s.power_on; }));
}

// A stand-in controller that answers POWER ON with suction ON and FORWARD, then after a while
// with suction OFF and STOP; `then_poll` says whether it goes on asking for its sensors.
struct SelfPowerOffRun {
    PowerWatch::State state;
    // Empty when the controller was not judged to have switched itself off.
    std::optional<double> self_power_off_s;
    double stop_sent_s;  // room time of its STOP, as the board last showed it before
};

// Plays the controller for one run and returns what the simulator concluded about it. Its checks
// are EXPECT rather than ASSERT because gtest's fatal assertions can only be used in functions
// returning void.
SelfPowerOffRun run_until_quiet(bool then_poll) {
    RunningSimulation running(short_room(), quiet());
    TestClient controller(running.port());
    running.sim().press_button(true);
    EXPECT_TRUE(controller.read_until([](const std::string& l) { return l == button_line(true); },
                                      kDeadline));
    controller.send_line(R"({"type": "SET_CONTROL", "clean": true, "mode": "ON"})");
    controller.send_line(kForward);
    // Both commands must have been taken before the room time is read, so that the time lies after
    // the start of the drive and before the STOP.
    EXPECT_TRUE(
        board_shows(running.sim(), [](const LiveState& s) { return s.wire.commands == 2; }));
    // `elapsed` counts microseconds, so 2500000 becomes 2.5 s.
    const double before_stop =
        static_cast<double>(running.sim().board().latest().world.elapsed.count()) / 1e6;
    controller.send_line(R"({"type": "SET_CONTROL", "clean": false, "mode": "OFF"})");
    controller.send_line(kStop);
    // Silent and polling runs both last 2.5 s after the STOP, so the polling alone accounts for a
    // different outcome. A polling run sends about 25 requests in that time.
    const auto quiet_until = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < quiet_until) {
        if (then_poll) controller.send_line(kGetSensors);
        std::this_thread::sleep_for(100ms);
    }
    // The live state is read before the run is stopped, then compared with the summary: the two
    // must agree on whether, and when, the controller switched itself off.
    const LiveState seen = running.sim().board().latest();
    const Summary summary = running.stop();
    EXPECT_EQ(summary.self_power_off_s.has_value(), seen.controller.self_power_off != nullptr);
    if (summary.self_power_off_s) {
        EXPECT_DOUBLE_EQ(*summary.self_power_off_s, seen.controller.self_power_off->t_s);
        // Names what the robot was doing before the STOP, not the standstill after it.
        EXPECT_EQ(seen.controller.self_power_off->after, "while driving forward");
        EXPECT_EQ(seen.controller.self_power_off->last_commands.back(), kStop);
    }
    return {seen.controller.state, summary.self_power_off_s, before_stop};
}

TEST(WireSelfPowerOff, AControllerSilentAfterSuctionOffAndStopHasSwitchedItselfOff) {
    const SelfPowerOffRun run = run_until_quiet(false);
    EXPECT_EQ(run.state, PowerWatch::State::SwitchedOff);
    ASSERT_TRUE(run.self_power_off_s);
    EXPECT_GE(*run.self_power_off_s, run.stop_sent_s) << "dated at its last line, not later";
    // The silence is only noticed some time after the last line. With the STOP sent at 0.6 s, the
    // date must lie from 0.6 up to but not including 1.6 s.
    EXPECT_LT(*run.self_power_off_s, run.stop_sent_s + 1.0);
}

TEST(WireSelfPowerOff, AControllerThatGoesOnPollingHasNot) {
    const SelfPowerOffRun run = run_until_quiet(true);
    // Suction is off and the robot stands still here too, yet the polling keeps the controller
    // counted as on.
    EXPECT_EQ(run.state, PowerWatch::State::On);
    EXPECT_FALSE(run.self_power_off_s);
}

TEST(WireButtons, APowerOnNothingAnswersIsPressedAgainAndTheControllerStarts) {
    SimulationConfig config = quiet();
    config.press_again_after = 200ms;
    RunningSimulation running(short_room(), config);
    TestClient controller(running.port());
    const auto is_on = [](const std::string& l) { return l == button_line(true); };
    running.sim().press_button(true);
    ASSERT_TRUE(controller.read_until(is_on, kDeadline));
    // The clock starts when the client reads the first press, which can be a little after it was
    // sent. The interval seen may therefore fall short of 200 ms, and the bound is 150.
    const auto first = std::chrono::steady_clock::now();
    // The press reached a controller not yet listening for it: it says nothing.
    ASSERT_TRUE(controller.read_until(is_on, kDeadline)) << "not pressed again";
    EXPECT_GE(std::chrono::steady_clock::now() - first, 150ms);
    controller.send_line(R"({"type": "SET_CONTROL", "clean": true, "mode": "ON"})");
    // The wait covers three periods of 200 ms, so a repeat that had not been cancelled would
    // arrive within it.
    EXPECT_FALSE(controller.read_until(is_on, 600ms)) << "pressed again after an answer";
    const Summary summary = running.stop();
    EXPECT_EQ(summary.wire.power_on_repeats, 1u);
    // Presses include repeats: one made by the test and one repeated make two.
    EXPECT_EQ(summary.wire.power_on_presses, 2u);
    EXPECT_TRUE(summary.started);
}

TEST(WireButtons, PressingAgainGivesUpAfterItsTries) {
    SimulationConfig config = quiet();
    config.press_again_after = 100ms;
    // The tries include the first press, so three tries mean one press and two repeats.
    config.power_on_tries = 3;
    RunningSimulation running(short_room(), config);
    TestClient controller(running.port());
    running.sim().press_button(true);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(
            controller.read_until([](const auto& l) { return l == button_line(true); }, kDeadline))
            << "press " << i + 1;
    }
    // Five periods of 100 ms without a line of any kind.
    EXPECT_FALSE(controller.read_line(500ms)) << "a fourth press";
    EXPECT_EQ(running.stop().wire.power_on_repeats, 2u);
}

struct EndCase {
    // Also becomes the last part of the test's name through the generator at the end of the table,
    // so it must be unique and made of letters, digits or underscores.
    const char* name;
    bool controller_answers;
    // Expected count of interrupts answered; `unanswered` is its counterpart. Each case raises one
    // interrupt, so the two add up to 1.
    std::size_t answered;
    std::size_t unanswered;
};

class WireDuration : public ::testing::TestWithParam<EndCase> {};

// The robot starts 10 cm from a wall: driving forward raises an interrupt at once. The run ends
// after its duration with POWER OFF, waiting briefly for the STOP that answers the interrupt.
TEST_P(WireDuration, EndsWithPowerOffAndASummary) {
    SimulationConfig config = quiet();
    config.autostart = true;
    config.duration = 1s;
    config.final_answer_wait = 2s;
    RunningSimulation running(test::box_map(24, 20, {17, 10}), config);
    TestClient client(running.port());
    // `read_line` gives an empty optional on a timeout, and that compares unequal to any line, so
    // a missing press fails here as well.
    ASSERT_EQ(client.read_line(kDeadline), button_line(true));
    client.send_line(kForward);
    ASSERT_TRUE(
        client.read_until([](const auto& l) { return has_type(l, "INTERRUPT"); }, kDeadline));
    // Must be the very next line after the interrupt, so a second interrupt or a stray report in
    // between fails the test.
    ASSERT_EQ(client.read_line(kDeadline), button_line(false));
    // The other branch still sends a line, but a sensor request is not a command: it neither
    // answers the interrupt nor adds to the command count.
    if (GetParam().controller_answers)
        client.send_line(kStop);
    else
        client.send_line(kGetSensors);

    const auto summary = running.finished_within(kDeadline);
    ASSERT_TRUE(summary) << "the run did not end by itself";
    // Allows the run to end up to 5 ms short of its 1 s duration.
    EXPECT_GE(summary->seconds, 0.995);
    EXPECT_LT(summary->seconds, 3.0);
    EXPECT_EQ(summary->figures.interrupts, 1);
    EXPECT_EQ(summary->reactions.answered, GetParam().answered);
    EXPECT_EQ(summary->reactions.unanswered, GetParam().unanswered);
    // The forward command counts in both cases and the STOP only where it was sent, giving 2 or 1.
    EXPECT_EQ(summary->wire.commands, 1u + (GetParam().controller_answers ? 1u : 0u));
}

INSTANTIATE_TEST_SUITE_P(Table, WireDuration,
                         ::testing::Values(EndCase{"answered", true, 1, 0},
                                           EndCase{"unanswered", false, 0, 1}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(WireStop, RequestStopEndsTheRunPromptly) {
    RunningSimulation running(short_room());
    TestClient client(running.port());
    // Without this wait the stop could overtake the connection, and the summary might count no
    // connection at all.
    ASSERT_TRUE(board_shows(running.sim(), [](const LiveState& s) { return s.connected; }));
    running.sim().request_stop();
    const auto summary = running.finished_within(kDeadline);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->wire.connections, 1u);
    EXPECT_TRUE(client.closed_by_peer(kDeadline)) << "the simulator closes the connection";
}

TEST(WireTrace, RecordsEveryLineBothWaysAndThePose) {
    const test::TempFolder folder("lumo_sim_trace");
    const auto file = folder / "trace.jsonl";
    {
        // Declared before the simulation, which holds a pointer to it, so it is destroyed after
        // the simulation. The end of the scope also closes the file before it is read back below.
        TraceWriter trace(file);
        RunningSimulation running(short_room(), quiet(), &trace);
        TestClient client(running.port());
        client.send_line(kGetSensors);
        // Reading the answer before sending the junk fixes the order of the log as request,
        // answer, junk, which the indices below rely on.
        ASSERT_TRUE(client.read_line(kDeadline));
        client.send_line("junk");
        ASSERT_TRUE(board_shows(running.sim(), [](const LiveState& s) {
            // At ten poses a second, 250 ms of room time covers those at about 0, 100 and 200 ms,
            // enough for the three expected below.
            return s.wire.invalid_lines == 1 && s.world.elapsed >= 250ms;
        }));
        running.stop();

        const auto log = running.sim().wire_log().since(0);
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0].text, kGetSensors);
        EXPECT_EQ(log[1].direction, Direction::Out);
        EXPECT_EQ(log[2].note, "not JSON");
    }
    std::ifstream in(file);
    std::string first;
    ASSERT_TRUE(std::getline(in, first));
    // With exceptions turned off, text that does not parse gives a discarded value that contains
    // nothing, so a damaged line fails the check instead of throwing.
    EXPECT_TRUE(nlohmann::json::parse(first, nullptr, false).contains("lumo_trace"))
        << "the header comes first: " << first;
    int in_lines = 0, out_lines = 0, poses = 0, notes = 0;
    double last_t = -1.0;
    for (std::string line; std::getline(in, line);) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(j.is_object()) << line;
        ASSERT_TRUE(j.contains("t_ms")) << line;
        // The tests on a line are independent, so one line may count under several keys. Times are
        // compared between wire lines only; starting from -1 lets the first one stand at 0.
        if (j.contains("dir")) {
            EXPECT_GE(j["t_ms"].get<double>(), last_t);
            last_t = j["t_ms"].get<double>();
            (j["dir"] == "in" ? in_lines : out_lines)++;
        }
        if (j.contains("pose")) {
            ++poses;
            EXPECT_TRUE(j["pose"].contains("x_cm") && j["pose"].contains("heading_deg"));
        }
        if (j.contains("note")) ++notes;
    }
    // The request and the junk: an invalid line is recorded as well.
    EXPECT_EQ(in_lines, 2);
    EXPECT_EQ(out_lines, 1);
    EXPECT_GE(poses, 3) << "ten a second";
    EXPECT_GE(notes, 2) << "connection and the ignored line";
}

}  // namespace
}  // namespace lumo_sim
