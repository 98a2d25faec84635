// The real lumo_app measured against a scripted simulator peer: how fast it stops after an
// obstacle interrupt (beside the loopback round trip of this machine), how exactly it keeps its
// turn, boost and dust-loop timing, and what it costs at rest and at work.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "app_process.h"
#include "contract.h"
#include "fake_simulator.h"
#include "measures.h"
#include "table.h"

namespace lumo::bench {
namespace {

using namespace lumo::test;
using namespace std::chrono_literals;

const std::string kSearching = "[System] Rear blocked path - Searching for exit...";

// Three decimals of a millisecond, so differences of a microsecond stay visible.
std::string spreadText(const Spread& s) {
    return "p50 " + fixed(s.p50, 3) + ", p99 " + fixed(s.p99, 3) + ", max " + fixed(s.max, 3) +
           " ms";
}

// How much longer than nominal: "+0.3 ms" reads as a lateness, not as a duration.
std::string deviationText(const Spread& s, double nominal) {
    // Only the plus sign is added by hand, as a negative number brings its own: against 1020, a
    // value of 1020.3 gives "+0.3" and 1018.5 gives "-1.5". Without samples the Spread is all
    // zeros, and n=0 in the text tells that apart from a real result.
    const auto over = [&](double ms) {
        return (ms >= nominal ? "+" : "") + fixed(ms - nominal, 1);
    };
    return "mean " + over(s.mean) + ", p99 " + over(s.p99) + ", max " + over(s.max) + " ms over " +
           fixed(nominal, 0) + " ms nominal (n=" + std::to_string(s.count) + ")";
}

/// Sends until the peer has an open connection to send on.
void send(FakeSimulator& peer, const std::string& line) {
    // Up to 200 tries, 5 ms apart, so about a second. After that it gives up without a report, and
    // callers notice by the answer that does not come.
    for (int i = 0; i < 200 && !peer.send(line + "\n"); ++i) std::this_thread::sleep_for(5ms);
}

// Counts the earlier POWER ON lines before pressing the button and waits for one more, so an old
// line cannot pass for the new one. The count must therefore come before the send.
bool powerOn(FakeSimulator& peer, AppProcess& app) {
    const auto ons = app.count("[System] POWER ON");
    send(peer, event("BUTTON_ON"));
    return app.waitForLine("[System] POWER ON", 5s, ons + 1);
}

bool powerOff(FakeSimulator& peer, AppProcess& app) {
    const auto offs = app.count("[System] POWER OFF");
    send(peer, event("BUTTON_OFF"));
    return app.waitForLine("[System] POWER OFF", 10s, offs + 1);
}

/// The time from writing `line` until the robot's next `answer` arrives, `samples` times.
std::vector<double> roundTrips(FakeSimulator& peer, const std::string& line,
                               const std::string& answer, std::size_t samples) {
    std::vector<double> result;
    for (std::size_t i = 0; i < samples; ++i) {
        // Taken before sending, so that the wait below is for a new answer and not for one already
        // received.
        const auto before = peer.count(answer);
        const auto sent = Clock::now();
        send(peer, line);
        // A sample without an answer in 2 s is left out, so the result can be shorter than asked
        // for.
        if (!peer.waitForLine(answer, 2s, before + 1)) continue;
        const auto lines = peer.lines();
        // Searches from the back for the newest answer and uses its own arrival stamp, so the time
        // this thread takes to wake up is not measured. The iterator is used unchecked because the
        // wait has just seen such a line.
        const auto it = std::find_if(lines.rbegin(), lines.rend(),
                                     [&](const auto& l) { return l.text == answer; });
        result.push_back(milliseconds(it->at - sent));
    }
    return result;
}

/// Loopback round trip of this machine through the same peer: a client writes a sensor request
/// and reads the report back.
std::vector<double> loopbackRoundTrips(std::size_t samples) {
    FakeSimulator peer;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(FakeSimulator::kPort);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    std::vector<double> result;
    // Without a connection the result stays empty, and spread makes zeros of it.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = SENSORS + "\n";
        char buffer[256];
        for (std::size_t i = 0; i < samples; ++i) {
            const auto sent = Clock::now();
            if (::send(fd, request.data(), request.size(), 0) < 0) break;
            std::size_t got = 0;
            // A reply may arrive in pieces, so this reads on until the last byte is a newline. The
            // whole reply, newline included, has to fit in the buffer.
            while (got == 0 || buffer[got - 1] != '\n') {
                const ssize_t n = ::recv(fd, buffer + got, sizeof buffer - got, 0);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            result.push_back(milliseconds(Clock::now() - sent));
        }
    }
    ::close(fd);
    return result;
}

struct Cost {
    double cpuPercent = -1;
    long residentKiB = -1;
    long threads = -1;
};

// CPU share is the growth of CPU time over the wall time: 0.1 s in a 5 s window is 2%. The time is
// summed over threads, so a process busy on several cores can exceed 100%. Memory and thread count
// are single readings at the end of the window, not averages.
Cost costOver(int pid, std::chrono::seconds window, const std::function<long()>& rss,
              const std::function<long()>& threads) {
    Cost cost;
    const double before = cpuSeconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(window);
    const double after = cpuSeconds(pid);
    // Divides by the time that really passed, since sleep_for may take longer than the window.
    cost.cpuPercent =
        100 * (after - before) / std::chrono::duration<double>(Clock::now() - start).count();
    cost.residentKiB = rss();
    cost.threads = threads();
    return cost;
}

// KiB become MiB, so 5120 KiB reads "5.0 MiB".
std::string costText(const Cost& c) {
    return fixed(c.cpuPercent, 2) + "% CPU, " +
           fixed(static_cast<double>(c.residentKiB) / 1024, 1) + " MiB, " +
           std::to_string(c.threads) + (c.threads == 1 ? " thread" : " threads");
}

Cost appCost(AppProcess& app, std::chrono::seconds window) {
    return costOver(
        app.pid(), window, [&] { return app.residentKiB(); }, [&] { return app.threads(); });
}

void reactionTimes(Table& table, bool quick) {
    const std::size_t samples = quick ? 200 : 2000;
    // Measured before the peer below exists, because the loopback run makes a FakeSimulator of its
    // own on the same fixed port.
    const auto loopback = spread(loopbackRoundTrips(samples));

    FakeSimulator peer;
    peer.setHeartbeat(50ms);
    peer.setSensors(127, 30, 30, 0);  // both sides blocked: the robot backs out and searches
    AppProcess app(LUMO_APP_PATH);
    // The order matters: the button event can only reach an app that is up and connected.
    if (!app.waitForLine(kReady) || !peer.waitForConnection(5s) || !powerOn(peer, app)) {
        table.push_back({"reaction", "lumo_app did not start", "", "", "", ""});
        return;
    }
    // While the robot reverses and searches for an exit it sends no motion command of its
    // own, so every STOP answers one interrupt.
    send(peer, INTERRUPT);
    // The first interrupt is not measured: it only brings the robot into the search, the state in
    // which the samples are taken.
    app.waitForLine(kSearching, 5s);
    const auto quiet = spread(roundTrips(peer, INTERRUPT, STOP, samples));
    table.push_back({"reaction", "INTERRUPT to STOP, robot driving", spreadText(quiet),
                     "loopback round trip", spreadText(loopback),
                     fixed(quiet.p50 / loopback.p50, 1) + "x loopback (p50)"});

    // Atomic because this thread clears it while the flood thread reads it.
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        std::string batch;
        // The same distances as set on the peer above, so the flood adds load without changing
        // what the robot sees.
        for (int i = 0; i < 1000; ++i) batch += sensorReport(127, 30, 30, 0) + "\n";
        // 1000 lines every 10 ms make 100k lines/s. Each wait aims at a deadline counted from the
        // start, not from the end of the last send, so time spent sending does not lower the
        // average rate.
        for (auto next = Clock::now(); flooding; next += 10ms) {
            peer.send(batch);
            std::this_thread::sleep_until(next + 10ms);
        }
    });
    // A quarter of the samples under flood: 500 of 2000, or 50 of 200 in a quick run.
    const auto flooded = spread(roundTrips(peer, INTERRUPT, STOP, samples / 4));
    // The flag has to be cleared before the join, which would otherwise never return. The join
    // comes before the peer goes away, as the thread uses it by reference.
    flooding = false;
    flood.join();
    table.push_back({"reaction", "INTERRUPT to STOP, 100k lines/s flood", spreadText(flooded),
                     "loopback round trip", spreadText(loopback),
                     fixed(flooded.p50 / loopback.p50, 1) + "x loopback (p50)"});
    powerOff(peer, app);
}

