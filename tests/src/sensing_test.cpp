/*
 * Checks the obstacle and dust predicates against readings served by a fake peer, and a timer both
 * as a blocking wait and as a source of SIGALRM. For each reading the predicate tests wait until
 * the link's snapshot equals it before they ask, so an earlier reading cannot decide the answer.
 * The timer tests share the process-wide real-time alarm and collect its signal by waiting for it,
 * which needs SIGALRM blocked in every thread.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "alarm.h"
#include "fake_simulator.h"
#include "hostlink.h"
#include "lumo_controller.h"
#include "mocks.h"
#include "wait.h"

namespace {

using lumo::test::Clock;
using lumo::test::FakeSimulator;
using namespace std::chrono_literals;

const std::string kSensorRequest = R"({"type": "GET_SENSORS"})";

// --- ObstacleSensorInterface ----------------------------------------------------------------

struct PredicateCase {
    const char* name;
    SensorData reading;
    bool (ObstacleSensorInterface::*predicate)();
    bool expected;
};

class SensorPredicates : public testing::Test {
  protected:
    // A fatal failure here makes the framework skip the test body, so no predicate is judged
    // without a link.
    void SetUp() override {
        ASSERT_TRUE(Simulator::init());
        ASSERT_TRUE(peer.waitForConnection());
    }
    void TearDown() override { Simulator::stop(); }

    /// Puts `reading` into the link's snapshot and keeps the peer answering with it.
    [[nodiscard]] bool show(const SensorData& r) {
        // The new values reach the link some time after the peer has them, so the snapshot is
        // polled until all its values match. The result is false if that does not happen in time.
        peer.setSensors(r.front, r.left, r.right, r.dust);
        return lumo::test::eventually([&] { return Simulator::getSensorData() == r; });
    }

    // Uses fatal assertions, which leave only this function. Callers therefore wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well. `round` only labels the messages.
    void checkAll(ObstacleSensorInterface& sensors, const char* round) {
        using OSI = ObstacleSensorInterface;
        // Readings are front, left, right, dust. The rows sit on both sides of each limit: front
        // is blocked at 20 and clear at 21, a side is blocked at 60 and clear at 61, dust starts
        // at 1. A distance of 30 is clear in front but blocked on the left, so swapped limits
        // would show. Zero and negative distances count as blocked, negative dust as none.
        const std::vector<PredicateCase> cases = {
            {"front 20", {20, 127, 127, 0}, &OSI::isFrontBlocked, true},
            {"front 21", {21, 127, 127, 0}, &OSI::isFrontBlocked, false},
            {"front 30", {30, 30, 30, 0}, &OSI::isFrontBlocked, false},
            {"front 0", {0, 127, 127, 0}, &OSI::isFrontBlocked, true},
            {"front -5", {-5, 127, 127, 0}, &OSI::isFrontBlocked, true},
            {"left 60", {127, 60, 127, 0}, &OSI::isLeftBlocked, true},
            {"left 61", {127, 61, 127, 0}, &OSI::isLeftBlocked, false},
            {"left 30", {127, 30, 127, 0}, &OSI::isLeftBlocked, true},
            {"left -1", {127, -1, 127, 0}, &OSI::isLeftBlocked, true},
            {"right 60", {127, 127, 60, 0}, &OSI::isRightBlocked, true},
            {"right 61", {127, 127, 61, 0}, &OSI::isRightBlocked, false},
            {"right 0", {127, 127, 0, 0}, &OSI::isRightBlocked, true},
            {"dust 0", {127, 127, 127, 0}, &OSI::isDustExistence, false},
            {"dust -1", {127, 127, 127, -1}, &OSI::isDustExistence, false},
            {"dust 1", {127, 127, 127, 1}, &OSI::isDustExistence, true},
            {"dust 9", {0, 0, 0, 9}, &OSI::isDustExistence, true},
        };
        for (const auto& c : cases) {
            ASSERT_TRUE(show(c.reading)) << round << ": " << c.name;
            // Done after the snapshot has settled and right before the question, so requests of
            // earlier cases do not enter the count.
            peer.clearLines();
            EXPECT_EQ((sensors.*c.predicate)(), c.expected) << round << ": " << c.name;
            // Exactly one request per question: it went out before the 50 ms wait.
            ASSERT_TRUE(peer.waitForLine(kSensorRequest)) << c.name;
            EXPECT_EQ(peer.count(kSensorRequest), 1u) << round << ": " << c.name;
        }
    }

    FakeSimulator peer;
};

TEST_F(SensorPredicates, JudgeTheLimitsInclusivelyWithOneQueryEach) {
    ObstacleSensorInterface sensors;
    ASSERT_NO_FATAL_FAILURE(checkAll(sensors, "new"));
}

TEST_F(SensorPredicates, AnswerTheSameWhateverControllerIsSet) {
    ObstacleSensorInterface sensors;
    sensors.setController(nullptr);
    ASSERT_NO_FATAL_FAILURE(checkAll(sensors, "null controller"));

    testing::NiceMock<lumo::test::MockDriveManager> drive;
    testing::NiceMock<lumo::test::MockCleanerManager> cleaner;
    // Declared last, so it is destroyed before the mocks and the sensors it was given.
    Controller controller(&drive, &cleaner, &sensors);  // hands itself to `sensors`
    ASSERT_NO_FATAL_FAILURE(checkAll(sensors, "controller set"));
}

TEST(SensorPredicatesBeforeAnyReport, ReadAllClearAndNoDust) {
    // In this style the child runs the test binary anew up to the statement, so readings left in
    // the link by earlier tests are not there. Exit code 0 needs all four predicates to be false,
    // and then none is skipped by the short-circuit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh link in a fresh process
    EXPECT_EXIT(
        {
            ObstacleSensorInterface sensors;
            const bool anything = sensors.isFrontBlocked() || sensors.isLeftBlocked() ||
                                  sensors.isRightBlocked() || sensors.isDustExistence();
            std::exit(anything ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// --- Timer ----------------------------------------------------------------------------------

class TimerTest : public testing::Test {
  protected:
    // The alarm and a pending signal belong to the process, so one left by another test would be
    // taken here as this test's own.
    void SetUp() override { lumo::test::clearAlarm(); }
    void TearDown() override { lumo::test::clearAlarm(); }
};

TEST_F(TimerTest, SetTimerBlocksForItsDurationAndZeroReturnsAtOnce) {
    for (const unsigned long ms : {100ul, 250ul}) {
        Timer timer(ms);
        const auto start = Clock::now();
        timer.setTimer();
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms)) << ms;
    }
    Timer zero(0);
    const auto start = Clock::now();
    zero.setTimer();
    EXPECT_LT(Clock::now() - start, 50ms);
}

// Both durations must give the same text and delay. With 3000 ms, an alarm that followed the
// duration would break the 2500 ms upper bound.
TEST_F(TimerTest, AlarmRaisesOneSigalrmOneSecondAfterArmingWhateverTheDuration) {
    for (const unsigned long ms : {1000ul, 3000ul}) {
        Timer timer(ms);
        testing::internal::CaptureStdout();
        const auto armed = Clock::now();
        timer.setAlarmTimer();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[System] Starting 1000ms timer\n");
        ASSERT_TRUE(lumo::test::takeAlarm(3000ms)) << ms;
        const auto after = Clock::now() - armed;
        EXPECT_GE(after, 990ms) << ms;
        EXPECT_LT(after, 2500ms) << ms;
        EXPECT_FALSE(lumo::test::takeAlarm(300ms)) << "a second SIGALRM for " << ms;
    }
}

TEST_F(TimerTest, ArmingAgainRestartsTheCountdownAndStillRaisesOneSignal) {
    Timer timer(1000);
    timer.setAlarmTimer();
    std::this_thread::sleep_for(500ms);
    const auto rearmed = Clock::now();
    timer.setAlarmTimer();
    ASSERT_TRUE(lumo::test::takeAlarm(3000ms));
    // If the first countdown had gone on, the signal would come about 500 ms after the second
    // arming and fail this bound.
    EXPECT_GE(Clock::now() - rearmed, 990ms);
    // Waits longer than the one-second countdown, so a second or repeating alarm would be seen.
    EXPECT_FALSE(lumo::test::takeAlarm(1200ms));
}

TEST_F(TimerTest, AnyInstanceDisarmsAndDestroyingOneDisarmsNothing) {
    {
        Timer armer(3000);
        armer.setAlarmTimer();
    }
    // About 1000 ms should be left right after arming, so the bound leaves room for a slow
    // machine.
    EXPECT_GT(lumo::test::alarmRemaining(), 500ms) << "destroying the Timer disarmed the alarm";

    testing::internal::CaptureStdout();
    // Neither temporary is the instance that armed the alarm, which shows that disarming works on
    // the shared alarm.
    Timer(0).removeTimer();
    Timer(0).removeTimer();  // nothing armed: quiet
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(lumo::test::alarmRemaining(), 0us);
    EXPECT_FALSE(lumo::test::takeAlarm(1300ms));
}

}  // namespace
