#pragma once

// Looking at the process's SIGALRM alarm from a test, with SIGALRM blocked in every thread.

#include <signal.h>
#include <sys/time.h>

#include <chrono>

namespace lumo::test {

/// Waits up to `timeout` for SIGALRM and takes it; false when none came.
inline bool takeAlarm(std::chrono::milliseconds timeout) {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>((timeout - seconds).count()) * 1'000'000L};
    return sigtimedwait(&alarm, nullptr, &wait) == SIGALRM;
}

/// Time left until the armed alarm; zero when disarmed.
inline std::chrono::microseconds alarmRemaining() {
    itimerval current{};
    getitimer(ITIMER_REAL, &current);
    return std::chrono::seconds(current.it_value.tv_sec) +
           std::chrono::microseconds(current.it_value.tv_usec);
}

/// Arms the alarm far ahead, so that a test can tell "restarted" and "left alone" apart.
inline void armAlarmFarAhead() {
    const itimerval farAhead{{0, 0}, {30, 0}};
    setitimer(ITIMER_REAL, &farAhead, nullptr);
}

/// Disarms the alarm and takes a pending SIGALRM, so that nothing leaks into the next test.
inline void clearAlarm() {
    const itimerval disarmed{{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &disarmed, nullptr);
    takeAlarm(std::chrono::milliseconds(0));
}

}  // namespace lumo::test
