// liblumo_dilate.so with libfaketime, as `lumo_sim --speed N` preloads them into a controller:
// every time source the probe waits on must take a tenth of the time at x10, on the real clock,
// while the program's own clock shows the whole wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"

namespace lumo_sim::dilation::test {
namespace {

using namespace std::chrono_literals;

struct Wait {
    std::string source;
    double requested_ms = 0;
    double dilated_ms = 0;
    double real_ms = 0;
};

struct RoundTrip {
    std::string name;
    double set_ms = 0;
    double read_ms = 0;
};

struct ProbeRun {
    std::vector<Wait> waits;
    std::vector<RoundTrip> trips;
    std::string output;
    int status = -1;
};

double ms(long long ns) {
    return static_cast<double>(ns) / 1e6;
}

ProbeRun run_probe(int wait_ms, const std::vector<std::string>& sources,
                   const Environment& environment) {
    std::vector<std::string> arguments{std::to_string(wait_ms)};
    arguments.insert(arguments.end(), sources.begin(), sources.end());
    Child probe(LUMO_DILATE_PROBE, arguments, environment);
    ProbeRun run;
    std::tie(run.output, run.status) = probe.finish(120s);
    std::istringstream lines(run.output);
    std::string kind;
    while (lines >> kind) {
        std::string name;
        long long a = 0, b = 0, c = 0;
        if (kind == "wait" && lines >> name >> a >> b >> c) {
            run.waits.push_back({name, ms(a), ms(b), ms(c)});
        } else if (kind == "trip" && lines >> name >> a >> b) {
            run.trips.push_back({name, ms(a), ms(b)});
        } else {
            run.status = -2;  // a failure line, or one the test cannot read
            break;
        }
    }
    return run;
}

const std::string kFaketime = LUMO_FAKETIME_LIBRARY;

Environment dilated(const std::string& faketime) {
    return {{"LD_PRELOAD", std::string(LUMO_DILATE_PRELOAD) + ":" + kFaketime},
            {"FAKETIME", faketime}};
}

// A value set and read back may differ by 5 %, or by the kernel's coarsest tick (10 ms) seen at
// `rate`: socket timeouts are kept in ticks.
void expect_round_trips(const ProbeRun& run, double rate) {
    ASSERT_FALSE(run.trips.empty()) << run.output;
    for (const RoundTrip& trip : run.trips) {
        EXPECT_NEAR(trip.read_ms, trip.set_ms, std::max(trip.set_ms * 0.05, 10 * rate))
            << trip.name;
    }
}

TEST(ClockPreload, EveryTimeSourceRunsTenTimesFasterOnTheRealClock) {
    ASSERT_TRUE(std::filesystem::exists(kFaketime))
        << kFaketime << " is missing: `scripts/install-deps run` installs libfaketime";
    // Under a second and over: a library may take a different path for whole seconds.
    for (const int wait_ms : {300, 1000}) {
        const ProbeRun run = run_probe(wait_ms, {}, dilated("+0 x10"));
        ASSERT_EQ(run.status, 0) << run.output;
        ASSERT_FALSE(run.waits.empty());
        for (const Wait& wait : run.waits) {
            SCOPED_TRACE(wait.source + " for " + std::to_string(wait_ms) + " ms");
            EXPECT_GE(wait.real_ms, 0.8 * wait.requested_ms / 10);
            EXPECT_LT(wait.real_ms, wait.requested_ms / 2);
            EXPECT_GE(wait.dilated_ms, wait.requested_ms - 0.1);
        }
        expect_round_trips(run, 10);
    }
}

// Without any library the probe's two clocks agree and every wait lasts what it asked: it
// measures what the test above relies on.
TEST(ClockPreload, ProbeAloneSeesRealTimeOnBothClocks) {
    const ProbeRun run = run_probe(100, {}, {});
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_FALSE(run.waits.empty());
    for (const Wait& wait : run.waits) {
        SCOPED_TRACE(wait.source);
        EXPECT_GE(wait.real_ms, wait.requested_ms - 1);
        EXPECT_NEAR(wait.dilated_ms, wait.real_ms, 1);
    }
    expect_round_trips(run, 1);
}

// The calls the library wraps, with FAKETIME giving no usable rate: every wait lasts what it
// asked for, in real time, and values read back are those set.
TEST(ClockPreload, PassesCallsThroughWithoutAUsableRate) {
    const std::vector<std::string> wrapped{"setitimer",
                                           "ualarm",
                                           "pthread_cond_clockwait_monotonic",
                                           "sem_clockwait_monotonic",
                                           "sem_timedwait",
                                           "so_rcvtimeo",
                                           "sigtimedwait",
                                           "epoll_pwait2",
                                           "timer_settime_monotonic",
                                           "timerfd_abstime_monotonic",
                                           "condition_variable_wait_for",
                                           "getitimer",
                                           "setitimer_old_value",
                                           "ualarm_old_value",
                                           "timer_gettime",
                                           "timerfd_gettime",
                                           "getsockopt_so_rcvtimeo"};
    const std::vector<std::optional<std::string>> faketimes{std::nullopt, "+0 xjunk",  "+0 x0",
                                                            "+0 x-2",     "+0 x1e999", "+0 x"};
    for (const auto& faketime : faketimes) {
        SCOPED_TRACE(faketime.value_or("(unset)"));
        Environment environment{{"LD_PRELOAD", LUMO_DILATE_PRELOAD}};
        if (faketime) environment.emplace_back("FAKETIME", *faketime);
        const ProbeRun run = run_probe(50, wrapped, environment);
        ASSERT_EQ(run.status, 0) << run.output;
        ASSERT_FALSE(run.waits.empty());
        for (const Wait& wait : run.waits) {
            EXPECT_GE(wait.real_ms, wait.requested_ms - 1) << wait.source;
        }
        expect_round_trips(run, 1);
    }
}

}  // namespace
}  // namespace lumo_sim::dilation::test
