/*
 * Drives the Simulator link over a live connection to a FakeSimulator peer in the same process,
 * and checks the bytes it writes, the reports and events it reads, and its recovery from lost
 * connections. Commands go from the test thread to the peer, which records them as lines; lines
 * from the peer are handled on the listener thread, which updates the sensor snapshot or calls a
 * registered callback. Since that happens asynchronously, tests often send a recognisable line
 * after the ones under test and wait for its effect. Callbacks belong to the process and outlast a
 * stop, so the fixture stops the listener and then clears them.
 */
#include "hostlink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "contract.h"
#include "fake_simulator.h"
#include "printers.h"
#include "wait.h"

namespace {

using lumo::test::Clock;
using lumo::test::FakeSimulator;
using lumo::test::ReceivedLine;
using lumo::test::sensorReport;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

// A std::string, so that tests can build byte sequences from it with +.
const std::string kInterrupt = lumo::test::INTERRUPT;
using lumo::test::event;

/// Records, in order, what reaches the link's two callbacks.
class CallbackLog {
  public:
    // Both callbacks capture this, so the log has to stay alive until they are replaced or
    // emptied, or the listener has stopped.
    void install() {
        Simulator::registerObstacleInterruptCallback([this] { add("INTERRUPT"); });
        Simulator::registerButtonEventCallback(
            [this](const std::string& name) { add("EVENT " + name); });
    }
    // Returns a copy made under the lock, because the listener thread may append while a test is
    // still comparing.
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Returns true once at least count entries exist, including any that arrived before the call,
    // and false on timeout. More entries than asked for also satisfy it, so tests that care about
    // an exact sequence compare entries() afterwards.
    bool waitForCount(std::size_t count, Clock::duration timeout = 3s) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return entries_.size() >= count; });
    }

  private:
    // Called on the listener thread, while the test thread reads or waits under the same mutex.
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }
    // Mutable, like the condition variable, so that the const readers can lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> entries_;
};

