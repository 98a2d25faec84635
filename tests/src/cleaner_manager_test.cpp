/*
 * Puts a CleanerManager through the nine pairs of current and requested mode and checks what each
 * request sends, prints and does to the process alarm. The commands go over a real link to a
 * FakeSimulator, and a trailing STOP line shows when they have arrived. Each row takes a new
 * manager, brings it to the starting mode, arms a distant alarm and then makes the request. A
 * second test runs with no peer, where mode and alarm must still change.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "alarm.h"
#include "contract.h"
#include "fake_simulator.h"
#include "hostlink.h"
#include "lumo_controller.h"

namespace {

using lumo::test::FakeSimulator;
using lumo::test::OFF;
using lumo::test::ON;
using lumo::test::UP;
using namespace std::chrono_literals;

// Closes a batch of commands on the wire. No table row expects it from the cleaner, so the lines
// ahead of it are the cleaner's own.
const std::string kMarker = lumo::test::STOP;

enum class Alarm { Untouched, Armed, Disarmed };

struct Transition {
    CleanerMode from;
    CleanerMode request;
    std::optional<std::string> sent;
    Alarm alarm;
};

const char* name(CleanerMode mode) {
    return mode == CleanerMode::OFF ? "OFF" : mode == CleanerMode::ON ? "ON" : "UP";
}

class CleanerManagerTest : public testing::Test {
  protected:
    void SetUp() override { lumo::test::clearAlarm(); }
    void TearDown() override {
        Simulator::stop();
        lumo::test::clearAlarm();
    }
};

TEST_F(CleanerManagerTest, FollowsTheTransitionTable) {
    // Requesting ON or OFF twice sends nothing, while a repeated UP is sent again and restarts the
    // timer. Going from UP to ON leaves the alarm running; going to OFF cancels it.
    const std::vector<Transition> table = {
        {CleanerMode::OFF, CleanerMode::OFF, std::nullopt, Alarm::Untouched},
        {CleanerMode::OFF, CleanerMode::ON, ON, Alarm::Untouched},
        {CleanerMode::OFF, CleanerMode::UP, UP, Alarm::Armed},
        {CleanerMode::ON, CleanerMode::OFF, OFF, Alarm::Disarmed},
        {CleanerMode::ON, CleanerMode::ON, std::nullopt, Alarm::Untouched},
        {CleanerMode::ON, CleanerMode::UP, UP, Alarm::Armed},
        {CleanerMode::UP, CleanerMode::OFF, OFF, Alarm::Disarmed},
        {CleanerMode::UP, CleanerMode::ON, ON, Alarm::Untouched},
        {CleanerMode::UP, CleanerMode::UP, UP, Alarm::Armed},
    };
    FakeSimulator peer;
    for (const auto& t : table) {
        const std::string step = std::string(name(t.from)) + " -> " + name(t.request);
        CleanerManager cleaner;
        if (t.from != CleanerMode::OFF) cleaner.cleanerMode(t.from);
        ASSERT_EQ(cleaner.getCurrentMode(), t.from) << step;
        // Everything sent so far arrives before this marker, on the same connection.
        peer.clearLines();
        Simulator::sendDriveCommand(Driving::STOP);
        ASSERT_TRUE(peer.waitForLine(kMarker)) << step;

        // A distant alarm tells the three outcomes apart: over 20 s left if untouched, at most 1 s
        // if rearmed, zero if cancelled.
        lumo::test::armAlarmFarAhead();
        // Drops the first marker as well, or the next wait would be met by it before the request's
        // line arrives.
        peer.clearLines();
        testing::internal::CaptureStdout();
        cleaner.cleanerMode(t.request);
        const std::string out = testing::internal::GetCapturedStdout();
        Simulator::sendDriveCommand(Driving::STOP);
        ASSERT_TRUE(peer.waitForLine(kMarker)) << step;

        std::vector<std::string> expected;
        if (t.sent) expected.push_back(*t.sent);
        expected.push_back(kMarker);
        EXPECT_EQ(peer.texts(), expected) << step;

        EXPECT_EQ(cleaner.getCurrentMode(), t.request) << step;
        EXPECT_EQ(cleaner.iscleanerOn(), t.request != CleanerMode::OFF) << step;
        EXPECT_EQ(cleaner.isBoosterOn(), t.request == CleanerMode::UP) << step;

        const auto remaining = lumo::test::alarmRemaining();
        switch (t.alarm) {
            case Alarm::Untouched:
                EXPECT_GT(remaining, 20s) << step;
                EXPECT_EQ(out, "") << step;
                break;
            case Alarm::Armed:
                EXPECT_GT(remaining, 0us) << step;
                EXPECT_LE(remaining, 1s) << step;
                EXPECT_EQ(out, "[System] Starting 1000ms timer\n") << step;
                break;
            case Alarm::Disarmed:
                EXPECT_EQ(remaining, 0us) << step;
                EXPECT_EQ(out, "") << step;
                break;
        }
    }
}

TEST_F(CleanerManagerTest, WithoutAConnectionModeAndAlarmStillChange) {
    CleanerManager cleaner;  // no simulator listens: every command is dropped
    EXPECT_EQ(cleaner.getCurrentMode(), CleanerMode::OFF);
    cleaner.cleanerMode(CleanerMode::UP);
    EXPECT_TRUE(cleaner.isBoosterOn());
    EXPECT_GT(lumo::test::alarmRemaining(), 0us);
    cleaner.cleanerMode(CleanerMode::OFF);
    EXPECT_EQ(cleaner.getCurrentMode(), CleanerMode::OFF);
    EXPECT_EQ(lumo::test::alarmRemaining(), 0us);
    // The wait outlasts the 1000 ms timer, so an alarm that survived the switch to OFF would show
    // up in it.
    EXPECT_FALSE(lumo::test::takeAlarm(1200ms));
}

}  // namespace
