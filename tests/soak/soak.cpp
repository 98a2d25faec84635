// Drives lumo_app through random presses, interrupts, sensor changes, outside alarms, garbage
// and hang-ups from a hostile simulator peer for a set time, and reports what it handled, its
// memory and thread envelope and every breach of its contract. Exits 1 on any breach.
//
//   lumo_soak --app build/dev/lumo_app --seconds 600

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app_process.h"
#include "contract.h"
#include "fake_simulator.h"

namespace {

using namespace lumo::test;
using namespace std::chrono_literals;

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

class Soak {
  public:
    explicit Soak(const Options& options) : options_(options), random_(options.seed) {}

    int run() {
        peer_.setHeartbeat(50ms);
        peer_.setSensors(127, 127, 30, 0);
        AppProcess app(options_.app);
        app_ = &app;
        if (!app.waitForLine(kReady) || !peer_.waitForConnection(5s)) {
            breach("lumo_app did not start and connect");
            return report();
        }
        const auto end = Clock::now() + std::chrono::seconds(options_.seconds);
        auto nextSample = Clock::now();
        auto nextProbe = Clock::now() + 10s;
        while (Clock::now() < end && breaches_.size() < 20) {
            act();
            if (Clock::now() >= nextSample) {
                sample();
                nextSample += 1s;
            }
            if (Clock::now() >= nextProbe) {
                probePowerOff();
                nextProbe = Clock::now() + 10s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(5, 50)));
        }
        probePowerOff();
        sample();
        checkLines();
        return report();
    }

  private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    void send(const std::string& line) {
        if (peer_.send(line + "\n")) ++actions_;
    }

    void act() {
        const int roll = pick(0, 99);
        if (roll < 30) {
            send(event(pick(0, 1) == 0 ? "BUTTON_ON" : "BUTTON_OFF"));
        } else if (roll < 32) {
            // Rare enough that the robot spends most of its time cleaning and boosting.
            send(INTERRUPT);
        } else if (roll < 60) {
            peer_.setSensors(pick(0, 1) ? 127 : pick(0, 40), pick(0, 1) ? 127 : pick(0, 70),
                             pick(0, 1) ? 127 : pick(0, 70), pick(0, 3) == 0 ? pick(1, 5) : 0);
        } else if (roll < 63) {
            app_->signal(SIGALRM);
            ++actions_;
        } else if (roll < 70) {
            static const std::vector<std::string> garbage = {
                std::string("\0\xff{\"type\": \"EVE", 15),   "{{{{\"\"\"\"}}}}",
                R"({"dust": 99999999999999999999})",         R"({"type": "interrupt"})",
                R"({"type": "EVENT", "name": "button_on"})", std::string(70000, '#')};
            send(garbage[static_cast<std::size_t>(pick(0, static_cast<int>(garbage.size()) - 1))]);
        } else if (roll < 71) {
            peer_.closeConnections();
            ++actions_;
        } else if (roll < 72) {
            peer_.setReplyDelay(std::chrono::milliseconds(pick(0, 1) ? 0 : 80));
        }
    }

    void sample() {
        const long rss = app_->residentKiB();
        const long threads = app_->threads();
        if (rss < 0 || !app_->running()) {
            breach("lumo_app ended");
            return;
        }
        if (firstRss_ < 0) firstRss_ = rss;
        maxRss_ = std::max(maxRss_, rss);
        maxThreads_ = std::max(maxThreads_, threads);
        if (rss > firstRss_ + 16 * 1024) breach("resident memory grew by more than 16 MiB");
        if (threads > 4) breach("more than 4 threads: " + std::to_string(threads));
        if (!app_->errors().empty()) breach("standard error: " + app_->errors());
    }

    /// POWER OFF must be answered within the longest escape and a margin.
    void probePowerOff() {
        const auto ons = app_->count("[System] POWER ON");
        const auto offs = app_->count("[System] POWER OFF");
        if (ons <= offs) return;
        const auto echoes = app_->count(kEventEcho + "BUTTON_OFF");
        bool taken = false;
        for (int attempt = 0; attempt < 20 && !taken; ++attempt) {
            taken = peer_.send(event("BUTTON_OFF") + "\n") &&
                    app_->waitForLine(kEventEcho + "BUTTON_OFF", 10s, echoes + 1);
        }
        if (!taken || !app_->waitForLine("[System] POWER OFF", 10s, offs + 1)) {
            breach("POWER OFF not answered within 10 s");
        }
        ++probes_;
    }

    void checkLines() {
        std::string last;
        for (const auto& line : app_->texts()) {
            if (!isConsoleLine(line)) breach("console line outside the contract: " + line);
            if (line == "[System] POWER ON" || line == "[System] POWER OFF") {
                if (line == last) breach("two " + line + " in a row");
                last = line;
            }
        }
        for (const auto& line : peer_.texts()) {
            if (!isWireLine(line)) breach("wire line outside the contract: " + line);
        }
    }

    void breach(const std::string& what) {
        breaches_.push_back(what);
        std::cerr << "breach: " << what << '\n';
    }

    int report() {
        const auto texts = app_->texts();
        const auto count = [&](const std::string& prefix) {
            return std::count_if(texts.begin(), texts.end(),
                                 [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
        };
        std::cout << "{\n"
                  << "  \"seconds\": " << options_.seconds << ",\n"
                  << "  \"actions\": " << actions_ << ",\n"
                  << "  \"events_handled\": " << count(kEventEcho) << ",\n"
                  << "  \"power_ons\": " << count("[System] POWER ON") << ",\n"
                  << "  \"escapes\": " << count("front sensor interrupt") << ",\n"
                  << "  \"boosts\": " << count("Waiting for SIGALRM") << ",\n"
                  << "  \"power_off_probes\": " << probes_ << ",\n"
                  << "  \"wire_lines\": " << peer_.texts().size() << ",\n"
                  << "  \"connections\": " << peer_.connectionsAccepted() << ",\n"
                  << "  \"rss_kib_first\": " << firstRss_ << ",\n"
                  << "  \"rss_kib_max\": " << maxRss_ << ",\n"
                  << "  \"threads_max\": " << maxThreads_ << ",\n"
                  << "  \"breaches\": " << breaches_.size() << "\n}\n";
        return breaches_.empty() ? 0 : 1;
    }

    Options options_;
    std::mt19937 random_;
    FakeSimulator peer_;
    AppProcess* app_ = nullptr;
    long actions_ = 0;
    long probes_ = 0;
    long firstRss_ = -1;
    long maxRss_ = 0;
    long maxThreads_ = 0;
    std::vector<std::string> breaches_;
};

}  // namespace

int main(int argc, char** argv) {
    // The peer writes to connections the program may have just dropped.
    signal(SIGPIPE, SIG_IGN);
    return Soak(parse(argc, argv)).run();
}
