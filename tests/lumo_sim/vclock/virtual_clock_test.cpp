// Programs on the virtual clock, driven as lumo_sim drives a controller: run until every thread
// waits, then move the time to the next deadline. The probe waits on every time source a program
// can use and must see each take exactly its time, in far less real time; a program that holds the
// clock must end the run with a line that names its thread.
#include "vclock/virtual_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/controller_process.h"

namespace lumo_sim::vclock {
namespace {

using namespace std::chrono_literals;

struct ClockRun {
    std::vector<std::string> lines;  // its standard output
    std::string ended;               // how it ended, when it did
    std::optional<std::string> stall;
    std::chrono::nanoseconds virtual_time{0};
};

ClockRun run_on_clock(const std::string& program, const std::vector<std::string>& arguments) {
    ClockRun run;
    VirtualClock clock(12345);
    ControllerProcess::Launch launch;
    launch.environment = clock.environment(LUMO_VCLOCK_LIBRARY);
    launch.keep_open = clock.descriptor();
    launch.read_when_asked = true;
    clock.expect_program();
    ControllerProcess process(
        program, arguments,
        [&](auto, ConsoleStream stream, std::string line) {
            if (stream == ConsoleStream::Out) run.lines.push_back(std::move(line));
        },
        [&](auto, std::string how) { run.ended = std::move(how); }, std::move(launch));
    clock.program_started(process.pid());
    const auto read = [&] { return process.read_now({}); };
    for (;;) {
        run.stall = clock.run_controller(read);
        if (run.stall || !process.read_now({})) break;
        const std::optional<std::chrono::nanoseconds> next = clock.next_deadline();
        if (!next) {
            run.stall = "every thread waits with no deadline";
            break;
        }
        clock.advance_to(*next);
    }
    run.virtual_time = clock.now();
    return run;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

// Every time source a controller could wait on takes exactly the time it asked for on the virtual
// clock, and what it sets it reads back unchanged, since no time passes while it computes.
TEST(VirtualClock, EveryTimeSourceWaitsExactlyItsTime) {
    constexpr long long kWaitMs = 2000;
    const ClockRun run =
        run_on_clock(LUMO_VCLOCK_PROBE, {"--no-watchdog", std::to_string(kWaitMs)});
    ASSERT_FALSE(run.stall) << *run.stall;
    EXPECT_EQ(run.ended, "exited with status 0");
    int waits = 0;
    int trips = 0;
    for (const std::string& line : run.lines) {
        const std::vector<std::string> w = words(line);
        ASSERT_GE(w.size(), 2u) << line;
        EXPECT_NE(w[0], "fail") << line;
        if (w[0] == "wait") {
            ++waits;
            ASSERT_EQ(w.size(), 5u) << line;
            EXPECT_EQ(w[3], w[2]) << w[1] << ": waited " << w[3] << " ns for " << w[2];
        } else if (w[0] == "trip") {
            ++trips;
            ASSERT_EQ(w.size(), 4u) << line;
            EXPECT_EQ(w[3], w[2]) << w[1] << ": set " << w[2] << " ns, read " << w[3];
        }
    }
    EXPECT_EQ(waits, 36);
    EXPECT_EQ(trips, 9);
    // Each wait moved the clock by its own time, and nothing else did.
    EXPECT_GE(run.virtual_time, std::chrono::milliseconds(36 * kWaitMs) - 2s);
}

TEST(VirtualClock, AThreadThatHoldsTheClockEndsTheRunNamingIt) {
    const struct {
        const char* mode;
        const char* says;
    } cases[] = {
        {"spin", "without waiting"},
        {"kernel-wait", "in the kernel (system call futex)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const ClockRun run = run_on_clock(LUMO_VCLOCK_STUCK, {c.mode});
        ASSERT_TRUE(run.stall);
        EXPECT_NE(run.stall->find("thread 'stuck'"), std::string::npos) << *run.stall;
        EXPECT_NE(run.stall->find(c.says), std::string::npos) << *run.stall;
        EXPECT_EQ(run.lines, std::vector<std::string>{"ready"});
    }
}

}  // namespace
}  // namespace lumo_sim::vclock
