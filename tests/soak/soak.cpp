// Drives lumo_app through random presses, interrupts, sensor changes, outside alarms, garbage
// and hang-ups from a hostile simulator peer for a set time, and reports what it handled, its
// memory and thread envelope and every breach of its contract. Exits 1 on any breach; each
// breach comes with the last lines of the console, the wire and the soak's own doings.
//
//   lumo_soak --app build/dev/lumo_app --seconds 600 --seed 1

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <iomanip>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app_process.h"
#include "contract.h"
#include "fake_simulator.h"

namespace {

using namespace lumo::test;
using namespace std::chrono_literals;

// A power-off waits for the dust loop's pass under way. The longest is an avoidance whose rear
// escape ends in the exit search's turn: the 1 ms pause, the escape's two side queries, the
// post-escape front query, the search's front, left and right queries, its 500 ms before the turn,
// the 1020 ms turn and the 100 ms pause; each query sleeps 50 ms. 1921 ms in all.
constexpr auto kSensorQuery = 50ms;
constexpr auto kLongestPass =
    1ms + 2 * kSensorQuery + kSensorQuery + 3 * kSensorQuery + 500ms + 1020ms + 100ms;
// From a press reaching lumo_app to the power-off's suction OFF and STOP on the wire: that pass,
// twice over for a loaded machine or a sanitizer build, and a second to handle the press.
constexpr auto kPowerOffBound = 2 * kLongestPass + 1s;
// Within a pass a STOP is followed at once by a sensor query or a motion; the power-off's is the
// last line the controller writes. This long without a line after it tells them apart.
constexpr auto kWireSettle = 300ms;
// After a hang-up the link first reads what is left in its socket, each press taking a while
// to handle, then pauses 50 ms (1 s when it cannot connect) and connects again.
constexpr auto kLinkBack = 10s;
// A press that went out and is not echoed within this is taken as lost and pressed again.
constexpr auto kEchoWait = 2s;
// An event name the link echoes and the controller ignores.
const std::string kProbeMarker = "SOAK_PROBE";
const std::string kAvoidanceStart = "[System] Obstacle Detected! Starting Avoidance...";
constexpr int kMaxPresses = 20;
constexpr std::size_t kContextLines = 20;
constexpr std::size_t kBreachesWithContext = 3;

// Set by SIGINT or SIGTERM: the soak ends early, still reporting and still taking lumo_app down.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void requestStop(int) {
    stopRequested = true;
}

struct Options {
    std::string app = "build/dev/lumo_app";
    int seconds = 600;
    unsigned seed = 1;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--app") {
            options.app = value;
        } else if (flag == "--seconds") {
            options.seconds = std::stoi(value);
        } else if (flag == "--seed") {
            options.seed = static_cast<unsigned>(std::stoul(value));
        } else {
            std::cerr << "usage: lumo_soak [--app PATH] [--seconds N] [--seed N]\n";
            std::exit(2);
        }
    }
    return options;
}

