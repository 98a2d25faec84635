/*
 * Runs the Controller on mocked drive, cleaner and sensors and compares the order of its calls
 * with expected journal entries. A typical test sets the sensor answers, calls make() and
 * turnOn(), notes the journal size, raises an interrupt or dust, waits for an entry and compares
 * what came after the mark. The dust loop runs on its own thread, so tests wait for entries or
 * dust polls before they look. The fixture can also raise an interrupt in the middle of a mocked
 * call, which pins down races that timing alone would rarely hit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "alarm.h"
#include "journal.h"
#include "lumo_controller.h"
#include "mocks.h"
#include "threads.h"
#include "wait.h"

namespace {

using lumo::test::Journal;
using namespace std::chrono_literals;
using testing::_;
using testing::HasSubstr;
using testing::NiceMock;
using Entries = std::vector<std::string>;

const char* modeName(CleanerMode mode) {
    return mode == CleanerMode::OFF ? "OFF" : mode == CleanerMode::ON ? "ON" : "UP";
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

/// Lets a test see the Controller's flags and raise the boost-over flag as the waiter would.
class TestableController : public Controller {
  public:
    using Controller::Controller;
    bool on() const { return onOff.load(); }
    bool obstaclePending() const { return frontObstacleTriggered.load(); }
    bool alarmFired() const { return isAlarmSigExist.load(); }
    // A std::thread stays joinable after its function has returned, so this tells that the thread
    // has not been joined, not that it still runs.
    bool dustThreadHeld() const { return dustThread.joinable(); }
    void alarmOver() { boosterOverHandler(); }
};

/// A Controller on mocked parts. Every call the Controller makes to them is written to the
/// journal ("stop", "forward", "avoid", "leftb", "rightb", "mode ON", "front?", "left?",
/// "right?"); dust polls are only counted. The cleaner mock keeps the mode it was given.
class ControllerTest : public testing::Test {
  protected:
    void SetUp() override {
        lumo::test::clearAlarm();
        ON_CALL(drive, stopMotor()).WillByDefault([this] { command("stop", Driving::STOP); });
        ON_CALL(drive, rotateForward()).WillByDefault([this] {
            command("forward", Driving::MOVEFORWARD);
        });
        // Ends in MOVEFORWARD just as rotateForward does, so getCurrentState then reports a robot
        // that is driving.
        ON_CALL(drive, rotateLeftb()).WillByDefault([this] {
            command("leftb", Driving::MOVEFORWARD);
        });
        ON_CALL(drive, rotateRightb()).WillByDefault([this] {
            command("rightb", Driving::MOVEFORWARD);
        });
        // An escape ends on its last motion: reversing when both sides were blocked.
        ON_CALL(drive, avoidObstacle()).WillByDefault([this] {
            const Location to = escape.load();
            command("avoid", to == Location::REAR ? Driving::MOVEBACKWARD : Driving::MOVEFORWARD);
            return to;
        });
        // Answers with the last recorded motion. This is how the Controller can find out that an
        // interrupt's stop came after the escape's last command.
        ON_CALL(drive, getCurrentState()).WillByDefault([this] { return motion.load(); });
        // The mode is stored before the entry is journalled, so a test that has waited for the
        // entry can read the mode at once.
        ON_CALL(cleaner, cleanerMode(_)).WillByDefault([this](CleanerMode m) {
            mode.store(m);
            note(std::string("mode ") + modeName(m));
        });
        ON_CALL(cleaner, isBoosterOn()).WillByDefault([this] {
            return mode.load() == CleanerMode::UP;
        });
        // The entry comes first and the answer is worked out afterwards, so an interrupt injected
        // here is complete before the Controller gets its reading.
        ON_CALL(sensors, isFrontBlocked()).WillByDefault([this] {
            note("front?");
            return front();
        });
        ON_CALL(sensors, isLeftBlocked()).WillByDefault([this] {
            note("left?");
            return left();
        });
        ON_CALL(sensors, isRightBlocked()).WillByDefault([this] {
            note("right?");
            return right();
        });
        // The loop polls for dust on every pass while it cruises; journalled, these polls would
        // land at unpredictable places among the compared entries.
        ON_CALL(sensors, isDustExistence()).WillByDefault([this] {
            ++dustPolls;
            return dust.load();
        });
        testing::internal::CaptureStdout();
    }

    void TearDown() override {
        // Goes first so that the controller's threads are finished before the captured output is
        // read and the alarm is cleared.
        controller.reset();
        if (!outputTaken) {
            // Failures printed while the output was captured would be lost otherwise.
            const std::string out = testing::internal::GetCapturedStdout();
            if (HasFailure()) std::cerr << out;
        }
        lumo::test::clearAlarm();
    }

    // Builds the controller switched off. The fixture keeps ownership, so the returned reference
    // is invalid after controller.reset().
    TestableController& make() {
        controller = std::make_unique<TestableController>(&drive, &cleaner, &sensors);
        return *controller;
    }

    /// Everything printed since the test began; call once.
    std::string output() {
        outputTaken = true;
        return testing::internal::GetCapturedStdout();
    }

    /// Journals `entry`; the first time it is `interruptAt`, an obstacle interrupt then comes in
    /// from another thread, as the link would bring it, before the call returns.
    void note(const std::string& entry) {
        journal.add(entry);
        // The exchange is reached only when the entry matches, so other entries do not use up the
        // single interrupt. The "stop" that the interrupt itself journals comes back through here
        // and returns early.
        if (entry != interruptAt.load() || interrupted.exchange(true)) return;
        // Joining keeps the mocked call open until the handler is done. The Controller must
        // therefore not hold a lock across such a call if interruptHandler needs it, or both
        // threads wait forever.
        std::thread([this] { controller->interruptHandler(); }).join();
    }

    /// A drive call: journalled (an interrupt may come in during it), then its motion recorded.
    void command(const std::string& entry, Driving after) {
        note(entry);
        // Recorded after the note, so the STOP of an interrupt that came in meanwhile is
        // overwritten. During "avoid" the motion goes to STOP and then to MOVEFORWARD, as if the
        // escape had driven on.
        motion.store(after);
    }

    // Counts from now: with 7 polls so far and more = 3 the target is 10. The first new poll may
    // belong to a pass already under way, so asking for 2 makes sure that a later pass has begun.
    bool waitForDustPolls(int more) {
        const int target = dustPolls.load() + more;
        return lumo::test::eventually([&] { return dustPolls.load() >= target; });
    }

    // Sensor answers; set them before the controller runs, or make them read atomics.
    std::function<bool()> front = [] { return false; };
    std::function<bool()> left = [] { return false; };
    // Blocked by default. After the default LEFT escape the right side is checked, and a clear
    // reading there would power the robot off instead of resuming.
    std::function<bool()> right = [] { return true; };
    std::atomic<bool> dust{false};
    std::atomic<Location> escape{Location::LEFT};
    std::atomic<CleanerMode> mode{CleanerMode::OFF};
    std::atomic<Driving> motion{Driving::STOP};
    std::atomic<int> dustPolls{0};
    std::atomic<const char*> interruptAt{""};  // a journal entry; "" for none
    std::atomic<bool> interrupted{false};
    bool outputTaken = false;

    Journal journal;
    NiceMock<lumo::test::MockDriveManager> drive;
    NiceMock<lumo::test::MockCleanerManager> cleaner;
    NiceMock<lumo::test::MockObstacleSensorInterface> sensors;
    std::unique_ptr<TestableController> controller;  // last: destroyed before the mocks
};

// A power-on looks at the front, starts suction and then drives. Its "mode ON" is the first in the
// journal, so later waits count from 2.
const Entries kPowerOn = {"front?", "mode ON", "forward"};
const std::string kAvoidLines =
    "front sensor interrupt\n[System] Obstacle Detected! Starting Avoidance...\n";

// --- Power ----------------------------------------------------------------------------------

TEST_F(ControllerTest, PowerOnStartsCleaningAndPowerOffStopsAfterTheDustLoopEnds) {
    auto& c = make();
    c.turnOn();
    EXPECT_EQ(journal.entries(), kPowerOn);
    EXPECT_TRUE(c.on());
    ASSERT_TRUE(waitForDustPolls(3)) << "the dust-detection loop does not run";

    const auto mark = journal.size();
    c.turnOff();
    EXPECT_FALSE(c.dustThreadHeld()) << "power-off did not join the dust-detection thread";
    // Nothing may come between or after these two: the loop has already been joined, so it cannot
    // add a command once the robot is told to stop.
    EXPECT_EQ(journal.since(mark), (Entries{"mode OFF", "stop"}));
    EXPECT_FALSE(c.on());
    EXPECT_EQ(output(), "[System] POWER ON\n[System] POWER OFF\n");
}

TEST_F(ControllerTest, PowerOnWhileOnAndPowerOffWhileOffDoNothing) {
    auto& c = make();
    c.turnOff();
    EXPECT_TRUE(journal.entries().empty());
    c.turnOn();
    c.turnOn();
    // Still one power-on's worth of entries; a second start would have repeated the front check
    // and both commands.
    EXPECT_EQ(journal.entries(), kPowerOn);
    c.turnOff();
    c.turnOff();
    EXPECT_EQ(journal.since(kPowerOn.size()), (Entries{"mode OFF", "stop"}));
    EXPECT_EQ(output(), "[System] POWER ON\n[System] POWER OFF\n");
}

// Two ways for an obstacle to be known before the dust loop makes its first pass: an interrupt
// while the power is off, or a blocked front at power-on.
struct PendingCase {
    const char* name;
    bool interruptWhileOff;
    bool frontBlockedAtPowerOn;
    Entries before;  // journal up to the avoidance
};

void PrintTo(const PendingCase& c, std::ostream* os) {
    *os << c.name;
}

class PendingObstacleAtPowerOn : public ControllerTest,
                                 public testing::WithParamInterface<PendingCase> {};

TEST_P(PendingObstacleAtPowerOn, StillStartsCleaningThenAvoidsOnTheFirstPass) {
    const auto& p = GetParam();
    std::atomic<int> frontCalls{0};
    // Reads blocked at most on the first call, the one made by power-on. The check after the
    // escape finds the front clear, so one avoidance is enough.
    front = [&] { return ++frontCalls == 1 && p.frontBlockedAtPowerOn; };
    auto& c = make();
    if (p.interruptWhileOff) {
        c.interruptHandler();
        // An interrupt while off still stops the motor and raises the flag, but does not switch
        // anything on.
        EXPECT_EQ(journal.entries(), Entries{"stop"});
        EXPECT_TRUE(c.obstaclePending());
        EXPECT_FALSE(c.on());
    }
    c.turnOn();
    ASSERT_TRUE(journal.waitFor("mode ON", 2));
    auto expected = p.before;
    expected.insert(expected.end(), {"stop", "mode OFF", "avoid", "front?", "right?", "mode ON"});
    EXPECT_EQ(journal.entries(), expected);
    // The flag may still be up when "mode ON" is journalled, so it is polled rather than read
    // once.
    EXPECT_TRUE(lumo::test::eventually([&] { return !c.obstaclePending(); }));
    EXPECT_TRUE(waitForDustPolls(1)) << "the dust loop did not go on after the avoidance";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PendingObstacleAtPowerOn,
    testing::Values(
        PendingCase{"InterruptWhileOff", true, false, {"stop", "front?", "mode ON", "forward"}},
        PendingCase{"FrontBlocked", false, true, {"front?", "mode ON", "forward"}}),
    [](const auto& param) { return std::string(param.param.name); });

// --- Avoidance ------------------------------------------------------------------------------

struct SideCheckCase {
    const char* name;
    Location escape;
    // The question expected after the escape, about the side opposite to it: LEFT asks "right?"
    // and RIGHT asks "left?".
    const char* check;
    bool blocked;
};

void PrintTo(const SideCheckCase& c, std::ostream* os) {
    *os << c.name;
}

class AvoidanceSideCheck : public ControllerTest,
                           public testing::WithParamInterface<SideCheckCase> {};

TEST_P(AvoidanceSideCheck, ResumesCleaningWhenTheOtherSideIsBlockedElsePowersOff) {
    const auto& p = GetParam();
    escape = p.escape;
    // Both sides give the same answer, so the journal alone shows which one was asked.
    left = [&] { return p.blocked; };
    right = [&] { return p.blocked; };
    auto& c = make();
    c.turnOn();
    const auto mark = journal.size();
    c.interruptHandler();

    // The first stop is sent by the interrupt handler, the second by the avoidance on the dust
    // thread.
    Entries expected = {"stop", "stop", "mode OFF", "avoid", "front?", p.check};
    if (p.blocked) {
        ASSERT_TRUE(journal.waitFor("mode ON", 2));
        expected.push_back("mode ON");
        EXPECT_EQ(journal.since(mark), expected);
        EXPECT_TRUE(lumo::test::eventually([&] { return !c.obstaclePending(); }));
        EXPECT_FALSE(c.alarmFired());
        EXPECT_TRUE(c.on());
        c.turnOff();
        EXPECT_EQ(output(), "[System] POWER ON\n" + kAvoidLines + "[System] POWER OFF\n");
    } else {
        // The third stop belongs to the power-off, after the interrupt's and the avoidance's.
        // Power-on sends none.
        ASSERT_TRUE(journal.waitFor("stop", 3));
        expected.insert(expected.end(), {"mode OFF", "stop"});
        EXPECT_EQ(journal.since(mark), expected);
        EXPECT_FALSE(c.on());
        EXPECT_FALSE(c.obstaclePending());
        // The thread ends by itself and stays held until the next power-on collects it.
        EXPECT_TRUE(c.dustThreadHeld());
        // Assigning to a std::thread that is still joinable terminates the program, so this
        // power-on has to join the finished thread before starting another.
        c.turnOn();
        EXPECT_TRUE(c.on());
        c.turnOff();
        EXPECT_EQ(output(), "[System] POWER ON\n" + kAvoidLines +
                                "[System] POWER OFF\n[System] POWER ON\n[System] POWER OFF\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AvoidanceSideCheck,
    testing::Values(SideCheckCase{"LeftRightBlocked", Location::LEFT, "right?", true},
                    SideCheckCase{"LeftRightClear", Location::LEFT, "right?", false},
                    SideCheckCase{"RightLeftBlocked", Location::RIGHT, "left?", true},
                    SideCheckCase{"RightLeftClear", Location::RIGHT, "left?", false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ControllerTest, AFrontStillBlockedAfterTheEscapeRepeatsTheAvoidanceAtOnce) {
    std::atomic<int> frontCalls{0};
    front = [&] {
        const int call = ++frontCalls;  // 1: power-on; 2 and 3: after the first two escapes
        return call == 2 || call == 3;
    };
    auto& c = make();
    c.turnOn();
    const auto mark = journal.size();
    const int pollsBefore = dustPolls.load();
    c.interruptHandler();
    ASSERT_TRUE(journal.waitFor("mode ON", 2));
    const int pollsAfter = dustPolls.load();

    const Entries once = {"stop", "mode OFF", "avoid", "front?"};
    Entries expected = {"stop"};
    // Three rounds, since the front reads blocked after the first two escapes and clear after the
    // third. With the interrupt's stop ahead and the side check behind, that makes 1 + 3 * 4 + 2 =
    // 15 entries.
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), once.begin(), once.end());
    expected.insert(expected.end(), {"right?", "mode ON"});
    EXPECT_EQ(journal.since(mark), expected);
    // At most the pass that was under way when the interrupt came polled for dust.
    EXPECT_LE(pollsAfter - pollsBefore, 1);
    c.turnOff();
    const std::string out = output();
    EXPECT_EQ(occurrences(out, "[System] Still Blocked! Maintaining Flag...\n"), 2u);
    // This line is printed once per avoidance round, not once per interrupt: one interrupt gives
    // three of them here.
    EXPECT_EQ(occurrences(out, "front sensor interrupt\n"), 3u);
}

struct LateInterruptCase {
    const char* name;
    Location escape;
    const char* at;    // the call during which a second interrupt comes in
    Entries expected;  // from the first interrupt on
    // How many avoidances the two interrupts lead to: 1 if the second is absorbed, 2 if it needs
    // its own. Each ends in a "mode ON", which comes on top of power-on's.
    int avoidances;
};

void PrintTo(const LateInterruptCase& c, std::ostream* os) {
    *os << c.name;
}

class InterruptDuringAvoidance : public ControllerTest,
                                 public testing::WithParamInterface<LateInterruptCase> {};

// An interrupt up to the escape's last motion command is part of the obstacle being avoided; one
// after it stopped a robot that was driving on, and only a fresh avoidance drives it again.
TEST_P(InterruptDuringAvoidance, IsAbsorbedUpToTheEscapesLastMotionAndAvoidedAfreshAfterIt) {
    const auto& p = GetParam();
    escape = p.escape;
    auto& c = make();
    c.turnOn();
    const auto mark = journal.size();
    // Set after power-on, because "front?" also occurs there and would use up the one interrupt
    // too early.
    interruptAt = p.at;
    c.interruptHandler();
    EXPECT_TRUE(journal.waitFor("mode ON", 1 + static_cast<std::size_t>(p.avoidances)))
        << "no avoidance followed the interrupt";
    // Further polls give an unexpected extra avoidance time to appear in the journal before it is
    // compared.
    ASSERT_TRUE(waitForDustPolls(2)) << "the dust loop did not go back to cruising";
    EXPECT_TRUE(interrupted.load());
    EXPECT_EQ(journal.since(mark), p.expected);
    EXPECT_FALSE(c.obstaclePending());
    EXPECT_TRUE(c.on());
    c.turnOff();
    EXPECT_EQ(occurrences(output(), "front sensor interrupt\n"),
              static_cast<std::size_t>(p.avoidances));
}

// Up to "avoid" the escape's motion is recorded after the injected stop and hides it, so one
// avoidance is enough. From "front?" on, the stop is the last motion when the check returns, and a
// second avoidance follows. The rear case expects one as well, although "leftb" has moved the
// robot in between.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptDuringAvoidance,
    testing::Values(
        LateInterruptCase{
            "BeforeTheEscape",
            Location::LEFT,
            "mode OFF",
            {"stop", "stop", "mode OFF", "stop", "avoid", "front?", "right?", "mode ON"},
            1},
        LateInterruptCase{
            "DuringTheEscape",
            Location::LEFT,
            "avoid",
            {"stop", "stop", "mode OFF", "avoid", "stop", "front?", "right?", "mode ON"},
            1},
        LateInterruptCase{"InTheFrontCheckAfterASideEscape",
                          Location::LEFT,
                          "front?",
                          {"stop", "stop", "mode OFF", "avoid", "front?", "stop", "right?",
                           "mode ON", "stop", "mode OFF", "avoid", "front?", "right?", "mode ON"},
                          2},
        LateInterruptCase{"InTheSideCheck",
                          Location::LEFT,
                          "right?",
                          {"stop", "stop", "mode OFF", "avoid", "front?", "right?", "stop",
                           "mode ON", "stop", "mode OFF", "avoid", "front?", "right?", "mode ON"},
                          2},
        LateInterruptCase{"InTheFrontCheckAfterARearEscape",
                          Location::REAR,
                          "front?",
                          {"stop", "stop", "mode OFF", "avoid", "front?", "stop", "front?", "left?",
                           "leftb", "mode ON", "stop", "mode OFF", "avoid", "front?", "front?",
                           "left?", "leftb", "mode ON"},
                          2}),
    [](const auto& param) { return std::string(param.param.name); });

// The escape's FORWARD is out and an interrupt's STOP follows it before the escape has returned:
// the robot stands, and only a fresh avoidance drives it again.
TEST_F(ControllerTest, AnInterruptJustAfterTheEscapesLastMotionIsAvoidedAfresh) {
    std::atomic<bool> once{false};
    ON_CALL(drive, avoidObstacle()).WillByDefault([this, &once] {
        command("avoid", Driving::MOVEFORWARD);
        // By now command() has recorded MOVEFORWARD, so the interrupt's STOP is what remains when
        // the escape returns. Raised inside command(), it would have been overwritten.
        if (!once.exchange(true)) std::thread([this] { controller->interruptHandler(); }).join();
        return Location::LEFT;
    });
    auto& c = make();
    c.turnOn();
    const auto mark = journal.size();
    c.interruptHandler();
    // One "mode ON" from power-on and one from each of the two avoidances.
    EXPECT_TRUE(journal.waitFor("mode ON", 3)) << "the robot was left standing";
    ASSERT_TRUE(waitForDustPolls(2));
    EXPECT_EQ(journal.since(mark),
              (Entries{"stop", "stop", "mode OFF", "avoid", "stop", "front?", "right?", "mode ON",
                       "stop", "mode OFF", "avoid", "front?", "right?", "mode ON"}));
    // Joins the dust thread while the local flag still exists; the avoidObstacle action holds a
    // reference to it.
    c.turnOff();
    EXPECT_EQ(occurrences(output(), "front sensor interrupt\n"), 2u);
}

struct ExitCase {
    const char* name;
    int leftBlockedPolls;   // polls on which the left side reads blocked before it clears
    int rightBlockedPolls;  // likewise for the right side
    Entries search;         // sensor questions of the search
    const char* turn;
    const char* line;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class ExitSearch : public ControllerTest, public testing::WithParamInterface<ExitCase> {};

TEST_P(ExitSearch, PollsTheSidesEvery100msAndTurnsTowardsTheFirstClearOne) {
    const auto& p = GetParam();
    escape = Location::REAR;
    std::atomic<int> leftCalls{0};
    std::atomic<int> rightCalls{0};
    // With 2 blocked polls, calls 0 and 1 read blocked and the third reads clear. A count of 99
    // stands for a side that does not clear during the test.
    left = [&] { return leftCalls++ < p.leftBlockedPolls; };
    right = [&] { return rightCalls++ < p.rightBlockedPolls; };
    auto& c = make();
    c.turnOn();
    const auto mark = journal.size();
    const auto start = std::chrono::steady_clock::now();
    c.interruptHandler();
    ASSERT_TRUE(journal.waitFor(p.turn));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(journal.waitFor("mode ON", 2));

    Entries expected = {"stop", "stop", "mode OFF", "avoid", "front?"};
    expected.insert(expected.end(), p.search.begin(), p.search.end());
    expected.insert(expected.end(), {p.turn, "mode ON"});
    EXPECT_EQ(journal.since(mark), expected);  // no motion command while it searches
    // Each poll of the search opens with "front?", so their number is the number of polls.
    // LeftClears has 3, which gives a minimum of 500 + 2 * 100 = 700 ms; a single poll gives 500
    // ms.
    const auto polls = std::count(p.search.begin(), p.search.end(), "front?");
    EXPECT_GE(took, 500ms + (polls - 1) * 100ms);
    c.turnOff();
    EXPECT_EQ(output(), "[System] POWER ON\n" + kAvoidLines +
                            "[System] Rear blocked path - Searching for exit...\n" + p.line +
                            "\n[System] POWER OFF\n");
}

// Left is asked before right, and the right side is not asked on a poll where the left is clear.
// That is why LeftClears ends on "left?" and two clear sides lead to a left turn.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitSearch,
    testing::Values(ExitCase{"LeftClears",
                             2,
                             99,
                             {"front?", "left?", "right?", "front?", "left?", "right?", "front?",
                              "left?"},
                             "leftb",
                             "[System] Left side cleared! Escaping to Left."},
                    ExitCase{"RightClears",
                             99,
                             1,
                             {"front?", "left?", "right?", "front?", "left?", "right?"},
                             "rightb",
                             "[System] Right side cleared! Escaping to Right."},
                    ExitCase{"BothClearTakesLeft",
                             0,
                             0,
                             {"front?", "left?"},
                             "leftb",
                             "[System] Left side cleared! Escaping to Left."}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ControllerTest, PowerOffDuringTheExitSearchEndsItWithSuctionOffLast) {
    escape = Location::REAR;
    // With both sides blocked for good the search has no end of its own, so only the power-off can
    // finish it.
    left = [] { return true; };
    right = [] { return true; };
    auto& c = make();
    c.turnOn();
    const auto mark = journal.size();
    c.interruptHandler();
    // A second "left?" means the search has polled at least twice and is well under way.
    ASSERT_TRUE(journal.waitFor("left?", 2));
    c.turnOff();
    const auto entries = journal.since(mark);
    // Guards the iterator arithmetic below, which is undefined on fewer than three entries.
    ASSERT_GE(entries.size(), 3u);
    // The interrupted search still switches suction on as it leaves. The power-off's own commands
    // must come after that, or the cleaner would stay on in a robot that is off.
    EXPECT_EQ(Entries(entries.end() - 3, entries.end()), (Entries{"mode ON", "mode OFF", "stop"}));
    EXPECT_EQ(journal.count("leftb") + journal.count("rightb"), 0u);
    EXPECT_FALSE(c.on());
}

// --- Boost ----------------------------------------------------------------------------------

TEST_F(ControllerTest, BoostLastsWhileDustIsSeenAndEndsAtThePassAfterTheAlarm) {
    // The mocked cleaner arms no timer, so a boost here lasts until the test sends SIGALRM itself.
    dust = true;
    auto& c = make();
    c.turnOn();
    // One boost alone gives a single "mode UP"; five show that passes which still see dust renew
    // it.
    ASSERT_TRUE(journal.waitFor("mode UP", 5))
        << "dust does not boost, or the boost is not extended";
    dust = false;
    EXPECT_EQ(journal.count("mode ON"), 1u) << "the boost ended before its alarm";
    ::kill(::getpid(), SIGALRM);
    ASSERT_TRUE(journal.waitFor("mode ON", 2));
    EXPECT_TRUE(lumo::test::eventually([&] { return !c.alarmFired(); }));
    c.turnOff();
    const std::string out = output();
    // The renewals share the first waiter, so five or more "mode UP" entries print this line once.
    EXPECT_EQ(occurrences(out, "Waiting for SIGALRM\n"), 1u);
    EXPECT_EQ(occurrences(out, "[Wait-Thread] SIGALRM Caught! Routing to Controller...\n"), 1u);
}

TEST_F(ControllerTest, DustInThePassThatEndsABoostStartsANewOneWithItsOwnWaiter) {
    dust = true;
    auto& c = make();
    c.turnOn();
    ASSERT_TRUE(journal.waitFor("mode UP"));
    ::kill(::getpid(), SIGALRM);
    ASSERT_TRUE(journal.waitFor("mode ON", 2));
    ASSERT_TRUE(lumo::test::eventually([&] { return journal.since(0).back() == "mode UP"; }));
    const auto entries = journal.entries();
    // Skips the three power-on entries, whose "mode ON" would match first, and finds the one that
    // ended the boost.
    const auto end = std::find(entries.begin() + 3, entries.end(), "mode ON");
    // Makes sure there is an entry after the boost's end before it is dereferenced.
    ASSERT_NE(end + 1, entries.end());
    EXPECT_EQ(*(end + 1), "mode UP") << "the same pass did not start a new boost";
    dust = false;
    ::kill(::getpid(), SIGALRM);  // the new boost's waiter takes it
    EXPECT_TRUE(journal.waitFor("mode ON", 3));
    c.turnOff();
    EXPECT_EQ(occurrences(output(), "Waiting for SIGALRM\n"), 2u);
}

TEST_F(ControllerTest, AvoidanceDuringABoostCancelsItAndTheNextBoostStillEnds) {
    dust = true;
    auto& c = make();
    c.turnOn();
    ASSERT_TRUE(journal.waitFor("mode UP"));
    dust = false;
    const auto mark = journal.size();
    c.interruptHandler();
    ASSERT_TRUE(journal.waitFor("mode ON", 2));
    const auto avoidance = journal.since(mark);
    // One "mode OFF" is the avoidance's own; cancelling the boost adds no second one.
    EXPECT_EQ(std::count(avoidance.begin(), avoidance.end(), "mode OFF"), 1);
    EXPECT_EQ(avoidance.back(), "mode ON");
    EXPECT_EQ(mode.load(), CleanerMode::ON);
    EXPECT_FALSE(c.alarmFired());

    dust = true;  // a new boost: the cancelled one's waiter is still waiting and takes over
    // Waits for one more than the count so far, because the first boost may have been renewed any
    // number of times.
    ASSERT_TRUE(journal.waitFor("mode UP", journal.count("mode UP") + 1));
    dust = false;
    ::kill(::getpid(), SIGALRM);
    EXPECT_TRUE(journal.waitFor("mode ON", 3));
    c.turnOff();
    const std::string out = output();
    // Both boosts announce a waiter, but the single SIGALRM is caught once.
    EXPECT_EQ(occurrences(out, "Waiting for SIGALRM\n"), 2u);
    EXPECT_EQ(occurrences(out, "[Wait-Thread] SIGALRM Caught! Routing to Controller...\n"), 1u);
}

TEST_F(ControllerTest, AFiredAlarmSurvivesAPowerCycleAndEndsTheNextBoostAtOnce) {
    auto& c = make();
    c.turnOn();
    // Raises the flag with no boost running, as when an alarm arrives after its boost was
    // cancelled.
    c.alarmOver();
    ASSERT_TRUE(waitForDustPolls(3));
    EXPECT_TRUE(c.alarmFired()) << "cleared while no boost ran";
    c.turnOff();
    c.turnOn();
    EXPECT_TRUE(c.alarmFired()) << "cleared by the power cycle";
    const auto mark = journal.size();
    dust = true;
    ASSERT_TRUE(journal.waitFor("mode UP"));
    dust = false;
    // Two power-ons account for two of these; the third ends the boost, with no signal sent.
    ASSERT_TRUE(journal.waitFor("mode ON", 3));
    EXPECT_EQ(journal.since(mark), (Entries{"mode UP", "mode ON"}));
    EXPECT_TRUE(lumo::test::eventually([&] { return !c.alarmFired(); }));
}

TEST_F(ControllerTest, BoostsCancelledByObstaclesLeaveAtMostOneWaiterBehind) {
    dust = true;
    auto& c = make();
    // Taken before power-on, so the dust thread counts towards the limit checked in the loop.
    const std::size_t before = lumo::test::threadCount();
    c.turnOn();
    constexpr int kBoosts = 100;
    for (int boost = 1; boost <= kBoosts; ++boost) {
        // Each boost starts from ON (after power-on or the last avoidance) and is cancelled by
        // an obstacle before its alarm.
        const auto ups = journal.count("mode UP");
        ASSERT_TRUE(journal.waitFor("mode UP", ups + 1)) << boost;
        c.interruptHandler();
        // Power-on gave the first "mode ON", so avoidance number n brings the count to n + 1.
        ASSERT_TRUE(journal.waitFor("mode ON", static_cast<std::size_t>(boost) + 1)) << boost;
        // The dust thread and at most two waiters.
        ASSERT_LE(lumo::test::threadCount(), before + 1 + 2) << boost;
    }
    // Dust is still seen after the last avoidance, so one more boost begins, number 101, and this
    // one is left to its alarm.
    ASSERT_TRUE(journal.waitFor("mode UP", journal.count("mode UP") + 1));
    dust = false;
    ::kill(::getpid(), SIGALRM);
    // 102 in all: one from power-on, 100 from avoidances and one from the end of the last boost.
    EXPECT_TRUE(journal.waitFor("mode ON", kBoosts + 2)) << "the last boost never ended";
    c.turnOff();
    const std::string out = output();
    EXPECT_EQ(occurrences(out, "Waiting for SIGALRM\n"), kBoosts + 1u);
    EXPECT_EQ(occurrences(out, "[Wait-Thread] SIGALRM Caught! Routing to Controller...\n"), 1u);
}

// --- Races and lifetime ---------------------------------------------------------------------

TEST_F(ControllerTest, AButtonPowerOffRacingAnErrorPowerOffHappensOnce) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    // Holds the dust thread inside the side check. The clear reading it finally returns is what
    // leads to the error power-off.
    right = [released] {
        released.wait();  // hold the error power-off back until the button's is under way
        return false;
    };
    auto& c = make();
    c.turnOn();
    c.interruptHandler();
    ASSERT_TRUE(journal.waitFor("right?"));
    std::thread button([&] { c.turnOff(); });
    // Once the power reads off, the button's thread has claimed the power-off, and the error path
    // must find it taken.
    ASSERT_TRUE(lumo::test::eventually([&] { return !c.on(); }));
    // Has to come before the join: the button's power-off waits for the dust thread, which is
    // itself waiting for this release.
    release.set_value();
    button.join();
    EXPECT_EQ(journal.count("mode OFF"), 2u);  // the avoidance's and one power-off's
    EXPECT_EQ(journal.count("stop"), 3u);      // interrupt, avoidance, one power-off
    EXPECT_EQ(occurrences(output(), "[System] POWER OFF\n"), 1u);
}

TEST_F(ControllerTest, PowerOnRightAfterErrorPowerOffDoesNotHang) {
    right = [] { return false; };
    auto& c = make();
    c.turnOn();
    c.interruptHandler();
    ASSERT_TRUE(journal.waitFor("stop", 3));  // the error power-off; its thread is still pausing
    // Runs on a thread of its own so that a hang shows up as a timeout instead of blocking the
    // whole test program.
    auto cycle = std::async(std::launch::async, [&] {
        c.turnOn();
        EXPECT_TRUE(waitForDustPolls(2)) << "no dust loop after the second power-on";
        c.turnOff();
    });
    if (cycle.wait_for(10s) != std::future_status::ready) {
        std::cerr << "power-on after an error power-off hung\n";
        // The future from std::async waits for its task when destroyed, so leaving the test
        // normally would hang as well.
        std::_Exit(1);
    }
    EXPECT_FALSE(c.on());
    EXPECT_FALSE(c.dustThreadHeld());
}

TEST_F(ControllerTest, DestructionWhileOnJoinsTheLoopAndSendsNothing) {
    auto& c = make();
    c.turnOn();
    ASSERT_TRUE(waitForDustPolls(2));
    const auto mark = journal.size();
    // Leaves the reference c dangling; from here on only fixture members are used.
    controller.reset();
    const int polls = dustPolls.load();
    // Destruction joins the loop but is not a power-off: no "mode OFF" and no "stop".
    EXPECT_TRUE(journal.since(mark).empty());
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(dustPolls.load(), polls) << "the dust loop outlived its controller";
}

// --- ButtonInterface ------------------------------------------------------------------------

class CountingController : public Controller {
  public:
    using Controller::Controller;
    void turnOn() override { ++ons; }
    void turnOff() override { ++offs; }
    std::atomic<int> ons{0};
    std::atomic<int> offs{0};
};

TEST_F(ControllerTest, ButtonPressesReachTheControllersOverridesOncePerPush) {
    // Passed on as a pointer to the base class, so the counts rise only if the button calls the
    // virtual methods.
    CountingController counting(&drive, &cleaner, &sensors);
    {
        ButtonInterface button(&counting);
        button.pushButtonOn();
        EXPECT_EQ(counting.ons.load(), 1);
        EXPECT_EQ(counting.offs.load(), 0);
        button.pushButtonOn();
        button.pushButtonOff();
        EXPECT_EQ(counting.ons.load(), 2);
        EXPECT_EQ(counting.offs.load(), 1);
    }
    EXPECT_EQ(counting.ons.load() + counting.offs.load(), 3)
        << "destroying the button did something";

    // A button without a controller must ignore its pushes rather than dereference the null
    // pointer.
    ButtonInterface unwired(nullptr);
    unwired.pushButtonOn();
    unwired.pushButtonOff();
    EXPECT_TRUE(journal.entries().empty());
}

}  // namespace
