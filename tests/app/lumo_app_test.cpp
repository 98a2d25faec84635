// The real lumo_app against the fake simulator peer: console lines and wire lines, in order,
// with the timing the robot's contract fixes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app_process.h"
#include "contract.h"
#include "fake_simulator.h"
#include "wait.h"

namespace {

using lumo::test::AppProcess;
using lumo::test::Clock;
using lumo::test::FakeSimulator;
using lumo::test::ReceivedLine;
using namespace std::chrono_literals;
using namespace lumo::test;
using testing::ElementsAre;

// 1020 ms, less how late a busy machine may let the peer read the line that starts the turn.
constexpr auto kTurnAtLeast = 1000ms;

/// True when `wanted` appears in `lines` in this order, other lines between them allowed.
bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    // Each search resumes just after the previous match, so a line listed twice in `wanted` needs
    // two separate occurrences. An empty `wanted` is true for any `lines`.
    auto at = lines.begin();
    for (const auto& line : wanted) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end()) return false;
        ++at;
    }
    return true;
}

// `app` stays null until start() makes it, so a test calls start() before the other helpers that
// use it. The usual course is start(), powerOn(), setSensors() and settle(), then a time t0 taken
// just before the event under test, so that commandsSince(t0) holds the reaction alone. An ASSERT
// inside a helper returns from that helper and not from the test body, which runs on with the
// failure recorded.
class LumoApp : public testing::Test {
  protected:
    void SetUp() override { peer.setHeartbeat(50ms); }

    // Runs before the fixture's members are destroyed, so the console text can still be read. The
    // null check covers a test that failed before start() made the process.
    void TearDown() override {
        if (HasFailure() && app) {
            std::cerr << "--- lumo_app said:\n";
            for (const auto& line : app->texts()) std::cerr << line << '\n';
        }
    }

    void start() {
        app = std::make_unique<AppProcess>(LUMO_APP_PATH);
        ASSERT_TRUE(app->waitForLine(kReady));
        ASSERT_TRUE(peer.waitForConnection());
    }

    void send(const std::string& line) {
        // Adds the line feed that ends a line on the wire, so callers pass the bare text.
        ASSERT_TRUE(lumo::test::eventually([&] { return peer.send(line + "\n"); }));
    }

    void powerOn() {
        // The counts are taken before the button event, and each wait asks for one more than that.
        // On a second power-on with one "POWER ON" already printed it waits for the second, where
        // waiting for the first would return at once.
        const auto ons = app->count("[System] POWER ON");
        const auto cruising = app->count("start moveforward");
        const auto forwards = peer.count(FORWARD);
        send(event("BUTTON_ON"));
        ASSERT_TRUE(app->waitForLine("[System] POWER ON", 5s, ons + 1));
        ASSERT_TRUE(peer.waitForLine(FORWARD, 5s, forwards + 1));
        // Printed before the FORWARD went out, but the console's pipe may trail the wire.
        ASSERT_TRUE(app->waitForLine("start moveforward", 5s, cruising + 1));
    }

    /// Lets the robot read the peer's current report: two more sensor requests answered.
    void settle() { ASSERT_TRUE(peer.waitForLine(SENSORS, 5s, peer.count(SENSORS) + 2)); }

    /// Lines the robot sent since `since`, sensor requests left out.
    std::vector<ReceivedLine> commandsSince(Clock::time_point since) const {
        // Sensor requests fall between the commands at moments a test cannot predict, so leaving
        // them out lets tests compare whole sequences exactly. A line stamped exactly `since` is
        // included.
        std::vector<ReceivedLine> commands;
        for (auto& line : peer.lines()) {
            if (line.at >= since && line.text != SENSORS) commands.push_back(line);
        }
        return commands;
    }

    static std::vector<std::string> texts(const std::vector<ReceivedLine>& lines) {
        std::vector<std::string> result;
        for (const auto& line : lines) result.push_back(line.text);
        return result;
    }