// The time from a `from` line to the first `to` line after it, ignoring all lines before `since`.
// A `to` seen ahead of any `from` does not count. With lastFrom the start moves to the latest
// `from`: for `from` at 0 and 10 ms and `to` at 1010 ms the gap is 1000 ms with it and 1010 ms
// without. Relies on the lines being in order of arrival.
std::optional<double> gap(const std::vector<ReceivedLine>& lines, Clock::time_point since,
                          const std::string& from, const std::string& to, bool lastFrom) {
    std::optional<Clock::time_point> start;
    for (const auto& line : lines) {
        if (line.at < since) continue;
        if (line.text == from && (lastFrom || !start)) start = line.at;
        if (line.text == to && start) return milliseconds(line.at - *start);
    }
    return std::nullopt;
}

void timing(Table& table, bool quick) {
    FakeSimulator peer;
    peer.setHeartbeat(50ms);
    peer.setSensors(127, 127, 30, 0);  // escapes go left and cleaning resumes
    AppProcess app(LUMO_APP_PATH);
    if (!app.waitForLine(kReady) || !peer.waitForConnection(5s) || !powerOn(peer, app)) return;

    std::vector<double> turns;
    for (int i = 0; i < (quick ? 3 : 15); ++i) {
        const auto since = Clock::now();
        send(peer, INTERRUPT);
        // Waits for ON, not just for the STOP that ends the turn, so the robot is cleaning again
        // before the next interrupt is sent.
        if (!peer.waitFor(
                [&](const auto& lines) { return gap(lines, since, LEFT, ON, false).has_value(); },
                5s))
            continue;
        // The STOP that answers the interrupt itself comes ahead of LEFT and is skipped, so this
        // finds the one that ends the turn.
        if (const auto turn = gap(peer.lines(), since, LEFT, STOP, false)) turns.push_back(*turn);
        std::this_thread::sleep_for(200ms);
    }
    table.push_back({"timing", "turn (TURNLEFT to STOP)", deviationText(spread(turns), 1020),
                     "1020 ms nominal", "", ""});

    std::vector<double> boosts;
    for (int i = 0; i < (quick ? 3 : 10); ++i) {
        const auto since = Clock::now();
        // Dust is shown for 300 ms, about five passes of a 60 ms loop, and then removed so that
        // the boost can run out.
        peer.setSensors(127, 127, 30, 3);
        std::this_thread::sleep_for(300ms);
        peer.setSensors(127, 127, 30, 0);
        if (!peer.waitFor(
                [&](const auto& lines) { return gap(lines, since, UP, ON, true).has_value(); }, 5s))
            continue;
        // UP may be sent again while the dust lasts, so the time counts from the last one before
        // ON.
        if (const auto boost = gap(peer.lines(), since, UP, ON, true)) boosts.push_back(*boost);
    }
    // The boost ends at the first pass after the alarm: 1 s plus up to one pass.
    table.push_back({"timing", "boost (last UP to ON)", deviationText(spread(boosts), 1000),
                     "1000 ms + one pass (~60 ms)", "", ""});

    // No interrupt or dust is sent from here on, so only the steady loop is observed. At 60 ms a
    // period, 6 s give about 100 periods and a quick run's 2 s about 33.
    const auto since = Clock::now();
    std::this_thread::sleep_for(quick ? 2s : 6s);
    std::vector<double> periods;
    std::optional<Clock::time_point> previous;
    for (const auto& line : peer.lines()) {
        if (line.at < since || line.text != SENSORS) continue;
        // The first request only sets the starting point, so n requests give n - 1 periods.
        if (previous) periods.push_back(milliseconds(line.at - *previous));
        previous = line.at;
    }
    table.push_back({"timing", "dust-loop period", deviationText(spread(periods), 60),
                     "60 ms (50 ms query + 10 ms)", "", ""});
    powerOff(peer, app);
}

