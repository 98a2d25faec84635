/*
 * Moves the calling thread in and out of round-robin real-time scheduling, and probes in a forked
 * child whether that is permitted. Failures come back as text, with an empty string for success.
 */
#include "host/realtime.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumo_sim::realtime {

namespace {

constexpr const char* kRightNeeded =
    " (it needs root, CAP_SYS_NICE or an RLIMIT_RTPRIO of 1 or more)";

bool take_priority() {
    const sched_param param{kPriority};
    return ::sched_setscheduler(0, SCHED_RR, &param) == 0;
}

}  // namespace

std::string enter() {
    const auto us = [](std::chrono::milliseconds ms) {
        return static_cast<rlim_t>(std::chrono::microseconds(ms).count());
    };
    // RLIMIT_RTTIME counts microseconds, so 200 ms becomes 200000. The limit is set before the
    // priority so that the thread never runs real-time unbounded.
    const rlimit limit{us(kBudget), us(kHardBudget)};
    if (::setrlimit(RLIMIT_RTTIME, &limit) != 0) {
        return std::string("cannot bound its real-time CPU time: ") + std::strerror(errno);
    }
    if (!take_priority()) {
        return std::string("cannot take a real-time priority: ") + std::strerror(errno) +
               kRightNeeded;
    }
    return {};
}

void leave() {
    // SCHED_OTHER accepts no priority but 0. The CPU time limit set by enter() stays.
    const sched_param param{0};
    ::sched_setscheduler(0, SCHED_OTHER, &param);
}

std::string check_permitted() {
    const pid_t pid = ::fork();
    if (pid < 0) return std::string("cannot start a process: ") + std::strerror(errno);
    // _exit() skips the exit handlers and stdio buffers copied from the parent.
    if (pid == 0) ::_exit(take_priority() ? 0 : 1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return std::string("this user may not take a real-time priority") + kRightNeeded;
}

}  // namespace lumo_sim::realtime