/// Descriptors open in this process: the link's and the peer's.
std::size_t openDescriptors() {
    std::size_t count = 0;
    // Walking the directory takes a descriptor of its own, which is counted as well. Only the
    // comparison of two results means anything, since the extra one is then on both sides.
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

/// What reached the peer from a link that dropped connections: whole lines of the contract, and
/// at most the first part of one, unterminated, as the last bytes of a connection; nothing
/// glued to a torn line. Returns how many lines were torn.
std::size_t expectWholeLinesOrATornLast(const std::vector<ReceivedLine>& lines) {
    std::size_t torn = 0;
    for (auto line = lines.begin(); line != lines.end(); ++line) {
        // Keeps failure messages readable when many commands have been glued into one very long
        // line.
        const std::string shown = line->text.substr(0, 200);
        if (!line->torn) {
            EXPECT_TRUE(lumo::test::isWireLine(line->text)) << "glued or foreign: " << shown;
            continue;
        }
        ++torn;
        EXPECT_TRUE(lumo::test::isWireLinePrefix(line->text))
            << "torn, not a line's start: " << shown;
        // The check is per connection: a torn line on connection 1 followed by lines of connection
        // 2 passes, while one more line of connection 1 after it fails.
        EXPECT_TRUE(std::none_of(
            line + 1, lines.end(),
            [&](const ReceivedLine& later) { return later.connection == line->connection; }))
            << "bytes after a torn line on connection " << line->connection;
    }
    return torn;
}

// Gives each test a peer, a log and a clean end; the tests choose for themselves whether a
// listener runs and whether the log is installed.
class Link : public testing::Test {
  protected:
    // Runs after a failed ASSERT too. The listener is stopped before the callbacks are emptied,
    // and both happen before the log and the peer are destroyed, so no callback is left pointing
    // at a dead log.
    void TearDown() override {
        Simulator::stop();
        Simulator::registerObstacleInterruptCallback({});
        Simulator::registerButtonEventCallback({});
    }

    /// Starts the listener against the peer and waits until it is connected.
    void connect() {
        // A failed ASSERT in this helper returns from the helper only; the calling test is marked
        // as failed but carries on.
        ASSERT_TRUE(Simulator::init());
        ASSERT_TRUE(peer.waitForConnection());
    }

    /// Sends `bytes` behind a report with a front reading of its own, and waits until the link
    /// has stored that reading: by then `bytes` has been received too.
    bool sendAndSeeHandled(const std::string& bytes) {
        // Replies stay off after this call, so a test that needs answers later has to turn them on
        // again.
        peer.setReplying(false);  // the peer's answers would overwrite the marker
        ++marker;
        // Report and bytes go out in one send. The report ends in a line feed, whereas bytes is
        // passed on as it is and may therefore be an unfinished line.
        if (!peer.send(R"({"front": )" + std::to_string(marker) + "}\n" + bytes)) return false;
        return lumo::test::eventually([&] { return Simulator::getSensorData().front == marker; });
    }

    FakeSimulator peer;
    CallbackLog log;
    // Raised before use, so the first report of a test carries front 1001 and later calls in that
    // test carry higher values.
    int marker = 1000;
};

// --- Outgoing lines -------------------------------------------------------------------------

struct OutgoingCase {
    const char* name;
    std::function<void()> send;
    std::string line;
    // Typed in by hand as a second check on the expected text: the STOP line has 68 characters, so
    // 69 with its line feed.
    std::size_t bytesWithLineFeed;
};

TEST_F(Link, WritesEachCommandLineByteForByteAndConnectsOnDemand) {
    const std::vector<OutgoingCase> cases = {
        {"STOP", [] { Simulator::sendDriveCommand(Driving::STOP); },
         R"({"type": "SET_CONTROL", "move": false, "backward": false, "turn": 0})", 69},
        {"MOVEFORWARD", [] { Simulator::sendDriveCommand(Driving::MOVEFORWARD); },
         R"({"type": "SET_CONTROL", "move": true, "backward": false, "turn": 0})", 68},
        {"MOVEBACKWARD", [] { Simulator::sendDriveCommand(Driving::MOVEBACKWARD); },
         R"({"type": "SET_CONTROL", "move": false, "backward": true, "turn": 0})", 68},
        {"TURNLEFT", [] { Simulator::sendDriveCommand(Driving::TURNLEFT); },
         R"({"type": "SET_CONTROL", "move": false, "backward": false, "turn": -1})", 70},
        {"TURNRIGHT", [] { Simulator::sendDriveCommand(Driving::TURNRIGHT); },
         R"({"type": "SET_CONTROL", "move": false, "backward": false, "turn": 1})", 69},
        {"OFF", [] { Simulator::sendCleanerCommand(CleanerMode::OFF); },
         R"({"type": "SET_CONTROL", "clean": false, "mode": "OFF"})", 55},
        {"ON", [] { Simulator::sendCleanerCommand(CleanerMode::ON); },
         R"({"type": "SET_CONTROL", "clean": true, "mode": "ON"})", 53},
        {"UP", [] { Simulator::sendCleanerCommand(CleanerMode::UP); },
         R"({"type": "SET_CONTROL", "clean": true, "mode": "UP"})", 53},
        {"GET_SENSORS", [] { Simulator::getSensorData(); }, R"({"type": "GET_SENSORS"})", 24},
    };
    // No listener runs: every command opens the connection itself.
    for (const auto& c : cases) {
        // Without the clear, the previous command would still be recorded and the exact
        // one-element match below would fail.
        peer.clearLines();
        c.send();
        ASSERT_TRUE(peer.waitFor([](const auto& lines) { return !lines.empty(); })) << c.name;
        EXPECT_THAT(peer.texts(), ElementsAre(c.line)) << c.name;
        EXPECT_EQ(c.line.size() + 1, c.bytesWithLineFeed) << c.name;
    }
    // One connection for the whole table: the first command opens it and the later ones reuse it.
    EXPECT_EQ(peer.connectionsAccepted(), 1u);
}

// --- Sensor reports -------------------------------------------------------------------------

struct ReportCase {
    std::string line;
    SensorData expected;
};

// Each case is preceded by a full report of the baseline, so a field that is missing or cannot be
// read shows up as its baseline value. For example, a front of abc with a left of 9 yields {1, 9,
// 3, 4}: one bad field does not spoil the others.
TEST_F(Link, StoresSensorReportFieldsByTheFieldRules) {
    const SensorData baseline{1, 2, 3, 4};
    // Some rows pin down less obvious rules. The type is matched with its case, so "interrupt" is
    // still read as a report. A number in quotes counts, an empty one does not. 99999999999 does
    // not fit a 32-bit int and leaves front at 1. In the row without a closing brace, front is
    // taken but the unfinished dust stays at 4.
    const std::vector<ReportCase> cases = {
        {R"({"front": 12, "left": 40, "right": 7, "dust": 1})", {12, 40, 7, 1}},
        {R"({"type": "SENSORS", "front": 12})", {12, 2, 3, 4}},
        {R"({"type": "INTERRUPT", "front": 5})", baseline},
        {R"({"type": "EVENT", "name": "X", "dust": 9})", baseline},
        {R"({"type": "interrupt", "front": 8})", {8, 2, 3, 4}},
        {R"({"front": -3})", {-3, 2, 3, 4}},
        {R"({"front": 42 })", {42, 2, 3, 4}},
        {R"({"front": "17"})", {17, 2, 3, 4}},
        {R"({"front": 12, "dust": 3)", {12, 2, 3, 4}},
        {R"({"front": abc, "left": 9})", {1, 9, 3, 4}},
        {R"({"front": 99999999999, "right": 5, "dust": -})", {1, 2, 5, 4}},
        {R"({"front": , "left": "", "right": 6})", {1, 2, 6, 4}},
        {"{\"front\": 6, \"left\": 7, \"right\": 8, \"dust\": 0}\r", {6, 7, 8, 0}},
        {"not json at all", baseline},
    };
    peer.setReplying(false);  // only the lines below change the snapshot
    log.install();
    connect();
    std::size_t markers = 0;
    for (const auto& c : cases) {
        // The marker event is handled after the case line, so once it is seen the snapshot
        // holds the case's outcome.
        ASSERT_TRUE(
            peer.send(sensorReport(1, 2, 3, 4) + "\n" + c.line + "\n" + event("marker") + "\n"));
        ASSERT_TRUE(log.waitForCount(++markers)) << c.line;
        EXPECT_EQ(Simulator::getSensorData(), c.expected) << c.line;
    }
}

TEST(LinkSnapshot, ReadsAllClearAndNoDustBeforeAnyReport) {
    // The snapshot is shared by the whole process, so its initial value can only be seen where no
    // earlier test has stored a report; this style runs the statement in a newly executed copy of
    // the test program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, whatever ran before
    // The child exits with 0 only if both conditions hold: the initial values are returned, and
    // the query took at least 50 ms although this test creates no peer to answer it.
    EXPECT_EXIT(
        {
            const auto start = Clock::now();
            const auto data = Simulator::getSensorData();
            const bool waited = Clock::now() - start >= 50ms;
            std::exit(data == SensorData{127, 127, 127, 0} && waited ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(Link, SensorQuerySeesAnAnswerInTimeAndALateOneOnlyLater) {
    connect();
    peer.setSensors(30, 31, 32, 1);
    const auto start = Clock::now();
    EXPECT_EQ(Simulator::getSensorData(), (SensorData{30, 31, 32, 1}));
    // The query lasts its full 50 ms even though the answer arrived within that time.
    EXPECT_GE(Clock::now() - start, 50ms);

    peer.setSensors(40, 41, 42, 0);
    // 80 ms is longer than the 50 ms a query waits, so the next call returns the old snapshot, yet
    // shorter than the 100 ms after which a silent connection is given up. The late report is
    // stored when it arrives and a later query returns it.
    peer.setReplyDelay(80ms);
    EXPECT_EQ(Simulator::getSensorData(), (SensorData{30, 31, 32, 1}));
    EXPECT_TRUE(lumo::test::eventually([] {
        return Simulator::getSensorData() == SensorData{40, 41, 42, 0};
    }));
}

// --- Received lines -------------------------------------------------------------------------

TEST_F(Link, HandlesALineSplitAcrossReceivesOnceItsLineFeedArrives) {
    log.install();
    connect();
    // The fragment has no line feed, so the link has to hold it back: nothing may be logged
    // although the bytes have been received.
    ASSERT_TRUE(sendAndSeeHandled(R"({"type": "INTER)"));
    EXPECT_TRUE(log.entries().empty());
    ASSERT_TRUE(peer.send("RUPT\"}\n"));
    ASSERT_TRUE(log.waitForCount(1));
    // A further event closes the sequence, so a second, mistaken delivery of the interrupt would
    // show up in front of it.
    ASSERT_TRUE(peer.send(event("after") + "\n"));
    ASSERT_TRUE(log.waitForCount(2));
    EXPECT_THAT(log.entries(), ElementsAre("INTERRUPT", "EVENT after"));
}

TEST_F(Link, HandlesSeveralLinesOfOneReceiveInOrderAndSkipsEmptyOnes) {
    log.install();
    connect();
    // Covers empty lines at the start and in the middle as well as a carriage return before a line
    // feed. Neither may produce an entry or alter a line, which leaves four entries in the order
    // sent.
    ASSERT_TRUE(peer.send("\n\n" + kInterrupt + "\r\n" + event("A") + "\n\n\n" + event("B") + "\n" +
                          kInterrupt + "\n"));
    ASSERT_TRUE(log.waitForCount(4));
    EXPECT_THAT(log.entries(), ElementsAre("INTERRUPT", "EVENT A", "EVENT B", "INTERRUPT"));
}

TEST_F(Link, JoinsALineSplitByALostConnectionWithTheNextConnection) {
    log.install();
    connect();
    ASSERT_TRUE(sendAndSeeHandled(R"({"type": "EVE)"));
    peer.closeConnections();
    ASSERT_TRUE(peer.waitForConnection(3s, 2));
    // Completes the fragment from the first connection to an EVENT line named joined. This works
    // only if the unfinished input is kept when the connection is replaced; a buffer emptied on
    // reconnect would leave just the tail, which has no type.
    ASSERT_TRUE(peer.send(R"(NT", "name": "joined"})"
                          "\n"));
    ASSERT_TRUE(log.waitForCount(1));
    EXPECT_THAT(log.entries(), ElementsAre("EVENT joined"));
}

TEST_F(Link, DropsALineLongerThan64KiBAndKeepsRunning) {
    log.install();
    connect();
    // The 100 KiB of spaces push the line past 64 KiB before its line feed arrives. Handled
    // normally, it would log INTERRUPT; the single entry "after" shows that it was discarded as a
    // whole and that reading resumed behind its line feed.
    ASSERT_TRUE(peer.send(R"({"type": "INTERRUPT")" + std::string(100 * 1024, ' ') + "}\n" +
                          event("after") + "\n"));
    ASSERT_TRUE(log.waitForCount(1));
    EXPECT_THAT(log.entries(), ElementsAre("EVENT after"));
}

struct EventCase {
    std::string line;
    std::string name;
};

TEST_F(Link, PrintsEveryEventAndPassesItsNameOn) {
    // A missing name is passed on as an empty string, and the order of the keys does not matter.
    // In the third row, the space between closing quote and brace makes both the quote and the
    // space part of the name.
    const std::vector<EventCase> cases = {
        {event("BUTTON_ON"), "BUTTON_ON"},
        {R"({"type": "EVENT"})", ""},
        {R"({"type": "EVENT", "name": "BUTTON_ON" })", "BUTTON_ON\" "},
        {R"({"name": "BUTTON_OFF", "type": "EVENT"})", "BUTTON_OFF"},
    };
    log.install();
    connect();
    testing::internal::CaptureStdout();
    std::string lines;
    for (const auto& c : cases) lines += c.line + "\n";
    ASSERT_TRUE(peer.send(lines));
    ASSERT_TRUE(log.waitForCount(cases.size()));
    const std::string out = testing::internal::GetCapturedStdout();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(log.entries()[i], "EVENT " + cases[i].name);
        EXPECT_THAT(out, HasSubstr("[Simulator] Received Event: " + cases[i].name + "\n"));
    }
}

TEST_F(Link, WithoutCallbacksInterruptsDoNothingAndEventsOnlyPrint) {
    connect();
    // Capturing starts after connect(), because starting the listener prints a line of its own
    // that would break the exact comparison below.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(peer.send(kInterrupt + "\n" + event("BUTTON_OFF") + "\n"));
    // The report answering a later request is handled after the two lines above.
    peer.setSensors(5, 5, 5, 5);
    // The result is kept and asserted only after the capture has ended, since a failing ASSERT
    // here would leave the test with stdout still redirected.
    const bool handled = lumo::test::eventually([] {
        return Simulator::getSensorData() == SensorData{5, 5, 5, 5};
    });
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(handled);
    EXPECT_EQ(out, "[Simulator] Received Event: BUTTON_OFF\n");
}

TEST_F(Link, ANewRegistrationReplacesTheOldAndAnEmptyOneRemovesIt) {
    CallbackLog first;
    first.install();
    log.install();
    connect();
    ASSERT_TRUE(peer.send(kInterrupt + "\n"));
    ASSERT_TRUE(log.waitForCount(1));
    // Removes the interrupt callback alone. The event sent behind the next interrupt is still
    // logged, which proves that the interrupt was handled by then and passed over.
    Simulator::registerObstacleInterruptCallback({});
    ASSERT_TRUE(peer.send(kInterrupt + "\n" + event("last") + "\n"));
    ASSERT_TRUE(log.waitForCount(2));
    EXPECT_THAT(log.entries(), ElementsAre("INTERRUPT", "EVENT last"));
    EXPECT_TRUE(first.entries().empty());
}

TEST_F(Link, SurvivesACallbackThatThrows) {
    std::mutex mutex;
    std::vector<std::string> names;
    // Both callbacks throw on the listener thread, where an exception that escaped would end the
    // whole process.
    Simulator::registerObstacleInterruptCallback([] { throw std::runtime_error("bad robot"); });
    Simulator::registerButtonEventCallback([&](const std::string& name) {
        // An int is not a std::exception, so a handler for that type alone would not stop it.
        if (name == "throw") throw 42;
        std::lock_guard lock(mutex);
        names.push_back(name);
    });
    connect();
    ASSERT_TRUE(peer.send(kInterrupt + "\n" + event("throw") + "\n" + event("after") + "\n"));
    EXPECT_TRUE(lumo::test::eventually([&] {
        std::lock_guard lock(mutex);
        return names == std::vector<std::string>{"after"};
    }));
    Simulator::stop();  // before the callback's captures go out of scope
}

// --- Connection -----------------------------------------------------------------------------

TEST_F(Link, ReconnectsAfterThePeerCloses) {
    log.install();
    connect();
    peer.closeConnections();
    // The second argument is the number of connections to wait for, so the interrupt below is sent
    // on the new connection.
    ASSERT_TRUE(peer.waitForConnection(3s, 2));
    ASSERT_TRUE(peer.send(kInterrupt + "\n"));
    EXPECT_TRUE(log.waitForCount(1));
}

TEST_F(Link, ReconnectsAgainAndAgainWhileThePeerIsSilent) {
    peer.setReplying(false);
    const auto start = Clock::now();
    connect();
    // Each silent connection lasts 100 ms and is followed by a 50 ms pause.
    ASSERT_TRUE(peer.waitForConnection(5s, 4));
    // Four connections have three full cycles between them, each at least 100 + 50 ms, so 450 ms
    // is the lower bound. A shorter time would mean the link reconnects without pausing.
    EXPECT_GE(Clock::now() - start, 3 * 150ms);
}

TEST_F(Link, AWriteThatCannotGoOutWholeEndsTheConnectionAndTheNextStartsClean) {
    // Counted while the peer already exists but before the link connects, so the peer's own
    // listening socket does not appear as a leak at the end.
    const auto descriptors = openDescriptors();
    peer.setHeartbeat(20ms);  // keeps the link from closing the connection as silent
    connect();
    peer.setReading(false);
    // A few hundred KiB fill the sockets; the link must then give the connection up.
    for (int i = 0; i < 100'000 && peer.connectionsAccepted() < 2; ++i) {
        Simulator::sendDriveCommand(i % 2 == 0 ? Driving::TURNLEFT : Driving::MOVEFORWARD);
    }
    ASSERT_TRUE(peer.waitForConnection(3s, 2)) << "the link kept writing into a full socket";
    peer.setReading(true);
    // The loop never sends STOP, so finding it whole on connection 2 or later shows that a command
    // went out intact after the drop.
    Simulator::sendDriveCommand(Driving::STOP);
    ASSERT_TRUE(peer.waitFor([](const auto& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const auto& l) {
            return l.connection >= 2 && l.text == lumo::test::STOP;
        });
    }));
    // Stopping and waiting for the hang-up ends the traffic, so the recorded lines are complete
    // before they are judged.
    Simulator::stop();
    ASSERT_TRUE(lumo::test::eventually([&] { return !peer.connected(); }));
    const auto torn = expectWholeLinesOrATornLast(peer.lines());
    // Printed and not asserted, because how much of the cut line still reaches the peer depends on
    // the state of the sockets.
    std::cout << "torn lines that reached the peer: " << torn << '\n';
    // The listener closed the connection dropped under its receive, and stop() the new one.
    EXPECT_TRUE(lumo::test::eventually([&] { return openDescriptors() == descriptors; }));
}

TEST_F(Link, ADropInsideACallbackLeavesItsNextCommandANewConnection) {
    const auto descriptors = openDescriptors();
    // Atomic because the callbacks write these on the listener thread while the test thread polls
    // them.
    std::atomic<bool> filled{false};
    std::atomic<int> interrupts{0};
    Simulator::registerObstacleInterruptCallback([&] { ++interrupts; });
    Simulator::registerButtonEventCallback([&](const std::string& name) {
        // Leaves any other event without effect, so only the one sent below can start the flood.
        if (name != "fill") return;
        // On the listener thread, which cannot close the connection meanwhile: the peer reads
        // nothing, the socket fills and the link drops the connection; a command then connects.
        for (int i = 0; i < 100'000 && peer.connectionsAccepted() < 2; ++i) {
            Simulator::sendDriveCommand(i % 2 == 0 ? Driving::TURNLEFT : Driving::MOVEFORWARD);
        }
        Simulator::sendCleanerCommand(CleanerMode::UP);  // the marker
        // Set after the marker has been sent, so the peer resumes reading only when the callback
        // has finished writing and cannot relieve the full socket early.
        filled = true;
    });
    peer.setHeartbeat(20ms);
    connect();
    peer.setReading(false);
    ASSERT_TRUE(peer.send(event("fill") + "\n"));
    ASSERT_TRUE(lumo::test::eventually([&] { return filled.load(); }, 10s));
    EXPECT_GE(peer.connectionsAccepted(), 2u) << "no command connected again inside the callback";
    peer.setReading(true);
    // The loop does not send UP, which makes it recognisable. It must arrive whole and on a later
    // connection, not as the tail of the one that was dropped.
    EXPECT_TRUE(peer.waitFor([](const auto& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const ReceivedLine& l) {
            return l.connection >= 2 && !l.torn && l.text == lumo::test::UP;
        });
    })) << "the command after the drop was lost";

    // The listener goes on with the new connection.
    ASSERT_TRUE(peer.send(kInterrupt + "\n"));
    EXPECT_TRUE(lumo::test::eventually([&] { return interrupts.load() == 1; }));
    Simulator::stop();  // before the callbacks' captures go out of scope
    ASSERT_TRUE(lumo::test::eventually([&] { return !peer.connected(); }));
    expectWholeLinesOrATornLast(peer.lines());
    EXPECT_TRUE(lumo::test::eventually([&] { return openDescriptors() == descriptors; }))
        << "a descriptor is left open";
}

