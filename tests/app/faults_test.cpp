// lumo_app against a hostile simulator peer. After every fault the program must still answer
// POWER ON, an obstacle interrupt and POWER OFF, write only lines of its contract, and stay
// within its memory and thread budget.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app_process.h"
#include "contract.h"
#include "fake_simulator.h"
#include "wait.h"

namespace {

using namespace lumo::test;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The longest an escape holds the robot (a rear escape's search, 500 ms, a 1020 ms turn and the
// last pause), with a generous margin for a loaded machine.
constexpr auto kWatchdog = 10s;
// Main thread, listener, dust-detection thread and one alarm waiter; sanitizers add their own.
constexpr long kMaxThreads = kSanitized ? 6 : 4;
constexpr long kMaxResidentKiB = 32 * 1024;
// An interrupt written into a flood of lines stops the robot within this. The link reads its
// lines in order: one that read slower than the flood comes would leave the interrupt queued
// behind seconds of it.
constexpr auto kFloodReaction = std::chrono::milliseconds(kSanitized ? 500 : 100);
// The flood's lines every 10 ms. ThreadSanitizer slows the link to about the plain flood's rate,
// so under the sanitizers the flood is a tenth of it.
constexpr int kFloodLinesPerTick = kSanitized ? 100 : 1000;

class Faults : public testing::Test {
  protected:
    void SetUp() override {
        startPeer();
        app = std::make_unique<AppProcess>(LUMO_APP_PATH);
        ASSERT_TRUE(app->waitForLine(kReady));
        ASSERT_TRUE(peer->waitForConnection());
    }

    void TearDown() override {
        if (HasFailure() && app) {
            const auto since = [&](Clock::time_point at) {
                return std::to_string(
                           std::chrono::duration_cast<std::chrono::milliseconds>(at - start)
                               .count()) +
                       " ms  ";
            };
            std::cerr << "--- lumo_app said (last 40 lines, from the start of the test):\n";
            const auto output = app->lines();
            for (auto i = output.size() > 40 ? output.size() - 40 : 0; i < output.size(); ++i) {
                std::cerr << since(output[i].at) << output[i].text << '\n';
            }
            if (peer) {
                std::cerr << "--- and wrote (last 20 lines):\n";
                const auto wire = peer->lines();
                for (auto i = wire.size() > 20 ? wire.size() - 20 : 0; i < wire.size(); ++i) {
                    std::cerr << since(wire[i].at) << '#' << wire[i].connection << ' '
                              << wire[i].text << '\n';
                }
            }
        }
    }

    void startPeer() {
        peer = std::make_unique<FakeSimulator>();
        peer->setHeartbeat(50ms);
        peer->setSensors(127, 127, 30, 0);  // escapes go left and end cleaning again
    }

    void send(const std::string& bytes) {
        ASSERT_TRUE(eventually([&] { return peer->send(bytes); }));
    }

    /// Presses a button until the program has echoed the press. A press goes out only on a live
    /// connection, and one sent just before the link drops its connection may be lost with it.
    void press(const std::string& name) {
        const auto echoes = app->count(kEventEcho + name);
        const auto deadline = Clock::now() + 30s;
        int sent = 0;
        while (sent < 20 && Clock::now() < deadline) {
            if (peer->send(event(name) + "\n")) {
                ++sent;
                if (app->waitForLine(kEventEcho + name, 2s, echoes + 1)) return;
                continue;
            }
            // Between connections; or on one the program closed that the peer has yet to see end.
            std::this_thread::sleep_for(5ms);
            peer->waitForConnection(std::max(Clock::duration::zero(), deadline - Clock::now()));
        }
        FAIL() << "the press of " << name << " was never taken (" << sent << " went out)";
    }

    bool isOn() const { return app->count("[System] POWER ON") > app->count("[System] POWER OFF"); }

    void powerOn() {
        if (isOn()) return;
        const auto ons = app->count("[System] POWER ON");
        press("BUTTON_ON");
        ASSERT_TRUE(app->waitForLine("[System] POWER ON", kWatchdog, ons + 1));
    }

    void powerOff() {
        if (!isOn()) return;
        const auto offs = app->count("[System] POWER OFF");
        press("BUTTON_OFF");
        ASSERT_TRUE(app->waitForLine("[System] POWER OFF", kWatchdog, offs + 1))
            << "POWER OFF not answered within the watchdog";
    }

    bool receivedSince(const std::string& line, Clock::time_point since, Clock::duration timeout) {
        return peer->waitFor(
            [&](const std::vector<ReceivedLine>& lines) {
                return std::any_of(lines.begin(), lines.end(),
                                   [&](const auto& l) { return l.at >= since && l.text == line; });
            },
            timeout);
    }

    /// The program still powers on, escapes an obstacle and powers off.
    void expectStillWorking() {
        peer->setReplying(true);
        peer->setReplyDelay(0ms);
        peer->setHeartbeat(50ms);
        peer->setSensors(127, 127, 30, 0);
        powerOff();
        // An obstacle still pending from before runs its avoidance at power-on, and that
        // avoidance may absorb the interrupt below: either way one more avoidance runs.
        const auto escapes = app->count("front sensor interrupt");
        powerOn();
        ASSERT_TRUE(peer->waitForLine(SENSORS, 5s, peer->count(SENSORS) + 2));
        const auto t0 = Clock::now();
        send(INTERRUPT + "\n");
        EXPECT_TRUE(receivedSince(STOP, t0, 5s)) << "no stop after an interrupt";
        EXPECT_TRUE(app->waitForLine("front sensor interrupt", kWatchdog, escapes + 1));
        EXPECT_TRUE(receivedSince(ON, t0, kWatchdog)) << "the escape never ended";
        powerOff();
    }

    /// Nothing but lines of the contract, no error output, and the budget kept.
    void expectContractKept() {
        ASSERT_TRUE(app->running()) << "lumo_app ended";
        EXPECT_EQ(app->errors(), "");
        for (const auto& line : app->texts()) EXPECT_TRUE(isConsoleLine(line)) << line;
        for (const auto& line : peer->texts()) EXPECT_TRUE(isWireLine(line)) << line;
        EXPECT_LE(app->threads(), kMaxThreads);
        if (!kSanitized) {
            EXPECT_LE(app->residentKiB(), kMaxResidentKiB);
        }
    }

    const Clock::time_point start = Clock::now();
    std::unique_ptr<FakeSimulator> peer;
    std::unique_ptr<AppProcess> app;  // after the peer: stopped first
};

TEST_F(Faults, PeerHangsUpInTheMiddleOfALineAHundredTimesInARow) {
    powerOn();
    const std::vector<std::string> halves = {R"({"type": "INTER)", R"({"type": "EVENT", "na)",
                                             R"({"front": 1)", "{", R"({"type)"};
    for (int i = 0; i < 100; ++i) {
        const auto accepted = peer->connectionsAccepted();
        send(halves[static_cast<std::size_t>(i) % halves.size()]);
        peer->closeConnections();
        ASSERT_TRUE(peer->waitForConnection(5s, accepted + 1)) << "no reconnection after " << i;
    }
    expectStillWorking();
    expectContractKept();
}

TEST_F(Faults, PeerKilledWhileTheRobotDrivesThenBack) {
    powerOn();
    ASSERT_TRUE(peer->waitForLine(SENSORS, 5s, peer->count(SENSORS) + 2));
    // Gone as a killed process goes: its sockets closed by the kernel, nothing listening.
    peer.reset();
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(app->running());
    startPeer();
    ASSERT_TRUE(peer->waitForConnection(5s)) << "no reconnection to a peer that came back";
    ASSERT_TRUE(peer->waitForLine(SENSORS, 5s)) << "the dust loop stopped while the peer was gone";
    EXPECT_TRUE(isOn());
    expectStillWorking();
    expectContractKept();
}

TEST_F(Faults, PeerFallsSilentOrAnswersLateOrNever) {
    powerOn();
    peer->setHeartbeat(0ms);
    peer->setReplying(false);
    const auto accepted = peer->connectionsAccepted();
    ASSERT_TRUE(peer->waitForConnection(5s, accepted + 5))
        << "silence did not make the link reconnect";

    peer->setReplying(true);
    peer->setReplyDelay(80ms);  // every answer misses its request's 50 ms
    std::this_thread::sleep_for(1s);
    const auto t0 = Clock::now();
    send(INTERRUPT + "\n");
    EXPECT_TRUE(receivedSince(ON, t0, kWatchdog)) << "no escape on late answers";

    peer->setReplying(false);
    std::this_thread::sleep_for(1s);
    expectStillWorking();
    expectContractKept();
}

TEST_F(Faults, HostileBytesAreSurvivedWithoutEffect) {
    powerOn();
    ASSERT_TRUE(peer->waitForLine(SENSORS, 5s, peer->count(SENSORS) + 2));
    const auto escapes = app->count("front sensor interrupt");
    const auto t0 = Clock::now();

    send(std::string(16 * 1024 * 1024, 'x') + "\n");  // 16 MiB without a line feed
    const std::vector<std::string> lines = {
        std::string("\0\0\0{\"type\": \"INTERRUPT\"}\0", 25),
        "\xff\xfe\xfd{\"type\": \"\xc3\x28\", \"name\": \"\xe2\x82\"}",
        "{{{{{{{{",
        "}}}}}}}}",
        "\"\"\"\"\"\"",
        "{\"\":\"\"}",
        "{\"type\"}",
        "\"type\":",
        ":::,,,}}}",
        R"({"dust": })",
        R"({"dust": -})",
        R"({"dust": + })",
        R"({"dust": "abc"})",
        R"({"dust": 123456789012345678901234567890})",
        R"({"dust": -99999999999})",
        R"({"dust": +-1})",
        R"({"dust": - 5})",
        R"({"front": 1e3, "dust": 0x10})",
        R"({"type": "interrupt"})",
        R"({"type": "Interrupt"})",
        R"({"type": "INTERRUPT "})",
        R"({"type": "event", "name": "BUTTON_ON"})",
        R"({"type": "INTERRUPT", "dust": 9, "front": 1})",
        R"({"type": "EVENT", "name": "noise", "dust": 9, "front": 1})",
        "{\"front\": 127, \"left\": 127, \"right\": 30, \"dust\": 0}\r",
    };
    std::string batch;
    for (const auto& line : lines) batch += line + "\n";
    // Lines ended by CR LF are still lines.
    batch += "{\"type\": \"EVENT\", \"name\": \"crlf\"}\r\n";
    send(batch);
    ASSERT_TRUE(app->waitForLine(kEventEcho + "crlf", 10s));

    // One real interrupt was hidden among them (after NUL bytes); nothing else acted.
    EXPECT_TRUE(app->waitForLine("front sensor interrupt", kWatchdog, escapes + 1));
    EXPECT_TRUE(receivedSince(ON, t0, kWatchdog));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(app->count("front sensor interrupt"), escapes + 1);
    EXPECT_FALSE(receivedSince(UP, t0, 0s)) << "a sensor field outside a report was taken";
    EXPECT_TRUE(isOn());
    expectStillWorking();
    expectContractKept();
}

TEST_F(Faults, AFloodOfLinesDoesNotDelayAnInterrupt) {
    powerOn();
    std::atomic<bool> flooding{true};
    std::atomic<long> sent{0};
    std::thread flood([&] {
        // 100,000 lines a second, 10,000 under the sanitizers.
        std::string batch;
        for (int i = 0; i < kFloodLinesPerTick / 4; ++i) {
            batch += sensorReport(127, 127, 30, 0) + "\n";
            batch += R"({"type": "NOISE", "value": 12345})"
                     "\n";
            batch += "{\"front\": 127}\n\n";
            batch += R"({"type": "STATUS", "battery": 99, "note": "nothing to see"})"
                     "\n";
        }
        auto next = Clock::now();
        while (flooding) {
            if (peer->send(batch)) sent += kFloodLinesPerTick;
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    });
    std::this_thread::sleep_for(5s);
    const auto escapes = app->count("front sensor interrupt");
    std::optional<Clock::time_point> written;
    const bool sentInterrupt =
        eventually([&] { return (written = peer->sendStamped(INTERRUPT + "\n")).has_value(); });
    const bool stopped = sentInterrupt && receivedSince(STOP, *written, 5s);
    std::this_thread::sleep_for(5s);
    flooding = false;
    flood.join();

    ASSERT_TRUE(sentInterrupt) << "no connection to write the interrupt on";
    ASSERT_TRUE(stopped) << "no stop within 5 s of an interrupt in the flood";
    const auto lines = peer->lines();
    const auto stop = std::find_if(lines.begin(), lines.end(), [&](const ReceivedLine& line) {
        return line.at >= *written && line.text == STOP;
    });
    ASSERT_NE(stop, lines.end());
    const auto reaction =
        std::chrono::duration_cast<std::chrono::milliseconds>(stop->at - *written);
    // Throughput is make bench's to judge; the count only tells how hard this run pressed.
    std::cout << "flood: " << sent.load() << " lines in 10 s; stop " << reaction.count()
              << " ms after the interrupt was written\n";
    EXPECT_LE(reaction, kFloodReaction) << "the flood delayed the interrupt";
    EXPECT_TRUE(app->waitForLine("front sensor interrupt", kWatchdog, escapes + 1));
    expectContractKept();
    expectStillWorking();
}

TEST_F(Faults, PowerStormWithInterruptsEscapesAndOutsideAlarms) {
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> pause(0, 15);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int press = 0; press < 1000; ++press) {
        const int roll = percent(random);
        if (roll < 3) {
            send(INTERRUPT + "\n");
        } else if (roll < 5) {
            // Both sides blocked: the next escape backs out and searches for an exit.
            peer->setSensors(127, 30, 30, 0);
        } else if (roll < 7) {
            peer->setSensors(127, 127, 30, percent(random) % 2);
        } else if (roll < 9) {
            app->signal(SIGALRM);
        }
        send(event(percent(random) < 50 ? "BUTTON_ON" : "BUTTON_OFF") + "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    }
    // Every press is answered in turn; the last one within the watchdog of the one before.
    ASSERT_TRUE(eventually(
        [&] {
            return app->count(kEventEcho + "BUTTON_ON") + app->count(kEventEcho + "BUTTON_OFF") >=
                   1000;
        },
        120s))
        << "the program stopped taking presses";
    expectStillWorking();

    // POWER ON and POWER OFF strictly alternate: never twice in a row.
    std::string last;
    for (const auto& line : app->texts()) {
        if (line != "[System] POWER ON" && line != "[System] POWER OFF") continue;
        EXPECT_NE(line, last);
        last = line;
    }
    expectContractKept();
}

}  // namespace

namespace {

TEST(FaultsConnect, APeerThatListensButNeverAcceptsDoesNotHoldTheLinkUp) {
    using namespace lumo::test;
    // A listening socket that nobody accepts from: once its queue is full, a plain connect()
    // waits for the kernel's SYN retries, minutes on end.
    const int deaf = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(deaf, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(FakeSimulator::kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(deaf, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(deaf, 0), 0);

    AppProcess app(LUMO_APP_PATH);
    ASSERT_TRUE(app.waitForLine(kReady));
    // The link fills the queue; a plain connect() then waits on SYN retries (at 1, 3, 7 and
    // 15 s), so after 8 s of this it would reach a new peer only some 7 s later.
    std::this_thread::sleep_for(8s);
    ::close(deaf);

    std::unique_ptr<FakeSimulator> peer;
    ASSERT_TRUE(eventually([&] {  // until the deaf socket's queued connections are gone
        try {
            peer = std::make_unique<FakeSimulator>();
        } catch (const std::runtime_error& e) {
            std::cerr << e.what() << '\n';
        }
        return peer != nullptr;
    }));
    peer->setHeartbeat(50ms);
    EXPECT_TRUE(peer->waitForConnection(3s)) << "the link is stuck connecting to the deaf peer";
    ASSERT_TRUE(eventually([&] { return peer->send(event("BUTTON_ON") + "\n"); }));
    EXPECT_TRUE(app.waitForLine("[System] POWER ON", 5s));
    EXPECT_TRUE(app.running());
}

}  // namespace