void cost(Table& table, bool quick) {
    const auto window = quick ? 2s : 5s;
    {
        // This app runs before any peer is made and ends with its block, so it neither finds a
        // simulator nor overlaps with the second app.
        AppProcess app(LUMO_APP_PATH);
        app.waitForLine(kReady);
        table.push_back(
            {"cost", "lumo_app, no simulator", costText(appCost(app, window)), "", "", ""});
    }
    FakeSimulator peer;
    peer.setHeartbeat(50ms);
    peer.setSensors(127, 127, 127, 0);
    AppProcess app(LUMO_APP_PATH);
    app.waitForLine(kReady);
    peer.waitForConnection(5s);
    table.push_back({"cost", "lumo_app, simulator connected, robot off",
                     costText(appCost(app, window)), "", "", ""});
    // The same process is measured again after power on, so the two rows differ by the robot's
    // work and not by a new start.
    powerOn(peer, app);
    table.push_back(
        {"cost", "lumo_app, robot cleaning", costText(appCost(app, window)), "", "", ""});
    powerOff(peer, app);
}

#ifdef LUMO_SIM_PATH
/// Reads a page's event stream from lumo_sim's web view and throws it away, as an open page
/// would, until destroyed.
class EventStreamReader {
  public:
    // The thread starts only once the connection stands and the request is sent. If either fails
    // there is no thread, and reading() stays false.
    explicit EventStreamReader(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return;
        const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return;
        // The thread keeps a pointer to this object, so the object must stay where it was built.
        reader_ = std::thread([this] {
            char buffer[4096];
            while (::recv(fd_, buffer, sizeof buffer, 0) > 0) bytes_ += sizeof buffer;
        });
    }
    ~EventStreamReader() {
        ::shutdown(fd_, SHUT_RDWR);
        // The shutdown above makes a blocked recv return, which ends the thread's loop. The
        // descriptor is closed only after the join, since its number could otherwise be reused
        // while the thread still reads from it. An early return from the constructor leaves
        // nothing to join.
        if (reader_.joinable()) reader_.join();
        ::close(fd_);
    }
    // True from the first data received, which may be no more than the response header.
    bool reading() const { return bytes_.load() > 0; }