TEST(LinkStartup, ConnectsWhenThePeerStartsListeningLate) {
    // Starting succeeds with nobody listening; the connection is left to the listener's retries.
    ASSERT_TRUE(Simulator::init());
    std::this_thread::sleep_for(200ms);  // the listener has found nobody and is pausing
    FakeSimulator late;
    EXPECT_TRUE(late.waitForConnection(3s));
    // There is no fixture to do this, and the listener must not run on into the next test.
    Simulator::stop();
}

TEST_F(Link, InitTwiceStartsOneListenerAndStopThenInitStartsAFreshOne) {
    log.install();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Simulator::init());
    // A second start while the listener runs reports success but adds no listener.
    ASSERT_TRUE(Simulator::init());
    ASSERT_TRUE(peer.waitForConnection());
    Simulator::stop();
    ASSERT_TRUE(lumo::test::eventually([&] { return !peer.connected(); }));
    ASSERT_TRUE(Simulator::init());
    ASSERT_TRUE(peer.waitForConnection(3s, 2));
    ASSERT_TRUE(peer.send(kInterrupt + "\n"));
    ASSERT_TRUE(log.waitForCount(1));  // the old callbacks still apply
    const std::string out = testing::internal::GetCapturedStdout();
    // Three successful starts but two lines: the repeated one prints nothing, the one after the
    // stop prints again.
    EXPECT_EQ(out,
              "[Simulator] Listening for Hardware Interrupts...\n"
              "[Simulator] Listening for Hardware Interrupts...\n");
}