    /// Waits for `line` to be the robot's `times`-th such command since `since`.
    bool waitForCommand(const std::string& line, Clock::time_point since, std::size_t times = 1) {
        // Counts from `since`, whereas peer.waitForLine() is given a count over the whole run.
        // After powerOn() the peer already holds an ON and a FORWARD, which would satisfy a plain
        // wait at once. The comparison is >=, so further copies arriving between two looks do no
        // harm.
        return peer.waitFor(
            [&](const std::vector<ReceivedLine>& lines) {
                return static_cast<std::size_t>(
                           std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
                               return l.at >= since && l.text == line;
                           })) >= times;
            },
            8s);
    }

    FakeSimulator peer;
    std::unique_ptr<AppProcess> app;  // after the peer: stopped first
};

// A plain TEST and not the fixture, because the fixture's `peer` member would give the app a
// simulator to connect to.
TEST(LumoAppStartup, StartsWithoutASimulatorQuietlyAndKeepsRunning) {
    AppProcess app(LUMO_APP_PATH);
    ASSERT_TRUE(app.waitForLine(kReady));
    ASSERT_TRUE(app.waitForLine("[Simulator] Listening for Hardware Interrupts..."));
    const auto lines = app.texts();
    // Guards the indexing and the begin() + 2 below, which need these lines to exist.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "LUMO Software System Starting...");
    EXPECT_EQ(lines[1], "Connecting to Simulator on 127.0.0.1:12345...");
    // The first two lines have a fixed place, but the last two may come in either order, so they
    // are compared without regard to it.
    EXPECT_THAT(
        std::vector<std::string>(lines.begin() + 2, lines.end()),
        testing::UnorderedElementsAre(kReady, "[Simulator] Listening for Hardware Interrupts..."));
    std::this_thread::sleep_for(1500ms);  // retrying the connection in the background
    EXPECT_TRUE(app.running());
    // The same four lines after 1.5 s show that failed connection attempts print nothing.
    EXPECT_EQ(app.texts().size(), 4u);
    EXPECT_EQ(app.errors(), "");
}

TEST_F(LumoApp, PowerOnCruisesAndDustBoostsUntilOneSecondAfterTheLastDust) {
    start();
    // Taken before the button event, so the ON and FORWARD of powering on count as commands since
    // t0. The skip of two and the wait for a second ON further down depend on this.
    const auto t0 = Clock::now();
    powerOn();
    EXPECT_TRUE(inOrder(app->texts(), {"[Simulator] Received Event: BUTTON_ON", "[System] POWER ON",
                                       "start moveforward"}));
    const auto first = peer.lines();
    std::vector<std::string> sincePowerOn;
    // Keeps the sensor requests, unlike commandsSince(), because the first line expected after
    // power-on is itself a request.
    for (const auto& line : first) {
        if (line.at >= t0) sincePowerOn.push_back(line.text);
    }
    ASSERT_GE(sincePowerOn.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(sincePowerOn.begin(), sincePowerOn.begin() + 3),
                ElementsAre(SENSORS, ON, FORWARD));
    settle();  // the dust loop polls

    peer.setSensors(127, 127, 127, 4);
    // The fourth UP proves that the boost is renewed while dust is reported, since a single boost
    // would send one.
    ASSERT_TRUE(waitForCommand(UP, t0, 4)) << "dust did not boost, or the boost was not extended";
    peer.setSensors(127, 127, 127, 0);
    ASSERT_TRUE(waitForCommand(ON, t0, 2)) << "the boost never ended";
    const auto commands = commandsSince(t0);
    // Searching from the back finds the last UP, the one from which the final second runs.
    const auto lastUp = std::find_if(commands.rbegin(), commands.rend(),
                                     [](const auto& l) { return l.text == UP; });
    // The first two commands are the ON and FORWARD of power-on, so the next ON is the one that
    // ends the boost. Four UPs and two ONs have been waited for by now, so begin() + 2 is within
    // range.
    const auto end = std::find_if(commands.begin() + 2, commands.end(),
                                  [](const auto& l) { return l.text == ON; });
    ASSERT_NE(lastUp, commands.rend());
    ASSERT_NE(end, commands.end());
    // Both times are arrivals at the peer, so the lower bound leaves 10 ms below the 1000 ms timer
    // for uneven delivery. The upper bound is wide to allow for a slow machine.
    EXPECT_GE(end->at - lastUp->at, 990ms);
    EXPECT_LT(end->at - lastUp->at, 3s);
    EXPECT_EQ(app->count("Waiting for SIGALRM"), 1u);
    // At least four timer starts are expected below but a single caught signal: a new start pushes
    // the pending alarm back instead of adding another.
    EXPECT_EQ(app->count("[Wait-Thread] SIGALRM Caught! Routing to Controller..."), 1u);
    EXPECT_GE(app->count("[System] Starting 1000ms timer"), 4u);
}

