// The run's figures from its events alone: each sequence of events, as the live run records them
// and its replay reads them back, gives the figures the summary shows.
#include "live/run_ledger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/maps.h"
#include "world/world.h"

namespace lumo_sim {
namespace {

using ::testing::ElementsAreArray;

// The time is in milliseconds from the start of the run, also for events in a later room.
// Fractions are allowed, since reaction times are checked to half a millisecond.
struct Timed {
    double t_ms;
    RunEvent event;
};

// The defaults describe a run in which nothing happened, so a case names only the figures its
// events should change, and a figure changed by mistake still fails. Designated initializers must
// follow the order of these fields.
struct Expected {
    WireCounts wire{};
    bool started = false;
    std::vector<double> reaction_samples_ms{};
    std::size_t unanswered = 0;
    std::optional<double> self_power_off_s{};
    std::optional<std::string> controller_exit{};
    std::optional<double> controller_ended_s{};
    std::size_t earlier_rooms = 0;
    RunEnding end = RunEnding::NeverStarted;
};

struct Case {
    const char* name;
    std::vector<Timed> events;
    Expected expected;
};

// Rounds to the nearest tick of the ledger's clock. A plain cast would cut off the fraction and
// could lose a tick when a double lies just below the intended value.
RunLedger::Time at(double t_ms) {
    return std::chrono::round<RunLedger::Time>(std::chrono::duration<double, std::milli>(t_ms));
}

// An empty optional means that the command leaves the motion or the suction alone. That matters
// for starting a room: after a power-on, Forward or suction On starts it, while Stop with suction
// Off does not.
LineReceived command(std::optional<Motion> motion, std::optional<Suction> suction = {}) {
    return {"a command", ControlCommand{motion, suction}};
}

// The time in the view is the one that ends up in the summary, not the time of the event. An event
// at 2600 ms with a view of 2.5 s gives 2.5, and so does one at 6000 ms in a room that began at
// 3000 ms.
SelfPowerOff off_at(double t_s) {
    SelfPowerOff off;
    off.view.t_s = t_s;
    off.view.after = "after stopping";
    return off;
}

// Applying this event closes the current room and opens the next. It carries the map as text, from
// which a test can parse a world that matches the event.
RoomStart another_room() {
    return {100, "small", test::box_text(20, 12, {5, 5}), {}};
}

// Whether a closed connection was dropped depends on what follows it. Closed at 8 ms and open
// again at 9 ms, it was dropped; closed at 400 ms with the controller's exit reported at 450 ms,
// it was not. The ledger therefore can't settle the question when the connection closes.
class Ledger : public ::testing::TestWithParam<Case> {};

TEST_P(Ledger, GivesTheFiguresOfItsEvents) {
    // This world is never stepped, and the same one is passed even after a RoomStart, so the
    // figures compared below can come only from the events.
    World world(test::box_map(20, 12, {5, 5}), WorldConfig{});
    RunLedger ledger("box", false);
    ledger.observe(world);
    for (const Timed& e : GetParam().events) ledger.apply(at(e.t_ms), e.event, world);
    const Summary s = ledger.summary(world, RunInfo{});
    const Expected& want = GetParam().expected;

    EXPECT_EQ(to_json(s.wire), to_json(want.wire));
    EXPECT_EQ(s.started, want.started);
    EXPECT_THAT(s.reaction_samples_ms, ElementsAreArray(want.reaction_samples_ms));
    EXPECT_EQ(s.reactions.unanswered, want.unanswered);
    EXPECT_EQ(s.self_power_off_s, want.self_power_off_s);
    EXPECT_EQ(s.controller_exit, want.controller_exit);
    EXPECT_EQ(s.controller_ended_s, want.controller_ended_s);
    EXPECT_EQ(s.earlier_rooms.size(), want.earlier_rooms);
    // The endings have an order of precedence. A started run that reconnected ends as
    // LostConnections, but as SelfPowerOff if it also switched itself off. A drop alone is not
    // enough: lost at 900 ms with no new connection before the time is up at 1000 ms, the run
    // still counts as RanFullTime.
    EXPECT_EQ(s.end, want.end) << to_string(s.end);
    // Epochs count rooms from 1, so a run without earlier rooms is in epoch 1.
    EXPECT_EQ(ledger.state(world).epoch, want.earlier_rooms + 1);
}

// In the STOP case the interrupts at 100 and 200 ms were delivered and the one at 150 ms was not.
// TurnLeft at 200.25 ms answers nothing; Stop at 200.5 ms answers both delivered ones, giving
// 100.5 and 0.5 ms. The interrupt at 300 ms stays unanswered, as a suction command is no stop. A
// controller's end is timed by the moment inside the event, less the start of its room: ended at
// 1500 ms in a room begun at 1000 ms gives 0.5 s, though reported at 1600 ms.
INSTANTIATE_TEST_SUITE_P(
    Events, Ledger,
    ::testing::Values(
        Case{"LinesCountedByWhatTheyWereTakenFor",
             {{1, ConnectionChange{true}},
              {2, LineSent{"a report"}},
              {3, LineReceived{"{}", SensorRequest{}}},
              {4, command(Motion::Forward)},
              {5, LineReceived{"not json", InvalidLine{"not JSON"}}},
              {6, LineReceived{{}, InvalidLine{"line longer than 64 KiB"}}},
              {7, LineSent{"a report"}},
              {8, ConnectionChange{false}},
              {9, ConnectionChange{true}}},
             {.wire = {.connections = 2,
                       .lines_in = 4,
                       .lines_out = 2,
                       .commands = 1,
                       .sensor_requests = 1,
                       .invalid_lines = 2,
                       .dropped_connections = 1}}},
        Case{"DrivingBeforeAPowerOnDoesNotStartTheRoom",
             {{1, command(Motion::Forward, Suction::On)}, {2, PowerPress{true}}},
             {.wire = {.lines_in = 1, .commands = 1, .power_on_presses = 1}}},
        Case{"StoppingAndSuctionOffAfterAPowerOnDoNotStartIt",
             {{1, PowerPress{true}}, {2, command(Motion::Stop, Suction::Off)}},
             {.wire = {.lines_in = 1, .commands = 1, .power_on_presses = 1}}},
        Case{"SuctionOnAfterAPowerOnStartsIt",
             {{1, PowerPress{true}}, {2, command(std::nullopt, Suction::On)}},
             {.wire = {.lines_in = 1, .commands = 1, .power_on_presses = 1},
              .started = true,
              .end = RunEnding::RanFullTime}},
        Case{"AStartedRunThatReconnectedLostAConnection",
             {{1, ConnectionChange{true}},
              {2, PowerPress{true}},
              {3, command(Motion::Forward)},
              {4, ConnectionChange{false}},
              {5, ConnectionChange{true}}},
             {.wire = {.connections = 2,
                       .lines_in = 1,
                       .commands = 1,
                       .power_on_presses = 1,
                       .dropped_connections = 1},
              .started = true,
              .end = RunEnding::LostConnections}},
        // A connection the controller lost counts as dropped once the run's time runs out
        // without a new one, never when lumo_sim ended it or the controller program's end
        // closed it.
        Case{"AConnectionLostWithoutANewOneBeforeTheTimeIsUpWasDropped",
             {{1, ConnectionChange{true}},
              {2, PowerPress{true}},
              {3, command(Motion::Forward)},
              {900, ConnectionChange{false}},
              {1000, TimeUp{}},
              {1001, RunEnd{200}}},
             {.wire = {.connections = 1,
                       .lines_in = 1,
                       .commands = 1,
                       .power_on_presses = 1,
                       .dropped_connections = 1},
              .started = true,
              .end = RunEnding::RanFullTime}},
        Case{"TheConnectionLumoSimEndsOnceTheTimeIsUpWasNotDropped",
             {{1, ConnectionChange{true}},
              {1000, TimeUp{}},
              {1001, ConnectionChange{false}},
              {1002, RunEnd{200}}},
             {.wire = {.connections = 1}}},
        Case{"TheConnectionLumoSimEndsWhenStoppedEarlyWasNotDropped",
             {{1, ConnectionChange{true}}, {500, ConnectionChange{false}}, {501, RunEnd{100}}},
             {.wire = {.connections = 1}}},
        Case{"AConnectionClosedByTheControllersEndWasNotDropped",
             {{1, ConnectionChange{true}},
              {400, ConnectionChange{false}},
              {450, ControllerExit{"exited with status 1", at(400)}},
              {1000, TimeUp{}}},
             {.wire = {.connections = 1},
              .controller_exit = "exited with status 1",
              .controller_ended_s = 0.4}},
        Case{"AConnectionEndedAfterTheControllersEndWasNotDropped",
             {{1, ConnectionChange{true}},
              {400, ControllerExit{"killed by signal 9", at(400)}},
              {410, ConnectionChange{false}},
              {1000, TimeUp{}}},
             {.wire = {.connections = 1},
              .controller_exit = "killed by signal 9",
              .controller_ended_s = 0.4}},
        Case{"AStartedRunWhoseControllerEndedBeforeTheTime",
             {{1, PowerPress{true}},
              {2, command(Motion::Forward)},
              {600, ControllerExit{"exited with status 1", at(500)}}},
             {.wire = {.lines_in = 1, .commands = 1, .power_on_presses = 1},
              .started = true,
              .controller_exit = "exited with status 1",
              .controller_ended_s = 0.5,
              .end = RunEnding::ControllerExited}},
        Case{"AStartedRunThatSwitchedItselfOff",
             {{1, ConnectionChange{true}},
              {2, PowerPress{true}},
              {3, command(Motion::Forward)},
              {4, ConnectionChange{false}},
              {5, ConnectionChange{true}},
              {2600, off_at(2.5)}},
             {.wire = {.connections = 2,
                       .lines_in = 1,
                       .commands = 1,
                       .power_on_presses = 1,
                       .dropped_connections = 1},
              .started = true,
              .self_power_off_s = 2.5,
              .end = RunEnding::SelfPowerOff}},
        Case{"DrivingAfterThePowerWentOffAgainDoesNotStartIt",
             {{1, PowerPress{true}}, {2, PowerPress{false}}, {3, command(Motion::Forward)}},
             {.wire = {.lines_in = 1, .commands = 1, .power_on_presses = 1}}},
        Case{"APowerOnPressedAgainIsAPressAndARepeat",
             {{1, PowerPress{true}},
              {1001, PowerPress{true, true}},
              {2001, PowerPress{true, true}},
              {3000, PowerPress{false}}},
             {.wire = {.power_on_presses = 3, .power_on_repeats = 2}}},
        Case{"AStopAnswersEveryDeliveredInterruptBeforeIt",
             {{100, InterruptRaised{20, 10, false, true}},
              {150, InterruptRaised{30, 8, true, false}},
              {200, InterruptRaised{40, 6, true, true}},
              {200.25, command(Motion::TurnLeft)},
              {200.5, command(Motion::Stop)},
              {300, InterruptRaised{60, 5, false, true}},
              {301, command(std::nullopt, Suction::Up)}},
             {.wire = {.lines_in = 3, .commands = 3, .interrupts_sent = 3},
              .reaction_samples_ms = {100.5, 0.5},
              .unanswered = 1}},
        Case{"AnInterruptLostWithItsConnectionIsNotAnsweredByTheNextStop",
             {{1, ConnectionChange{true}},
              {100, InterruptRaised{20, 10, false, true}},
              {150, ConnectionChange{false}},
              {200, ConnectionChange{true}},
              {300, InterruptRaised{40, 6, false, true}},
              {300.5, command(Motion::Stop)}},
             {.wire = {.connections = 2,
                       .lines_in = 1,
                       .commands = 1,
                       .interrupts_sent = 2,
                       .dropped_connections = 1},
              .reaction_samples_ms = {0.5},
              .unanswered = 1}},
        Case{"AControllerEndIsTimedOnItsRoomsClock",
             {{50, LineSent{"before the new room"}},
              {1000, another_room()},
              {1600, ControllerExit{"exited with status 0", at(1500)}}},
             {.controller_exit = "exited with status 0",
              .controller_ended_s = 0.5,
              .earlier_rooms = 1}},
        Case{"AControllerEndOnceTheTimeIsUpIsNotTimed",
             {{1000, TimeUp{}}, {1200, ControllerExit{"killed by signal 15", at(900)}}},
             {.controller_exit = "killed by signal 15"}},
        Case{"AControllerEndAfterTheRunIsNotTimed",
             {{1000, RunEnd{200}}, {1200, ControllerExit{"exited with status 1", at(1100)}}},
             {.controller_exit = "exited with status 1"}},
        Case{"ASelfPowerOffBelongsToItsRoom",
             {{2600, off_at(2.5)}, {3000, another_room()}, {3500, LineSent{"a report"}}},
             {.wire = {.lines_out = 1}, .earlier_rooms = 1}},
        Case{"ASelfPowerOffInTheLastRoom",
             {{3000, another_room()}, {6000, off_at(2.5)}},
             {.self_power_off_s = 2.5, .earlier_rooms = 1}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Ledger, ClosesARoomWithTheFiguresItHadAndStartsTheNextAtZero) {
    World first(test::box_map(20, 12, {5, 5}, {{1, 1, 18, 10, '4'}}), WorldConfig{});
    RunLedger ledger("box", true);
    // Observed before the first step to give both curves their point at 0 s.
    ledger.observe(first);
    ledger.apply(at(1), PowerPress{true}, first);
    ledger.apply(at(2), command(Motion::Forward, Suction::On), first);
    // The ledger only records the command; it does not pass it on to the world. The test must set
    // the same motion and suction itself, or the robot would stand still and sweep nothing.
    first.set_motion(Motion::Forward);
    first.set_suction(Suction::On);
    // The 400 steps make the 2.0 s checked below, so one step is 5 ms. The ledger has to see the
    // world after each step to catch the curve points at 1 and 2 s.
    for (int i = 0; i < 400; ++i) {
        first.step();
        ledger.observe(first);
    }
    ledger.apply(at(2600), off_at(2.5), first);
    // The old world is passed with the event that ends its room, because the closing figures are
    // taken from it. The new world must not reach the ledger before this call.
    ledger.apply(at(3000), another_room(), first);
    World next(Map::parse(another_room().map_text), WorldConfig{});
    // This single observation is the one point expected in the new room's coverage and dust
    // curves.
    ledger.observe(next);

    const Summary s = ledger.summary(next, RunInfo{});
    ASSERT_EQ(s.earlier_rooms.size(), 1u);
    const RoomSummary& closed = s.earlier_rooms[0];
    EXPECT_EQ(closed.map, "box");
    EXPECT_TRUE(closed.started);
    // This is simulated time, 400 steps long, and not the time of the events, which had reached
    // 3000 ms when the room closed.
    EXPECT_EQ(closed.seconds, 2.0);
    EXPECT_EQ(closed.figures.swept_cells, first.figures().swept_cells);
    EXPECT_EQ(closed.coverage_curve.size(), 3u) << "at 0, 1 and 2 s";
    ASSERT_EQ(closed.dust_curve.size(), 3u) << "at 0, 1 and 2 s";
    EXPECT_EQ(closed.dust_curve[0], 0.0);
    EXPECT_GT(closed.dust_curve[1], 0.0);
    EXPECT_LT(closed.dust_curve[1], closed.dust_curve[2]);
    // The last step falls exactly on 2 s, so the last point of the curve equals the room's final
    // percentage.
    EXPECT_DOUBLE_EQ(closed.dust_curve[2], first.figures().dust_percent());
    EXPECT_GT(first.figures().swept_cells, 0);
    EXPECT_EQ(closed.cleaned_cells, CleanedCells::of(first.floor()));
    // The map of cleaned cells and the counter must agree: as many cells are marked as were
    // counted as swept.
    EXPECT_EQ(
        std::count(closed.cleaned_cells.cleaned.begin(), closed.cleaned_cells.cleaned.end(), true),
        first.figures().swept_cells);
    EXPECT_EQ(closed.self_power_off_s, 2.5);
    EXPECT_EQ(closed.wire.commands, 1u);

    EXPECT_EQ(s.map, "small");
    EXPECT_FALSE(s.started);
    // The command at 2 ms was counted in the first room, so the new room's counts start again at
    // zero.
    EXPECT_EQ(s.wire.commands, 0u);
    EXPECT_EQ(s.coverage_curve.size(), 1u);
    EXPECT_EQ(s.dust_curve, std::vector<double>{0.0});
    EXPECT_EQ(std::count(s.cleaned_cells.cleaned.begin(), s.cleaned_cells.cleaned.end(), true), 0);
    EXPECT_FALSE(s.self_power_off_s);
    const LiveState live = ledger.state(next);
    // Set by the press at 1 ms, back in the first room. Neither the SelfPowerOff event nor the
    // change of room clears it.
    EXPECT_TRUE(live.power_on) << "the power is the run's, not the room's";
    EXPECT_TRUE(live.controller.run_here);
    EXPECT_EQ(live.epoch, 2u);

    // On the virtual clock every room keeps its counts and measures no reaction time.
    EXPECT_TRUE(s.reactions.measured);
    RunInfo virtual_run;
    virtual_run.virtual_clock = true;
    // The same ledger is summarised a second time with nothing applied in between, so the
    // difference comes from RunInfo alone. It also reaches the room that was closed earlier, whose
    // reactions turn to not measured while its command count stays at 1.
    const Summary v = ledger.summary(next, virtual_run);
    EXPECT_FALSE(v.reactions.measured);
    EXPECT_FALSE(v.earlier_rooms[0].reactions.measured);
    EXPECT_EQ(v.earlier_rooms[0].wire.commands, 1u);
}

}  // namespace
}  // namespace lumo_sim