  private:
    int fd_ = -1;
    std::atomic<long> bytes_{0};
    std::thread reader_;
};

void simulatorCost(Table& table, bool quick) {
    const auto window = quick ? 2s : 5s;
    for (const bool webView : {false, true}) {
        // Both passes use the same seed, so that the rows differ by the web view and not by the
        // room.
        std::vector<std::string> arguments = {"--autostart", "--seed", "1"};
        if (webView) {
            // Port 0 lets the system choose a free port, which is why the real one is read from
            // the program's output below.
            arguments.insert(arguments.end(), {"--http-port", "0"});
        } else {
            arguments.push_back("--headless");
        }
        AppProcess sim(LUMO_SIM_PATH, arguments);
        std::this_thread::sleep_for(300ms);  // bound to its ports
        // Declared between the two processes, so it is torn down after the app and before the
        // simulator it reads from.
        std::optional<EventStreamReader> page;
        if (webView) {
            const std::string prefix = "lumo_sim: web view on http://127.0.0.1:";
            // rfind at position 0 is a test for the prefix, and atoi takes the digits that follow
            // it and stops at the first other character.
            for (const auto& line : sim.texts()) {
                if (line.rfind(prefix, 0) == 0)
                    page.emplace(std::atoi(line.c_str() + prefix.size()));
            }
        }
        AppProcess app(LUMO_APP_PATH);
        // No button event is sent here; the robot is powered on by the simulator's autostart. With
        // the web view the page must also be receiving, or the row would show the cost without a
        // reader.
        if (!app.waitForLine("[System] POWER ON", 5s) || (webView && !(page && page->reading()))) {
            table.push_back({"cost", "lumo_sim did not start", "", "", "", ""});
            continue;
        }
        const auto simCost = costOver(
            sim.pid(), window, [&] { return sim.residentKiB(); }, [&] { return sim.threads(); });
        table.push_back({"cost",
                         webView
                             ? "lumo_sim, web view with a page's event stream open, robot cleaning"
                             : "lumo_sim headless, robot cleaning",
                         costText(simCost), "", "", ""});
    }
}
#endif

}  // namespace

// The sections run strictly one after another, since each starts its own lumo_app and would
// disturb the others' timing and CPU figures.
void measureSystem(Table& table, bool quick) {
    reactionTimes(table, quick);
    timing(table, quick);
    cost(table, quick);
#ifdef LUMO_SIM_PATH
    simulatorCost(table, quick);
#endif
}

}  // namespace lumo::bench