// `left` and `right` are the side readings the peer reports, `turn` the command they must lead to
// and `line` the console text that goes with it. In the cases below the side reading 127 is the
// one turned to and the side reading 30 is avoided.
struct EscapeCase {
    const char* name;
    int left;
    int right;
    std::string turn;
    std::string line;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in messages
// instead of the bytes of the struct.
void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class LumoAppEscape : public LumoApp, public testing::WithParamInterface<EscapeCase> {};

TEST_P(LumoAppEscape, TurnsAwayForTheTurnTimeAndResumesCleaning) {
    const auto& p = GetParam();
    start();
    powerOn();
    peer.setSensors(127, p.left, p.right, 0);
    // The side readings must have reached the robot before the interrupt, or it could choose its
    // turn from the old ones.
    settle();
    const auto t0 = Clock::now();
    send(INTERRUPT);
    // ON is the last command of an escape, so once it has arrived the whole sequence can be
    // compared.
    ASSERT_TRUE(waitForCommand(ON, t0));
    const auto commands = commandsSince(t0);
    EXPECT_THAT(texts(commands), ElementsAre(STOP, STOP, OFF, STOP, p.turn, STOP, FORWARD, ON));
    // A failed EXPECT does not stop the test, so the size is checked before indexing. Command 4 is
    // the turn and command 5 the STOP that ends it, which makes their distance the turn time.
    if (commands.size() == 8) {
        EXPECT_GE(commands[5].at - commands[4].at, kTurnAtLeast);
    }
    // powerOn() already accounted for the first "start moveforward", so the one printed on
    // resuming is the second.
    ASSERT_TRUE(app->waitForLine("start moveforward", 5s, 2));  // the console may trail the wire
    EXPECT_TRUE(inOrder(app->texts(), {"front sensor interrupt",
                                       "[System] Obstacle Detected! Starting Avoidance...", p.line,
                                       "start moveforward"}));
    EXPECT_EQ(app->count("[System] POWER OFF"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sides, LumoAppEscape,
    testing::Values(
        EscapeCase{"Left", 127, 30, LEFT, "[System] Left side cleared! Escaping to Left."},
        EscapeCase{"Right", 30, 127, RIGHT, "[System] Right side cleared! Escaping to Right."}),
    [](const auto& param) { return std::string(param.param.name); });

struct SecondInterruptCase {
    const char* name;
    // A reference, so the string given here must outlive the case and its copies, which GoogleTest
    // keeps until the tests run.
    const std::string& after;  // the escape's command the second interrupt follows
    std::vector<std::string> commands;
};

void PrintTo(const SecondInterruptCase& c, std::ostream* os) {
    *os << c.name;
}

class LumoAppSecondInterrupt : public LumoApp,
                               public testing::WithParamInterface<SecondInterruptCase> {};

// A second interrupt during the turn is the same obstacle; one a few milliseconds after the
// escape's FORWARD, while the robot checks its front, has stopped a robot that was driving on.
// Either way the robot is driven again, and cleans on.
TEST_P(LumoAppSecondInterrupt, LeavesTheRobotDrivingWhereverItComes) {
    const auto& p = GetParam();
    start();
    powerOn();
    peer.setSensors(127, 127, 30, 0);  // left escapes, the right side blocked: the check passes
    settle();
    const auto t0 = Clock::now();
    send(INTERRUPT);
    ASSERT_TRUE(waitForCommand(p.after, t0));
    send(INTERRUPT);
    // Each escape in these sequences has one LEFT and ends in one ON, so the number of LEFTs tells
    // which ON is the last to wait for: the first for DuringTheTurn, the second for
    // AfterTheEscapesForward.
    const auto escapes =
        static_cast<std::size_t>(std::count(p.commands.begin(), p.commands.end(), LEFT));
    EXPECT_TRUE(waitForCommand(ON, t0, escapes)) << "the robot was left standing";
    std::this_thread::sleep_for(500ms);  // an avoidance still pending would have begun by now
    EXPECT_THAT(texts(commandsSince(t0)), testing::ElementsAreArray(p.commands));
    // Two interrupts were sent in both cases, yet the one during the turn must not be announced:
    // one line is expected there and two in the other case.
    EXPECT_EQ(app->count("front sensor interrupt"), escapes);
    EXPECT_EQ(app->errors(), "");
}

// DuringTheTurn is a normal escape with one extra STOP before FORWARD. In AfterTheEscapesForward
// the extra STOP falls between FORWARD and ON, and a second full escape follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, LumoAppSecondInterrupt,
    testing::Values(SecondInterruptCase{"DuringTheTurn",
                                        LEFT,
                                        {STOP, STOP, OFF, STOP, LEFT, STOP, STOP, FORWARD, ON}},
                    SecondInterruptCase{"AfterTheEscapesForward",
                                        FORWARD,
                                        {STOP, STOP, OFF, STOP, LEFT, STOP, FORWARD, STOP, ON, STOP,
                                         OFF, STOP, LEFT, STOP, FORWARD, ON}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(LumoApp, PowerOnRightAfterErrorPowerOffDoesNotHang) {
    start();
    powerOn();
    peer.setSensors(127, 127, 127, 0);  // both sides clear after a left escape: an error
    const auto t0 = Clock::now();
    send(INTERRUPT);
    ASSERT_TRUE(app->waitForLine("[System] POWER OFF", 8s));
    send(event("BUTTON_ON"));  // while the old dust-detection thread is in its last pause
    // Checks just that these commands are among those received, in any order, because the restart
    // may already be adding its own.
    EXPECT_THAT(texts(commandsSince(t0)), testing::IsSupersetOf({STOP, OFF, LEFT, FORWARD}));
    ASSERT_TRUE(app->waitForLine("[System] POWER ON", 5s, 2));
    settle();
    send(event("BUTTON_OFF"));
    EXPECT_TRUE(app->waitForLine("[System] POWER OFF", 5s, 2)) << "the program no longer answers";
    const auto commands = texts(commandsSince(t0));
    // The sequence begins like a normal left escape, but its eighth command is STOP where a
    // successful escape sends ON: the check failed and the robot was powered off.
    EXPECT_THAT(std::vector<std::string>(commands.begin(), commands.begin() + 8),
                ElementsAre(STOP, STOP, OFF, STOP, LEFT, STOP, FORWARD, STOP));
}

TEST_F(LumoApp, RearEscapeBacksOutSearchesAndTurnsTowardsTheSideThatClears) {
    start();
    powerOn();
    // With both sides at 30 neither can be chosen, which forces the way out to the rear.
    peer.setSensors(127, 30, 30, 0);
    settle();
    const auto t0 = Clock::now();
    send(INTERRUPT);
    ASSERT_TRUE(app->waitForLine("[System] Rear blocked path - Searching for exit..."));
    // The right side is cleared only after the search has polled with both sides still blocked, so
    // the test also covers a search that does not succeed at once.
    ASSERT_TRUE(peer.waitForLine(SENSORS, 5s, peer.count(SENSORS) + 6));  // two polls of three
    peer.setSensors(127, 30, 127, 0);
    ASSERT_TRUE(waitForCommand(ON, t0));
    const auto commands = commandsSince(t0);
    EXPECT_THAT(texts(commands),
                ElementsAre(STOP, STOP, OFF, STOP, BACKWARD, RIGHT, STOP, FORWARD, ON));
    // Command 5 is the RIGHT turn and command 6 its STOP. Backing out adds BACKWARD, which moves
    // them one place on from the side escapes.
    if (commands.size() == 9) {
        EXPECT_GE(commands[6].at - commands[5].at, kTurnAtLeast);
    }
    // The console comes through its own pipe: its last line may trail the wire's.
    ASSERT_TRUE(app->waitForLine("start moveforward", 5s, 2));
    EXPECT_TRUE(inOrder(
        app->texts(), {"trun backward start", "[System] Rear blocked path - Searching for exit...",
                       "[System] Right side cleared! Escaping to Right.", "start moveforward"}));
}

TEST_F(LumoApp, AFrontThatStaysBlockedRepeatsTheEscapeUntilItClears) {
    start();
    powerOn();
    peer.setSensors(10, 127, 30, 0);
    settle();
    const auto t0 = Clock::now();
    send(INTERRUPT);
    // Waiting for the second message means that the escape has been repeated at least once before
    // the front clears.
    ASSERT_TRUE(app->waitForLine("[System] Still Blocked! Maintaining Flag...", 10s, 2));
    peer.setSensors(127, 127, 30, 0);
    ASSERT_TRUE(waitForCommand(ON, t0));
    const auto commands = texts(commandsSince(t0));
    const auto turns = static_cast<std::size_t>(std::count(commands.begin(), commands.end(), LEFT));
    // Every blocked check leads to another turn and the check that passes ends the series, so
    // there is one turn more than there are messages: 2 messages go with 3 turns.
    EXPECT_EQ(turns, app->count("[System] Still Blocked! Maintaining Flag...") + 1);
    EXPECT_EQ(commands.back(), ON);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), OFF), 1)
        << "suction stays off meanwhile";
}

TEST_F(LumoApp, PowerOffSwitchesSuctionOffThenStopsAndEndsPolling) {
    start();
    powerOn();
    settle();
    const auto t0 = Clock::now();
    send(event("BUTTON_OFF"));
    ASSERT_TRUE(app->waitForLine("[System] POWER OFF"));
    ASSERT_TRUE(waitForCommand(STOP, t0));
    // Suction goes off before the wheels stop here, while an obstacle stops the robot first.
    EXPECT_THAT(texts(commandsSince(t0)), ElementsAre(OFF, STOP));
    // Counted after the final STOP has arrived, so any request in the next 300 ms is one too many.
    const auto polls = peer.count(SENSORS);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(peer.count(SENSORS), polls) << "still polling after power-off";
}

TEST_F(LumoApp, EventsWithOtherNamesAreOnlyEchoed) {
    start();
    const auto t0 = Clock::now();
    send(event("button_on"));
    send(event("POWER"));
    // The space before the brace stays in the name together with the closing quote, as the echo
    // expected below shows, so this does not match BUTTON_ON and must not start the robot.
    send(R"({"type": "EVENT", "name": "BUTTON_ON" })");
    send(R"({"type": "EVENT"})");
    send(event("BUTTON_OFF"));  // the robot is off already
    // The last event sent is the one waited for. Its echo comes after the others, so all five can
    // then be checked together.
    ASSERT_TRUE(app->waitForLine("[Simulator] Received Event: BUTTON_OFF"));
    EXPECT_TRUE(inOrder(
        app->texts(), {"[Simulator] Received Event: button_on", "[Simulator] Received Event: POWER",
                       "[Simulator] Received Event: BUTTON_ON\" ",
                       "[Simulator] Received Event: ", "[Simulator] Received Event: BUTTON_OFF"}));
    EXPECT_EQ(app->count("[System] POWER ON"), 0u);
    EXPECT_EQ(app->count("[System] POWER OFF"), 0u);
    EXPECT_TRUE(commandsSince(t0).empty());
    powerOn();  // the real name still works
}

TEST_F(LumoApp, AnExternalSigalrmDoesNotEndTheProgram) {
    start();
    // The default action of SIGALRM ends a process, so an app still running after these shows that
    // it handles the signal even with no timer started and the robot off.
    for (int i = 0; i < 3; ++i) app->signal(SIGALRM);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(app->running());
    powerOn();
    EXPECT_EQ(app->errors(), "");
}

}  // namespace
