/*
 * Checks which side the planner picks from the sensors' answers, and which lines a drive manager
 * sends for each motion, in what order and how far apart. The planner is held to strict mock
 * expectations. The manager talks to a fake peer that collects the lines sent, while a recording
 * subclass notes which virtual operations were reached; both are compared with the console text
 * and the recorded driving state. Cases of one test share one peer and its connection, so each
 * case clears the collected lines before the part it measures.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "contract.h"
#include "fake_simulator.h"
#include "hostlink.h"
#include "lumo_controller.h"
#include "mocks.h"

namespace {

using namespace lumo::test;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::Return;

// The turn lasts 1020 ms on the robot's side; the peer timestamps lines when it reads them, so its
// own scheduling on a loaded machine is allowed for (a late first line shortens what it sees).
constexpr auto kTurnAtLeast = 1000ms;

// --- PathPlanner ----------------------------------------------------------------------------

struct PlanCase {
    bool leftBlocked;
    std::optional<bool> rightBlocked;  // empty: the right side must not be asked
    Location expected;
};

// The three rows are the planner's whole decision: a clear left wins whatever the right side is, a
// blocked left with a clear right gives RIGHT, and two blocked sides give REAR.
TEST(PathPlanner, AsksLeftFirstAndAloneWhenClearThenRightElseRear) {
    const std::vector<PlanCase> cases = {
        {false, std::nullopt, Location::LEFT},
        {true, false, Location::RIGHT},
        {true, true, Location::REAR},
    };
    for (const auto& c : cases) {
        testing::StrictMock<MockObstacleSensorInterface> sensors;  // the front is never asked
        // Expectations set while this object lives must be met in the order written, so asking the
        // right side before the left fails the test.
        testing::InSequence order;
        EXPECT_CALL(sensors, isLeftBlocked()).WillOnce(Return(c.leftBlocked));
        // With an empty optional no expectation is set, and the strict mock then turns a call of
        // isRightBlocked() into a failure. That is how the first row proves that the right side is
        // left alone.
        if (c.rightBlocked)
            EXPECT_CALL(sensors, isRightBlocked()).WillOnce(Return(*c.rightBlocked));
        PathPlanner planner(&sensors);
        EXPECT_EQ(planner.decisionPath(), c.expected);
    }
}

// --- DriveManager ---------------------------------------------------------------------------

/// A DriveManager that records which of its own operations it reaches, and does them.
class RecordingDriveManager : public DriveManager {
  public:
    using DriveManager::DriveManager;
    // Each override records its name before it calls the base, so an operation that leads to
    // another one appears first in the log.
    void rotateForward() override {
        record("rotateForward");
        DriveManager::rotateForward();
    }
    void rotateLeft() override {
        record("rotateLeft");
        DriveManager::rotateLeft();
    }
    void rotateRight() override {
        record("rotateRight");
        DriveManager::rotateRight();
    }
    void rotateBackward() override {
        record("rotateBackward");
        DriveManager::rotateBackward();
    }
    void stopMotor() override {
        record("stopMotor");
        DriveManager::stopMotor();
    }

    // Returns a copy made under the lock, because operations may be recorded on another thread
    // than the one that reads them, as in the rear escape test.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    void record(const char* name) {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(name);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Tests against a real link to a fake peer. TearDown() runs before the members are destroyed, so
// the link is stopped while the peer still exists.
class DriveManagerTest : public testing::Test {
  protected:
    void TearDown() override { Simulator::stop(); }  // closes the on-demand connection

    /// Waits for `count` lines and returns them.
    std::vector<ReceivedLine> linesOnceThere(std::size_t count) {
        // A timeout is reported without ending the test, since a fatal assertion cannot be used in
        // a function that returns a value. The caller then gets the lines that did arrive and must
        // check the size before indexing. Surplus lines already received are returned too, so they
        // show up in the comparison.
        EXPECT_TRUE(peer.waitFor([&](const auto& lines) { return lines.size() >= count; }));
        return peer.lines();
    }

    static std::vector<std::string> texts(const std::vector<ReceivedLine>& lines) {
        std::vector<std::string> result;
        for (const auto& line : lines) result.push_back(line.text);
        return result;
    }

    FakeSimulator peer;
    testing::NiceMock<MockObstacleSensorInterface> sensors;
    PathPlanner planner{&sensors};
};

struct MotionCase {
    const char* name;
    void (DriveManager::*operation)();
    std::string console;
    std::string line;
    Driving after;
};

TEST_F(DriveManagerTest, EachSimpleMotionSendsItsLineAndRecordsIt) {
    const std::vector<MotionCase> cases = {
        {"rotateForward", &DriveManager::rotateForward, "start moveforward\n", FORWARD,
         Driving::MOVEFORWARD},
        {"rotateLeft", &DriveManager::rotateLeft, "", LEFT, Driving::TURNLEFT},
        {"rotateRight", &DriveManager::rotateRight, "", RIGHT, Driving::TURNRIGHT},
        {"rotateBackward", &DriveManager::rotateBackward, "", BACKWARD, Driving::MOVEBACKWARD},
        {"stopMotor", &DriveManager::stopMotor, "", STOP, Driving::STOP},
    };
    DriveManager fresh(&planner);
    EXPECT_EQ(fresh.getCurrentState(), Driving::STOP);
    // This has to come before the loop: the connection is opened on demand, so the first motion
    // sent would raise the count.
    EXPECT_EQ(peer.connectionsAccepted(), 0u) << "a new manager sent something";

    for (const auto& c : cases) {
        DriveManager drive(&planner);
        // The connection outlives the manager of each case. Without clearing, the FORWARD line of
        // the first case would satisfy the wait of the second at once.
        peer.clearLines();
        testing::internal::CaptureStdout();
        (drive.*c.operation)();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console) << c.name;
        EXPECT_THAT(texts(linesOnceThere(1)), ElementsAre(c.line)) << c.name;
        EXPECT_EQ(drive.getCurrentState(), c.after) << c.name;
    }
}

// One way out of an obstacle. `lines` is what the peer must receive and `calls` is which
// operations must have led there, so the right case pairs RIGHT with rotateRight between two
// stops.
struct EscapeCase {
    const char* name;
    bool leftBlocked;
    bool rightBlocked;
    Location expected;
    std::string console;
    std::vector<std::string> lines;
    std::vector<std::string> calls;
    Driving after;
};

TEST_F(DriveManagerTest, AvoidObstacleTurnsTowardsTheClearSideOrBacksOut) {
    const std::vector<EscapeCase> cases = {
        {"left",
         false,
         false,
         Location::LEFT,
         "[System] Left side cleared! Escaping to Left.\nstart moveforward\n",
         {STOP, LEFT, STOP, FORWARD},
         {"stopMotor", "rotateLeft", "stopMotor", "rotateForward"},
         Driving::MOVEFORWARD},
        {"right",
         true,
         false,
         Location::RIGHT,
         "[System] Right side cleared! Escaping to Right.\nstart moveforward\n",
         {STOP, RIGHT, STOP, FORWARD},
         {"stopMotor", "rotateRight", "stopMotor", "rotateForward"},
         Driving::MOVEFORWARD},
        {"rear",
         true,
         true,
         Location::REAR,
         "trun backward start\n",
         {STOP, BACKWARD},
         {"stopMotor", "rotateBackward"},
         Driving::MOVEBACKWARD},
    };
    for (const auto& c : cases) {
        // The newest ON_CALL takes precedence, so each round replaces the answers of the round
        // before on the same mock.
        ON_CALL(sensors, isLeftBlocked()).WillByDefault(Return(c.leftBlocked));
        ON_CALL(sensors, isRightBlocked()).WillByDefault(Return(c.rightBlocked));
        RecordingDriveManager drive(&planner);
        peer.clearLines();
        testing::internal::CaptureStdout();
        const auto start = Clock::now();
        EXPECT_EQ(drive.avoidObstacle(), c.expected) << c.name;
        const auto took = Clock::now() - start;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console) << c.name;

        const auto lines = linesOnceThere(c.lines.size());
        EXPECT_EQ(texts(lines), c.lines) << c.name;
        EXPECT_EQ(drive.calls(), c.calls) << c.name;
        EXPECT_EQ(drive.getCurrentState(), c.after) << c.name;
        // A rear escape sends only two lines and has no later line to measure against, so the time
        // the call itself took is checked instead.
        if (c.expected == Location::REAR) {
            EXPECT_LT(took, 1000ms) << "a rear escape does not wait for a turn";
        } else if (lines.size() == 4) {
            EXPECT_GE(lines[2].at - lines[1].at, kTurnAtLeast) << c.name;
        }
    }
}

struct TurnCase {
    const char* name;
    void (DriveManager::*operation)();
    std::string turn;
};

// Covers the turns made while backing out. The recorded state stays MOVEBACKWARD during the turn
// and changes only with the stop and forward motion that follow.
TEST_F(DriveManagerTest, TurnsAfterARearEscapeKeepTheRecordedMotionUntilTheyStop) {
    const std::vector<TurnCase> cases = {
        {"rotateLeftb", &DriveManager::rotateLeftb, LEFT},
        {"rotateRightb", &DriveManager::rotateRightb, RIGHT},
    };
    for (const auto& c : cases) {
        RecordingDriveManager drive(&planner);
        drive.rotateBackward();
        // Waiting for the line before clearing keeps a late BACKWARD from being counted among the
        // three lines expected below.
        ASSERT_TRUE(peer.waitForLine(BACKWARD));
        peer.clearLines();

        testing::internal::CaptureStdout();
        // The operation blocks for the whole turn, so it runs on its own thread and leaves this
        // one free to look at the state meanwhile.
        std::thread turning([&] { (drive.*c.operation)(); });
        ASSERT_TRUE(peer.waitForLine(c.turn)) << c.name;
        // The turn's line has arrived and the stop is due about a second later, so this reads the
        // state in the middle of the turn.
        EXPECT_EQ(drive.getCurrentState(), Driving::MOVEBACKWARD) << c.name << " during the turn";
        turning.join();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "start moveforward\n") << c.name;

        const auto lines = linesOnceThere(3);
        EXPECT_EQ(texts(lines), (std::vector<std::string>{c.turn, STOP, FORWARD})) << c.name;
        if (lines.size() == 3) {
            EXPECT_GE(lines[1].at - lines[0].at, kTurnAtLeast) << c.name;
        }
        // The log still holds the rotateBackward of the preparation, as only the peer's lines were
        // cleared. No rotateLeft or rotateRight may appear: the turn's line is sent without them,
        // which fits the unchanged state seen above.
        EXPECT_EQ(drive.calls(),
                  (std::vector<std::string>{"rotateBackward", "stopMotor", "rotateForward"}))
            << c.name;
        EXPECT_EQ(drive.getCurrentState(), Driving::MOVEFORWARD) << c.name;
    }
}

}  // namespace