long long millis(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

class Soak {
  public:
    explicit Soak(const Options& options) : options_(options), random_(options.seed) {}

    int run() {
        std::cerr << "lumo_soak: seed " << options_.seed << ", " << options_.seconds << " s, "
                  << options_.app << '\n';
        peer_.setHeartbeat(50ms);
        peer_.setSensors(127, 127, 30, 0);
        AppProcess app(options_.app);
        app_ = &app;
        if (!app.waitForLine(kReady, 10s)) {
            breach("lumo_app did not start within 10 s");
            return report();
        }
        if (!peer_.waitForConnection(kLinkBack)) {
            breach("lumo_app did not connect within 10 s");
            return report();
        }
        const auto end = Clock::now() + std::chrono::seconds(options_.seconds);
        auto nextSample = Clock::now();
        auto nextProbe = Clock::now() + 10s;
        while (Clock::now() < end && breaches_.size() < 20 && !ended_ && !stopRequested) {
            act();
            if (Clock::now() >= nextSample) {
                sample();
                nextSample += 1s;
            }
            // Due while the robot is off too: then at the first moment it is on again.
            if (Clock::now() >= nextProbe && probePowerOff()) nextProbe = Clock::now() + 10s;
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(5, 50)));
        }
        if (!ended_ && !stopRequested) probePowerOff();
        if (!ended_) sample();
        checkLines();
        return report();
    }

  private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    /// Keeps the last few things the soak did, for the account of a breach.
    void note(std::string what) {
        doings_.push_back({Clock::now(), std::move(what)});
        if (doings_.size() > kContextLines) doings_.pop_front();
    }

    void send(const std::string& line, const std::string& what) {
        if (peer_.send(line + "\n")) {
            ++actions_;
            note("sent " + what);
        } else {
            note("not sent (no live connection): " + what);
        }
    }

    void act() {
        const int roll = pick(0, 99);
        if (roll < 30) {
            const std::string name = pick(0, 1) == 0 ? "BUTTON_ON" : "BUTTON_OFF";
            send(event(name), name);
        } else if (roll < 32) {
            // Rare enough that the robot spends most of its time cleaning and boosting.
            send(INTERRUPT, "INTERRUPT");
        } else if (roll < 60) {
            const int front = pick(0, 1) ? 127 : pick(0, 40);
            const int left = pick(0, 1) ? 127 : pick(0, 70);
            const int right = pick(0, 1) ? 127 : pick(0, 70);
            const int dust = pick(0, 3) == 0 ? pick(1, 5) : 0;
            peer_.setSensors(front, left, right, dust);
            note("sensors " + std::to_string(front) + " " + std::to_string(left) + " " +
                 std::to_string(right) + " dust " + std::to_string(dust));
        } else if (roll < 63) {
            app_->signal(SIGALRM);
            ++actions_;
            note("SIGALRM");
        } else if (roll < 70) {
            static const std::vector<std::string> garbage = {
                std::string("\0\xff{\"type\": \"EVE", 15),   "{{{{\"\"\"\"}}}}",
                R"({"dust": 99999999999999999999})",         R"({"type": "interrupt"})",
                R"({"type": "EVENT", "name": "button_on"})", std::string(70000, '#')};
            const auto which =
                static_cast<std::size_t>(pick(0, static_cast<int>(garbage.size()) - 1));
            send(garbage[which], "garbage #" + std::to_string(which));
        } else if (roll < 71) {
            peer_.closeConnections();
            ++actions_;
            note("hung up");
        } else if (roll < 72) {
            const auto delay = std::chrono::milliseconds(pick(0, 1) ? 0 : 80);
            peer_.setReplyDelay(delay);
            note("reply delay " + std::to_string(delay.count()) + " ms");
        }
    }

    void sample() {
        const long rss = app_->residentKiB();
        const long threads = app_->threads();
        if (rss < 0 || !app_->running()) {
            ended_ = true;
            // A SIGINT or SIGTERM meant for the soak's process group reaches lumo_app as well.
            if (!stopRequested) breach("lumo_app ended");
            return;
        }
        if (firstRss_ < 0) firstRss_ = rss;
        maxRss_ = std::max(maxRss_, rss);
        maxThreads_ = std::max(maxThreads_, threads);
        if (rss > firstRss_ + 16 * 1024) breach("resident memory grew by more than 16 MiB");
        if (threads > 4) breach("more than 4 threads: " + std::to_string(threads));
        if (!app_->errors().empty()) breach("standard error: " + app_->errors());
    }

    /// A POWER OFF that reached the controller while the robot was on is answered within
    /// kPowerOffBound of its echo: "[System] POWER OFF" on the console, and a STOP after the
    /// last suction command, OFF, as the last line on the wire. A marker event first lets the
    /// presses that the soak sent before reach the controller, so that the robot's state is
    /// known when the probe presses. False when the robot is off, and there is nothing to probe.
    bool probePowerOff() {
        if (!pressUntilEchoed(kProbeMarker)) return true;
        if (lastPowerLine() != "[System] POWER ON") return false;
        ++probes_;
        const std::string echo = kEventEcho + "BUTTON_OFF";
        const auto echoes = app_->count(echo);
        const int presses = pressUntilEchoed("BUTTON_OFF");
        if (presses == 0) return true;
        probePresses_ += presses;
        const auto reached = nthLine(echo, echoes + 1);
        const auto stopped = stoppedAndOff(reached + kPowerOffBound);
        if (!stopped) {
            breach(
                "no \"[System] POWER OFF\" with a STOP after suction OFF as the wire's last "
                "line within " +
                std::to_string(millis(kPowerOffBound)) + " ms of the press reaching lumo_app");
            return true;
        }
        maxPowerOffMs_ =
            std::max(maxPowerOffMs_, millis(std::max(Clock::duration::zero(), *stopped - reached)));
        return true;
    }

    /// Sends the event `name` until lumo_app echoes it: none can be sent while the link
    /// reconnects, and one sent just before a hang-up may be lost with the connection. Returns
    /// how many went out; 0 after a breach or when the soak is asked to stop.
    int pressUntilEchoed(const std::string& name) {
        const std::string echo = kEventEcho + name;
        auto linkDeadline = Clock::now() + kLinkBack;
        int presses = 0;
        for (;;) {
            if (stopRequested) return 0;
            const auto echoes = app_->count(echo);
            if (peer_.send(event(name) + "\n")) {
                note("probe: sent " + name);
                ++presses;
                if (app_->waitForLine(echo, kEchoWait, echoes + 1)) return presses;
                if (presses == kMaxPresses) {
                    breach(name + " went out " + std::to_string(kMaxPresses) +
                           " times and was never echoed");
                    return 0;
                }
                linkDeadline = Clock::now() + kLinkBack;
                continue;
            }
            note("probe: " + name + " not sent (no live connection)");
            // The send can also fail on a connection the program has closed and the peer has
            // not yet seen end: let it notice before waiting for the next one.
            std::this_thread::sleep_for(5ms);
            if (!peer_.waitForConnection(until(linkDeadline))) {
                breach("no live connection for 10 s to press " + name + " on");
                return 0;
            }
        }
    }

    static Clock::duration until(Clock::time_point deadline) {
        return std::max(Clock::duration::zero(), deadline - Clock::now());
    }

    std::string lastPowerLine() const {
        const auto texts = app_->texts();
        const auto it = std::find_if(texts.rbegin(), texts.rend(), [](const std::string& text) {
            return text == "[System] POWER ON" || text == "[System] POWER OFF";
        });
        return it == texts.rend() ? std::string() : *it;
    }

    Clock::time_point nthLine(const std::string& text, std::size_t nth) const {
        std::size_t seen = 0;
        for (const auto& line : app_->lines()) {
            if (line.text == text && ++seen == nth) return line.at;
        }
        return Clock::now();
    }

    /// When the wire's last line, a STOP after the last suction command OFF, was written, once
    /// no line has followed it for kWireSettle and "[System] POWER OFF" is the console's last
    /// power line; nullopt when that STOP is not written by `deadline`.
    std::optional<Clock::time_point> stoppedAndOff(Clock::time_point deadline) const {
        // Suction that an avoidance left OFF gets no second OFF: the manager sends only changes.
        const auto offAndStopped = [this](const std::vector<ReceivedLine>& lines) {
            if (lines.empty() || lines.back().text != STOP) return false;
            const auto suction = std::find_if(lines.rbegin(), lines.rend(), [](const auto& line) {
                return line.text == OFF || line.text == ON || line.text == UP;
            });
            if (suction == lines.rend()) return false;
            return suction->text == OFF || avoidanceOffDropped(*suction, lines.back().connection);
        };
        while (peer_.waitFor(offAndStopped, until(deadline))) {
            const auto wire = peer_.lines();
            std::this_thread::sleep_for(kWireSettle);
            if (peer_.lines().size() == wire.size() && lastPowerLine() == "[System] POWER OFF") {
                if (wire.back().at > deadline) return std::nullopt;
                return wire.back().at;
            }
            if (Clock::now() >= deadline) break;
        }
        return std::nullopt;
    }

    /// True when an avoidance began after `suction` went out and before the connection that
    /// carries the power-off's STOP: the avoidance's suction OFF, written right after its console
    /// line, met a hung-up link, which drops what it cannot deliver.
    bool avoidanceOffDropped(const ReceivedLine& suction, int stopConnection) const {
        if (suction.connection == stopConnection) return false;
        const auto console = app_->lines();
        return std::any_of(console.begin(), console.end(), [&](const auto& line) {
            return line.text == kAvoidanceStart && line.at > suction.at;
        });
    }

    void checkLines() {
        std::string last;
        for (const auto& line : app_->texts()) {
            if (!isConsoleLine(line)) breach("console line outside the contract: " + line, false);
            if (line == "[System] POWER ON" || line == "[System] POWER OFF") {
                if (line == last) breach("two " + line + " in a row", false);
                last = line;
            }
        }
        for (const auto& line : peer_.texts()) {
            if (!isWireLine(line)) breach("wire line outside the contract: " + line, false);
        }
    }

    std::string stamp(Clock::time_point at) const {
        std::ostringstream out;
        out << '+' << std::fixed << std::setprecision(3)
            << std::chrono::duration<double>(at - start_).count() << " s";
        return out.str();
    }

    static std::string shortened(const std::string& text) {
        return text.size() <= 160
                   ? text
                   : text.substr(0, 160) + "... (" + std::to_string(text.size()) + " bytes)";
    }

    /// The last lines of lumo_app's console, of what it wrote on the wire and of what the soak
    /// did, merged in time order.
    void printContext() const {
        std::vector<std::tuple<Clock::time_point, std::string, std::string>> entries;
        const auto console = app_->lines();
        for (auto i = console.size() - std::min(console.size(), kContextLines); i < console.size();
             ++i) {
            entries.emplace_back(console[i].at, "console", console[i].text);
        }
        const auto wire = peer_.lines();
        for (auto i = wire.size() - std::min(wire.size(), kContextLines); i < wire.size(); ++i) {
            entries.emplace_back(wire[i].at, "wire #" + std::to_string(wire[i].connection),
                                 wire[i].text);
        }
        for (const auto& doing : doings_) entries.emplace_back(doing.at, "soak", doing.what);
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return std::get<0>(a) < std::get<0>(b);
        });
        std::cerr << "  last " << kContextLines << " console lines, wire lines and soak doings:\n";
        for (const auto& [at, source, text] : entries) {
            std::cerr << "  " << std::setw(11) << stamp(at) << "  " << std::left << std::setw(9)
                      << source << std::right << ' ' << shortened(text) << '\n';
        }
    }

    void breach(const std::string& what, bool withContext = true) {
        breaches_.push_back(what);
        std::cerr << "breach at " << stamp(Clock::now()) << " (seed " << options_.seed
                  << "): " << shortened(what) << '\n';
        if (withContext && app_ != nullptr && ++contexts_ <= kBreachesWithContext) printContext();
    }

    int report() {
        const auto texts = app_->texts();
        const auto count = [&](const std::string& prefix) {
            return std::count_if(texts.begin(), texts.end(),
                                 [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
        };
        std::cout << "{\n"
                  << "  \"seed\": " << options_.seed << ",\n"
                  << "  \"seconds\": " << options_.seconds << ",\n"
                  << "  \"actions\": " << actions_ << ",\n"
                  << "  \"events_handled\": " << count(kEventEcho) << ",\n"
                  << "  \"power_ons\": " << count("[System] POWER ON") << ",\n"
                  << "  \"escapes\": " << count("front sensor interrupt") << ",\n"
                  << "  \"boosts\": " << count("Waiting for SIGALRM") << ",\n"
                  << "  \"power_off_probes\": " << probes_ << ",\n"
                  << "  \"power_off_probe_presses\": " << probePresses_ << ",\n"
                  << "  \"power_off_ms_max\": " << maxPowerOffMs_ << ",\n"
                  << "  \"wire_lines\": " << peer_.texts().size() << ",\n"
                  << "  \"connections\": " << peer_.connectionsAccepted() << ",\n"
                  << "  \"rss_kib_first\": " << firstRss_ << ",\n"
                  << "  \"rss_kib_max\": " << maxRss_ << ",\n"
                  << "  \"threads_max\": " << maxThreads_ << ",\n"
                  << "  \"stopped_early\": " << (stopRequested ? "true" : "false") << ",\n"
                  << "  \"breaches\": " << breaches_.size() << "\n}\n";
        if (!breaches_.empty()) return 1;
        return stopRequested ? 3 : 0;
    }

    struct Doing {
        Clock::time_point at;
        std::string what;
    };

    Options options_;
    std::mt19937 random_;
    FakeSimulator peer_;
    AppProcess* app_ = nullptr;
    Clock::time_point start_ = Clock::now();
    std::deque<Doing> doings_;
    std::size_t contexts_ = 0;
    bool ended_ = false;
    long actions_ = 0;
    long probes_ = 0;
    long probePresses_ = 0;
    long long maxPowerOffMs_ = 0;
    long firstRss_ = -1;
    long maxRss_ = 0;
    long maxThreads_ = 0;
    std::vector<std::string> breaches_;
};

}  // namespace

int main(int argc, char** argv) {
    // The peer writes to connections the program may have just dropped.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = requestStop;
    stop.sa_flags = SA_RESTART;  // the output readers' read() must not end on EINTR
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    return Soak(parse(argc, argv)).run();
}