TEST_F(Link, StopWithoutInitClosesAConnectionThatACommandOpened) {
    Simulator::sendDriveCommand(Driving::STOP);
    ASSERT_TRUE(peer.waitForConnection());
    // No listener exists to close the connection, so stop() has to do it itself.
    Simulator::stop();
    EXPECT_TRUE(lumo::test::eventually([&] { return !peer.connected(); }));
}

TEST_F(Link, WritingToAClosedPeerDoesNotRaiseSigpipeAndTheListenerRecovers) {
    // No listener yet: nothing notices the hang-up, so these writes hit the closed socket.
    Simulator::sendDriveCommand(Driving::STOP);
    ASSERT_TRUE(peer.waitForConnection());
    peer.closeConnections();
    ASSERT_TRUE(lumo::test::eventually([&] { return !peer.connected(); }));
    // With TCP, the first write after the peer has closed usually still succeeds and is answered
    // by a reset; it is a later write that fails and, by default, raises a SIGPIPE that kills the
    // process. Hence several writes with a short pause for the reset to arrive.
    for (int i = 0; i < 5; ++i) {
        Simulator::sendDriveCommand(Driving::MOVEFORWARD);
        std::this_thread::sleep_for(5ms);
    }
    // The listener finds the connection lost, drops it and opens a new one.
    connect();
    ASSERT_TRUE(peer.waitForConnection(3s, 2));
    // Leaves only what is sent from here on, so the line found below has travelled over the
    // recovered link.
    peer.clearLines();
    Simulator::sendDriveCommand(Driving::TURNLEFT);
    EXPECT_TRUE(peer.waitForLine(
        R"({"type": "SET_CONTROL", "move": false, "backward": false, "turn": -1})"));
}

}  // namespace
