/*
 * Destroys a running Controller while the link stays up, then checks that its threads are gone and
 * that a late interrupt and a SIGALRM have no effect on it. The mocks outlive the controller, so
 * their counters can still be read afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>

#include "alarm.h"
#include "fake_simulator.h"
#include "hostlink.h"
#include "lumo_controller.h"
#include "mocks.h"
#include "threads.h"
#include "wait.h"

namespace {

using lumo::test::FakeSimulator;
using namespace std::chrono_literals;
using testing::NiceMock;
using testing::Return;

const std::string kInterrupt = R"({"type": "INTERRUPT"})"
                               "\n";

TEST(ControllerLifetime, ADestroyedControllerIsReachedNeitherByTheLinkNorByItsAlarmWaiter) {
    lumo::test::clearAlarm();
    FakeSimulator peer;
    peer.setHeartbeat(50ms);  // keeps the link from dropping a quiet connection
    // A promise cannot be copied, so the callback holds it through a shared pointer. A second
    // set_value would throw, which is why one event line is sent.
    auto marker = std::make_shared<std::promise<void>>();
    auto markerSeen = marker->get_future();
    Simulator::registerButtonEventCallback([marker](const std::string&) { marker->set_value(); });
    ASSERT_TRUE(Simulator::init());
    ASSERT_TRUE(peer.waitForConnection());

    NiceMock<lumo::test::MockDriveManager> drive;
    NiceMock<lumo::test::MockCleanerManager> cleaner;
    NiceMock<lumo::test::MockObstacleSensorInterface> sensors;
    std::atomic<CleanerMode> mode{CleanerMode::OFF};
    ON_CALL(cleaner, cleanerMode(testing::_)).WillByDefault([&](CleanerMode m) { mode = m; });
    ON_CALL(cleaner, isBoosterOn()).WillByDefault([&] { return mode.load() == CleanerMode::UP; });
    ON_CALL(sensors, isDustExistence()).WillByDefault(Return(true));
    std::atomic<int> stops{0};
    ON_CALL(drive, stopMotor()).WillByDefault([&] { ++stops; });

    // Counted once the link is up, so the link's and the peer's threads belong to the baseline.
    const std::size_t threadsBefore = lumo::test::threadCount();
    {
        Controller controller(&drive, &cleaner, &sensors);
        controller.turnOn();  // dust everywhere: a boost and its alarm waiter
        ASSERT_TRUE(lumo::test::eventually([&] { return mode.load() == CleanerMode::UP; }));
        ASSERT_TRUE(lumo::test::eventually([&] { return peer.send(kInterrupt); }));
        // Shows that interrupts do reach a living controller; without this the unchanged count at
        // the end would prove nothing.
        ASSERT_TRUE(lumo::test::eventually([&] { return stops.load() >= 1; }));
    }
    EXPECT_TRUE(lumo::test::eventually([&] { return lumo::test::threadCount() == threadsBefore; }))
        << "the dust-detection thread or the alarm waiter outlived the controller";

    const int stopsBefore = stops.load();
    // The event follows the interrupt on the same connection, so once its callback has run, the
    // interrupt has had its turn.
    const std::string lines = kInterrupt + R"({"type": "EVENT", "name": "after"})" + "\n";
    ASSERT_TRUE(lumo::test::eventually([&] { return peer.send(lines); }));
    ASSERT_EQ(markerSeen.wait_for(3s), std::future_status::ready);
    ::kill(::getpid(), SIGALRM);  // nobody waits for it any more; it stays pending
    EXPECT_EQ(stops.load(), stopsBefore) << "an interrupt reached the destroyed controller";
    Simulator::stop();
    Simulator::registerButtonEventCallback({});
    lumo::test::clearAlarm();
}

}  // namespace
