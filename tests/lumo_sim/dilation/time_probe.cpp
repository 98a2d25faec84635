// Waits on every time source a controller could use and says, for each, how long the wait took on
// the clock the program sees (clock_gettime, through whatever library is preloaded) and on the
// real clock (the raw system call, which no preloaded library sees). Then sets timeouts and timers
// and reads them back.
//
//   time_probe [--no-watchdog] WAIT_MS [SOURCE...]
//
// --no-watchdog leaves out the thread that fails a wait outliving its time, which waits with raw
// system calls: on a virtual clock such a wait is seen by no one and holds the clock.
//
// Prints one line per source:
//   wait SOURCE REQUESTED_NS DILATED_NS REAL_NS
//   trip SOURCE SET_NS READ_NS
//   fail SOURCE WHY            (and the status is 1)
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Nanoseconds = std::int64_t;
constexpr Nanoseconds kPerSecond = 1'000'000'000;
constexpr Nanoseconds kPerMs = 1'000'000;

// The signals the waits take; blocked in every thread so that only sigwait() sees them.
constexpr int kItimerSignal = SIGALRM;
// Differs from the interval timer's signal, so an expiry of one kind of timer cannot be taken for
// the other.
constexpr int kPosixTimerSignal = SIGUSR1;
// No code in the probe raises it, so a wait for it can end only by its timeout.
constexpr int kNeverSent = SIGUSR2;

// Marks the failure of one source. main() catches this type alone, reports the source and goes on
// with the next.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Adds the text of errno, so errno must hold the reason when this is called; code that gets an
// error number as a return value stores it there first.
[[noreturn]] void fail(const std::string& what) {
    throw Failure(what + ": " + std::strerror(errno));
}

void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

Nanoseconds to_ns(const timespec& t) {
    return t.tv_sec * kPerSecond + t.tv_nsec;
}
Nanoseconds to_ns(const timeval& t) {
    return t.tv_sec * kPerSecond + t.tv_usec * 1000;
}
// `ns` must not be negative, or the nanosecond part would be negative and the kernel would reject
// it. 1,500,000,000 gives {1, 500000000}.
timespec to_timespec(Nanoseconds ns) {
    return {ns / kPerSecond, ns % kPerSecond};
}
// Drops what is below a microsecond: 1,234,567,890 gives {1, 234567}. Under 1000 ns the result
// would be zero, which disarms a timer or means no timeout on a socket; the probe's waits are at
// least 1 ms.
timeval to_timeval(Nanoseconds ns) {
    return {ns / kPerSecond, (ns % kPerSecond) / 1000};
}

// Absolute deadlines in the waits start from this clock, because a program can only compute them
// from the time it is shown.
Nanoseconds seen_now(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return to_ns(now);
}

// Takes the same clock ids as seen_now(), so the two can be set side by side: at x10, a wait that
// shows 300 ms there should show about 30 ms here.
Nanoseconds real_now(clockid_t clock) {
    timespec now{};
    ::syscall(SYS_clock_gettime, clock, &now);
    return to_ns(now);
}

sigset_t only(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    return set;
}

// The signal must already be blocked: its default action would end the process. One that arrives
// before sigwait() is called stays pending and is taken at once, so a short timer is not missed.
void take(int signal) {
    const sigset_t set = only(signal);
    int taken = 0;
    check(::sigwait(&set, &taken) == 0 && taken == signal, "sigwait");
}

// Waits until `wait` says the deadline passed, over spurious wake-ups.
void until_timed_out(const std::function<int()>& wait, const char* what) {
    // `wait` must use an absolute deadline or finish in one call, so that going round again does
    // not lengthen the wait. 0 counts as a spurious wake-up, since nobody signals these objects.
    for (;;) {
        const int rc = wait();
        if (rc == ETIMEDOUT) return;
        if (rc != 0 && rc != EINTR) {
            // The calls wrapped here return their error number, while fail() reads errno.
            errno = rc;
            fail(what);
        }
    }
}

// A wait that returns once `ms` have passed, or reports its error with -1 and errno.
void retry_eintr(const std::function<int()>& call, const char* what) {
    int rc = 0;
    do rc = call();
    while (rc == -1 && errno == EINTR);
    check(rc != -1, what);
}

// Owns one descriptor. If the value is negative the constructor throws, and the destructor, which
// then does not run, closes nothing; copying is barred because two owners would close the same
// descriptor twice.
struct Fd {
    int fd;
    explicit Fd(int value, const char* what) : fd(value) { check(fd >= 0, what); }
    ~Fd() { ::close(fd); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// A condition variable nobody signals and its mutex, which stays locked for the object's whole
// life because the waits must be entered with it held.
struct CondMutex {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond{};
    explicit CondMutex(clockid_t clock) {
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        // The clock is fixed when the condition variable is made: pthread_cond_timedwait() takes
        // no clock argument and reads its deadline on this one.
        pthread_condattr_setclock(&attributes, clock);
        pthread_cond_init(&cond, &attributes);
        pthread_condattr_destroy(&attributes);
        pthread_mutex_lock(&mutex);
    }
    ~CondMutex() {
        pthread_mutex_unlock(&mutex);
        pthread_cond_destroy(&cond);
    }
};

// Each wait takes the wait asked for in ms and gives back what it asked of the clock, in ns:
// whole seconds for sleep() and alarm(), under a second for ualarm().
using Wait = std::function<Nanoseconds(Nanoseconds)>;

// Rounds down, but not below one second: 300 ms gives 1 and 2500 ms gives 2. Callers return the
// rounded figure, so a wait is judged by what was really asked.
Nanoseconds whole_seconds(Nanoseconds ns) {
    return std::max<Nanoseconds>(1, ns / kPerSecond);
}

Nanoseconds cond_timedwait(clockid_t clock, Nanoseconds wait) {
    CondMutex waiter(clock);
    // Must come from the clock given to CondMutex. A monotonic deadline read on the realtime clock
    // would normally be long past, and the wait would end at once.
    const timespec deadline = to_timespec(seen_now(clock) + wait);
    until_timed_out([&] { return pthread_cond_timedwait(&waiter.cond, &waiter.mutex, &deadline); },
                    "pthread_cond_timedwait");
    return wait;
}

Nanoseconds cond_clockwait(clockid_t clock, Nanoseconds wait) {
    // Made with the realtime clock on purpose of contrast: a monotonic wait can then get its clock
    // only from the argument of pthread_cond_clockwait().
    CondMutex waiter(CLOCK_REALTIME);
    const timespec deadline = to_timespec(seen_now(clock) + wait);
    until_timed_out(
        [&] { return pthread_cond_clockwait(&waiter.cond, &waiter.mutex, clock, &deadline); },
        "pthread_cond_clockwait");
    return wait;
}

Nanoseconds sem_wait_until(bool on_clock, clockid_t clock, Nanoseconds wait) {
    sem_t semaphore;
    // The count starts at 0 and nothing posts, so the wait cannot succeed. sem_timedwait() reads
    // its deadline on CLOCK_REALTIME, hence `clock` must be that one when `on_clock` is false.
    sem_init(&semaphore, 0, 0);
    const timespec deadline = to_timespec(seen_now(clock) + wait);
    until_timed_out(
        [&] {
            const int rc = on_clock ? sem_clockwait(&semaphore, clock, &deadline)
                                    : sem_timedwait(&semaphore, &deadline);
            // Semaphore calls return -1 and set errno; until_timed_out() expects the error number
            // itself.
            return rc == 0 ? 0 : errno;
        },
        "sem_timedwait");
    sem_destroy(&semaphore);
    return wait;
}

Nanoseconds clock_sleep(clockid_t clock, bool absolute, Nanoseconds wait) {
    const timespec request = to_timespec(absolute ? seen_now(clock) + wait : wait);
    until_timed_out(
        [&] {
            const int rc = clock_nanosleep(clock, absolute ? TIMER_ABSTIME : 0, &request, nullptr);
            // A completed sleep returns 0, which until_timed_out() would take for a spurious
            // wake-up and sleep again, so it is turned into ETIMEDOUT. Failures are already error
            // numbers.
            return rc == 0 ? ETIMEDOUT : rc;
        },
        "clock_nanosleep");
    return wait;
}

Nanoseconds itimer(Nanoseconds wait) {
    // The zero interval makes the timer fire once. A repeating one would leave further SIGALRMs
    // pending for the next source that waits on that signal.
    const itimerval once{{0, 0}, to_timeval(wait)};
    check(::setitimer(ITIMER_REAL, &once, nullptr) == 0, "setitimer");
    take(kItimerSignal);
    return wait;
}

Nanoseconds posix_timer(clockid_t clock, bool absolute, Nanoseconds wait) {
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = kPosixTimerSignal;
    timer_t timer{};
    check(timer_create(clock, &event, &timer) == 0, "timer_create");
    const itimerspec once{{0, 0}, to_timespec(absolute ? seen_now(clock) + wait : wait)};
    const int rc = timer_settime(timer, absolute ? TIMER_ABSTIME : 0, &once, nullptr);
    // Waits for the signal only if the timer was armed; otherwise nothing would send it and the
    // probe would hang here.
    if (rc == 0) take(kPosixTimerSignal);
    // Deleted before the result is checked, so that the throw on failure leaves no timer behind.
    timer_delete(timer);
    check(rc == 0, "timer_settime");
    return wait;
}

Nanoseconds timerfd(clockid_t clock, bool absolute, Nanoseconds wait) {
    // Made without TFD_NONBLOCK, so the read below blocks until the first expiry instead of
    // failing with EAGAIN.
    const Fd timer(timerfd_create(clock, TFD_CLOEXEC), "timerfd_create");
    const itimerspec once{{0, 0}, to_timespec(absolute ? seen_now(clock) + wait : wait)};
    check(timerfd_settime(timer.fd, absolute ? TFD_TIMER_ABSTIME : 0, &once, nullptr) == 0,
          "timerfd_settime");
    std::uint64_t expirations = 0;
    retry_eintr(
        [&] { return static_cast<int>(::read(timer.fd, &expirations, sizeof expirations)); },
        "read timerfd");
    return wait;
}

// A receive with nothing to read, or a send into a full socket, that gives up after `wait`.
Nanoseconds socket_timeout(int option, Nanoseconds wait) {
    int pair[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "socketpair");
    const Fd near(pair[0], "socketpair");
    // Kept open through the wait: with the other end closed, a receive would return 0 at once and
    // a send would fail with EPIPE, neither of them a timeout.
    const Fd far(pair[1], "socketpair");
    char byte = 0;
    if (option == SO_SNDTIMEO) {
        check(::fcntl(near.fd, F_SETFL, O_NONBLOCK) == 0, "fcntl");
        // Fills the socket byte by byte until a send would block. Nobody reads from the other end,
        // so the later send finds no room.
        while (::send(near.fd, &byte, 1, 0) == 1) {
        }
        // Back to blocking mode, since a non-blocking send ignores the timeout and fails at once
        // with EAGAIN, the very error a timeout gives.
        check(::fcntl(near.fd, F_SETFL, 0) == 0, "fcntl");
    }
    const timeval timeout = to_timeval(wait);
    check(::setsockopt(near.fd, SOL_SOCKET, option, &timeout, sizeof timeout) == 0, "setsockopt");
    const ssize_t moved =
        option == SO_SNDTIMEO ? ::send(near.fd, &byte, 1, 0) : ::recv(near.fd, &byte, 1, 0);
    if (moved != -1 || (errno != EAGAIN && errno != EWOULDBLOCK)) fail("socket did not time out");
    return wait;
}

Nanoseconds std_cv(const std::function<void(std::condition_variable&, std::unique_lock<std::mutex>&,
                                            Nanoseconds)>& wait,
                   Nanoseconds ns) {
    // Nobody notifies the condition variable, and the callers' predicates stay false, so `wait`
    // goes on to its deadline. The lock is held on entry, as the standard requires.
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock lock(mutex);
    wait(cv, lock, ns);
    return ns;
}

// The name is both what a caller selects by and what is printed. It must be a string literal or
// live as long, because the watchdog keeps the pointer.
struct Source {
    const char* name;
    Wait wait;
};

std::vector<Source> sources() {
    using std::chrono::nanoseconds;
    // As a predicate it sends a spurious wake-up back to waiting, so that such a wake-up cannot
    // pass for the end of the wait.
    const auto never = [] { return false; };
    return {
        {"sleep",
         [](Nanoseconds ns) {
             const Nanoseconds seconds = whole_seconds(ns);
             // sleep() returns the seconds left when a signal cuts it short, so the loop sleeps
             // just the remainder.
             unsigned left = static_cast<unsigned>(seconds);
             while (left > 0) left = ::sleep(left);
             return seconds * kPerSecond;
         }},
        {"usleep",
         [](Nanoseconds ns) {
             check(::usleep(static_cast<useconds_t>(ns / 1000)) == 0, "usleep");
             return ns;
         }},
        {"nanosleep",
         [](Nanoseconds ns) {
             // An interrupted nanosleep() writes the time left into the same variable, so the
             // retry does not start again from the full wait.
             timespec left = to_timespec(ns);
             retry_eintr([&] { return ::nanosleep(&left, &left); }, "nanosleep");
             return ns;
         }},
        {"clock_nanosleep_monotonic",
         [](Nanoseconds ns) { return clock_sleep(CLOCK_MONOTONIC, false, ns); }},
        {"clock_nanosleep_abstime_monotonic",
         [](Nanoseconds ns) { return clock_sleep(CLOCK_MONOTONIC, true, ns); }},
        {"clock_nanosleep_abstime_realtime",
         [](Nanoseconds ns) { return clock_sleep(CLOCK_REALTIME, true, ns); }},
        {"pthread_cond_timedwait_realtime",
         [](Nanoseconds ns) { return cond_timedwait(CLOCK_REALTIME, ns); }},
        {"pthread_cond_timedwait_monotonic",
         [](Nanoseconds ns) { return cond_timedwait(CLOCK_MONOTONIC, ns); }},
        {"pthread_cond_clockwait_monotonic",
         [](Nanoseconds ns) { return cond_clockwait(CLOCK_MONOTONIC, ns); }},
        {"pthread_cond_clockwait_realtime",
         [](Nanoseconds ns) { return cond_clockwait(CLOCK_REALTIME, ns); }},
        {"sem_timedwait", [](Nanoseconds ns) { return sem_wait_until(false, CLOCK_REALTIME, ns); }},
        {"sem_clockwait_monotonic",
         [](Nanoseconds ns) { return sem_wait_until(true, CLOCK_MONOTONIC, ns); }},
        {"sem_clockwait_realtime",
         [](Nanoseconds ns) { return sem_wait_until(true, CLOCK_REALTIME, ns); }},
        {"poll",
         [](Nanoseconds ns) {
             // With no descriptors to watch, 0 can mean only that the time ran out. The division
             // is exact, because main() passes whole milliseconds.
             check(::poll(nullptr, 0, static_cast<int>(ns / kPerMs)) == 0, "poll");
             return ns;
         }},
        {"ppoll",
         [](Nanoseconds ns) {
             const timespec timeout = to_timespec(ns);
             check(::ppoll(nullptr, 0, &timeout, nullptr) == 0, "ppoll");
             return ns;
         }},
        {"select",
         [](Nanoseconds ns) {
             // Not const, unlike the timeout of pselect(): Linux writes the time left back into
             // it.
             timeval timeout = to_timeval(ns);
             check(::select(0, nullptr, nullptr, nullptr, &timeout) == 0, "select");
             return ns;
         }},
        {"pselect",
         [](Nanoseconds ns) {
             const timespec timeout = to_timespec(ns);
             check(::pselect(0, nullptr, nullptr, nullptr, &timeout, nullptr) == 0, "pselect");
             return ns;
         }},
        {"epoll_wait",
         [](Nanoseconds ns) {
             // Nothing is added to this epoll instance, so no event can end the wait early and 0
             // means the timeout passed.
             const Fd epoll(epoll_create1(EPOLL_CLOEXEC), "epoll_create1");
             epoll_event event{};
             check(epoll_wait(epoll.fd, &event, 1, static_cast<int>(ns / kPerMs)) == 0,
                   "epoll_wait");
             return ns;
         }},
        {"epoll_pwait",
         [](Nanoseconds ns) {
             const Fd epoll(epoll_create1(EPOLL_CLOEXEC), "epoll_create1");
             epoll_event event{};
             check(epoll_pwait(epoll.fd, &event, 1, static_cast<int>(ns / kPerMs), nullptr) == 0,
                   "epoll_pwait");
             return ns;
         }},
        {"epoll_pwait2",
         [](Nanoseconds ns) {
             const Fd epoll(epoll_create1(EPOLL_CLOEXEC), "epoll_create1");
             epoll_event event{};
             // Unlike the two calls before it, this one takes its timeout as a timespec, not as
             // milliseconds.
             const timespec timeout = to_timespec(ns);
             check(epoll_pwait2(epoll.fd, &event, 1, &timeout, nullptr) == 0, "epoll_pwait2");
             return ns;
         }},
        {"setitimer", itimer},
        {"alarm",
         [](Nanoseconds ns) {
             const Nanoseconds seconds = whole_seconds(ns);
             ::alarm(static_cast<unsigned>(seconds));
             take(kItimerSignal);
             return seconds * kPerSecond;
         }},
        {"ualarm",
         [](Nanoseconds ns) {
             // ualarm() takes less than a second.
             const Nanoseconds wait = std::min<Nanoseconds>(ns, 999 * kPerMs);
             ::ualarm(static_cast<useconds_t>(wait / 1000), 0);
             take(kItimerSignal);
             // The shortened wait is what gets reported: asked for 1000 ms, this source says 999
             // ms.
             return wait;
         }},
        {"timer_settime_monotonic",
         [](Nanoseconds ns) { return posix_timer(CLOCK_MONOTONIC, false, ns); }},
        {"timer_settime_abstime_realtime",
         [](Nanoseconds ns) { return posix_timer(CLOCK_REALTIME, true, ns); }},
        {"timerfd_monotonic", [](Nanoseconds ns) { return timerfd(CLOCK_MONOTONIC, false, ns); }},
        {"timerfd_abstime_monotonic",
         [](Nanoseconds ns) { return timerfd(CLOCK_MONOTONIC, true, ns); }},
        {"so_rcvtimeo", [](Nanoseconds ns) { return socket_timeout(SO_RCVTIMEO, ns); }},
        {"so_sndtimeo", [](Nanoseconds ns) { return socket_timeout(SO_SNDTIMEO, ns); }},
        {"sigtimedwait",
         [](Nanoseconds ns) {
             const sigset_t set = only(kNeverSent);
             const timespec timeout = to_timespec(ns);
             // The signal is blocked and not sent, so the call must fail, and EAGAIN is how it
             // reports a timeout; any other outcome fails the source.
             if (::sigtimedwait(&set, nullptr, &timeout) != -1 || errno != EAGAIN) {
                 fail("sigtimedwait did not time out");
             }
             return ns;
         }},
        {"condition_variable_wait_for",
         [never](Nanoseconds ns) {
             return std_cv([&](auto& cv, auto& lock,
                               Nanoseconds wait) { cv.wait_for(lock, nanoseconds(wait), never); },
                           ns);
         }},
        {"condition_variable_wait_until_steady",
         [never](Nanoseconds ns) {
             return std_cv(
                 [&](auto& cv, auto& lock, Nanoseconds wait) {
                     // The deadline is built from the time the program sees, so both the reading
                     // of the clock and the wait itself must be on the same scale.
                     cv.wait_until(lock, std::chrono::steady_clock::now() + nanoseconds(wait),
                                   never);
                 },
                 ns);
         }},
        {"condition_variable_wait_until_system",
         [never](Nanoseconds ns) {
             return std_cv(
                 [&](auto& cv, auto& lock, Nanoseconds wait) {
                     cv.wait_until(lock, std::chrono::system_clock::now() + nanoseconds(wait),
                                   never);
                 },
                 ns);
         }},
        {"future_wait_for",
         [](Nanoseconds ns) {
             // Has to outlive the wait: destroying an unkept promise makes its future ready with
             // an error, and wait_for() would no longer report a timeout.
             std::promise<void> never_kept;
             if (never_kept.get_future().wait_for(nanoseconds(ns)) != std::future_status::timeout) {
                 fail("future_wait_for did not time out");
             }
             return ns;
         }},
        {"counting_semaphore_try_acquire_for",
         [](Nanoseconds ns) {
             std::counting_semaphore<1> empty(0);
             if (empty.try_acquire_for(nanoseconds(ns))) fail("an empty semaphore was acquired");
             return ns;
         }},
        {"this_thread_sleep_for",
         [](Nanoseconds ns) {
             std::this_thread::sleep_for(nanoseconds(ns));
             return ns;
         }},
    };
}

// Values set and read back: what the program reads must be what it set, on its own clock.
struct RoundTrip {
    // `run` gives the value set first and the value read back second.
    const char* name;
    std::function<std::pair<Nanoseconds, Nanoseconds>()> run;
};

std::pair<Nanoseconds, Nanoseconds> socket_option(int option) {
    // Left unconnected, since the option is set and read without any data being sent.
    const Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket");
    constexpr Nanoseconds kSet = 200 * kPerMs;
    const timeval set = to_timeval(kSet);
    check(::setsockopt(sock.fd, SOL_SOCKET, option, &set, sizeof set) == 0, "setsockopt");
    timeval read{};
    socklen_t length = sizeof read;
    check(::getsockopt(sock.fd, SOL_SOCKET, option, &read, &length) == 0, "getsockopt");
    return {kSet, to_ns(read)};
}

// An interval timer of 5 s read back at once: what remains of it, a little under 5 s.
constexpr Nanoseconds kTimerSet = 5 * kPerSecond;

std::vector<RoundTrip> round_trips() {
    return {
        {"getitimer",
         [] {
             const itimerval set{{0, 0}, to_timeval(kTimerSet)};
             check(::setitimer(ITIMER_REAL, &set, nullptr) == 0, "setitimer");
             itimerval read{};
             check(::getitimer(ITIMER_REAL, &read) == 0, "getitimer");
             // An all-zero value disarms the timer, so it does not run on after the reading.
             const itimerval off{};
             ::setitimer(ITIMER_REAL, &off, nullptr);
             return std::pair{kTimerSet, to_ns(read.it_value)};
         }},
        {"setitimer_old_value",
         [] {
             const itimerval set{{0, 0}, to_timeval(kTimerSet)};
             check(::setitimer(ITIMER_REAL, &set, nullptr) == 0, "setitimer");
             itimerval old{};
             const itimerval off{};
             // Disarming hands back what was left of the previous setting, which is the value
             // under test.
             check(::setitimer(ITIMER_REAL, &off, &old) == 0, "setitimer");
             return std::pair{kTimerSet, to_ns(old.it_value)};
         }},
        {"setitimer_interval",
         [] {
             // The first field is the interval and the second the first expiry. The interval does
             // not count down, so it should read back as the full 5 s.
             const itimerval set{to_timeval(kTimerSet), to_timeval(kTimerSet)};
             check(::setitimer(ITIMER_REAL, &set, nullptr) == 0, "setitimer");
             itimerval read{};
             check(::getitimer(ITIMER_REAL, &read) == 0, "getitimer");
             const itimerval off{};
             ::setitimer(ITIMER_REAL, &off, nullptr);
             return std::pair{kTimerSet, to_ns(read.it_interval)};
         }},
        {"ualarm_old_value",
         [] {
             constexpr Nanoseconds kSet = 900 * kPerMs;
             ::ualarm(static_cast<useconds_t>(kSet / 1000), 0);
             // A zero ualarm() cancels the alarm and returns what was left in microseconds, hence
             // the factor of 1000. 900 ms keeps within the call's limit of less than a second.
             const Nanoseconds old = static_cast<Nanoseconds>(::ualarm(0, 0)) * 1000;
             return std::pair{kSet, old};
         }},
        {"alarm_old_value",
         [] {
             ::alarm(5);
             // alarm(0) cancels the alarm and returns whole seconds, so this reading is coarser
             // than the others.
             return std::pair{kTimerSet, static_cast<Nanoseconds>(::alarm(0)) * kPerSecond};
         }},
        {"timer_gettime",
         [] {
             sigevent event{};
             event.sigev_notify = SIGEV_SIGNAL;
             event.sigev_signo = kPosixTimerSignal;
             timer_t timer{};
             check(timer_create(CLOCK_MONOTONIC, &event, &timer) == 0, "timer_create");
             const itimerspec set{{0, 0}, to_timespec(kTimerSet)};
             itimerspec read{};
             // Both results are gathered before the timer is deleted and checked after, so a
             // failure leaves no timer armed.
             const bool ok =
                 timer_settime(timer, 0, &set, nullptr) == 0 && timer_gettime(timer, &read) == 0;
             timer_delete(timer);
             check(ok, "timer_gettime");
             return std::pair{kTimerSet, to_ns(read.it_value)};
         }},
        {"timerfd_gettime",
         [] {
             const Fd timer(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC), "timerfd_create");
             const itimerspec set{{0, 0}, to_timespec(kTimerSet)};
             itimerspec read{};
             check(timerfd_settime(timer.fd, 0, &set, nullptr) == 0 &&
                       timerfd_gettime(timer.fd, &read) == 0,
                   "timerfd_gettime");
             return std::pair{kTimerSet, to_ns(read.it_value)};
         }},
        {"getsockopt_so_rcvtimeo", [] { return socket_option(SO_RCVTIMEO); }},
        {"getsockopt_so_sndtimeo", [] { return socket_option(SO_SNDTIMEO); }},
    };
}

// A futex wait the C library's syscall() does not see, nor a library preloaded to wrap it.
long raw_futex(int* word, int operation, int value, const timespec* until) {
#if defined(__x86_64__)
    // On x86-64 Linux the number goes in and the result comes out in rax. Arguments four to six
    // belong in r10, r8 and r9, which have no constraint letters, hence the register variables.
    // The instruction itself overwrites rcx and r11, and "memory" is there because the kernel
    // reads the futex word.
    long result = SYS_futex;
    register long timeout asm("r10") = reinterpret_cast<long>(until);
    register long unused asm("r8") = 0;
    register long bitset asm("r9") = FUTEX_BITSET_MATCH_ANY;
    asm volatile("syscall"
                 : "+a"(result)
                 : "D"(word), "S"(static_cast<long>(operation)), "d"(static_cast<long>(value)),
                   "r"(timeout), "r"(unused), "r"(bitset)
                 : "rcx", "r11", "memory");
    // An error comes back as a negative number and errno is left alone. The callers ignore the
    // result: the watchdog looks at its state again after each return.
    return result;
#else
    return ::syscall(SYS_futex, word, operation, value, until, nullptr, FUTEX_BITSET_MATCH_ANY);
#endif
}

// Fails the probe, naming the source, when a wait outlives what it asked for by 5 s of real time,
// as it would if its deadline were never converted. It waits with raw system calls, which no
// preloaded library sees: a futex on the count of guards, until the real deadline.
class Watchdog {
  public:
    // The detached thread uses this object until the process ends, so the object must not be
    // destroyed. The probe's signals must be blocked beforehand: a new thread inherits the mask,
    // and one that left them open could receive SIGALRM and end the process.
    Watchdog() {
        std::thread([this] { watch(); }).detach();
    }
    void guard(const char* name, Nanoseconds wait) {
        name_.store(name);
        // Name and deadline are stored before the count goes up. The watching thread reads the
        // count first, so once it sees the new count it also sees a deadline at least as new. The
        // deadline stands until the next guard replaces it.
        deadline_.store(real_now(CLOCK_MONOTONIC) + wait + 5 * kPerSecond);
        guards_.fetch_add(1);
        // Wakes the thread, which may be asleep until the previous deadline or, before the first
        // guard, practically for ever.
        raw_futex(futex_word(), FUTEX_WAKE_PRIVATE, 1, nullptr);
    }

  private:
    int* futex_word() { return reinterpret_cast<int*>(&guards_); }

    [[noreturn]] void watch() {
        for (;;) {
            const int guards = guards_.load();
            const Nanoseconds deadline = deadline_.load();
            // Until the first guard the deadline is 0, long past, so the count has to be tested
            // too.
            if (guards > 0 && real_now(CLOCK_MONOTONIC) >= deadline) {
                std::printf("fail %s did not return within 5 s of its time\n", name_.load());
                std::fflush(stdout);
                // The main thread is stuck in its wait and cannot be unwound, so the process ends
                // without destructors or exit handlers. That also skips flushing stdout, hence the
                // flush before it.
                std::_Exit(1);
            }
            // The bitset form of the futex wait takes an absolute time, on the monotonic clock
            // unless told otherwise, which is the clock the deadline was computed on.
            const timespec until = to_timespec(guards > 0 ? deadline : kForever);
            // The kernel sleeps only if the count still equals `guards`. A guard() that slips in
            // after the load therefore makes this return at once, and its wake-up is not lost.
            raw_futex(futex_word(), FUTEX_WAIT_BITSET_PRIVATE, guards, &until);
        }
    }

    // About 146 years, far enough never to pass in a run and still a valid timespec.
    static constexpr Nanoseconds kForever = std::numeric_limits<Nanoseconds>::max() / 2;
    // The futex call is given the atomic's address as a plain int, so the two must have the same
    // size.
    static_assert(sizeof(std::atomic<int>) == sizeof(int));

    std::atomic<const char*> name_{""};
    std::atomic<Nanoseconds> deadline_{0};
    std::atomic<int> guards_{0};
};

void report_wait(Watchdog* watchdog, const Source& source, Nanoseconds wait) {
    // Raised to at least 1 s, because sleep() and alarm() round a shorter wait up to that. A 300
    // ms wait is thus allowed 1 s + 5 s = 6 s of real time.
    if (watchdog != nullptr) watchdog->guard(source.name, wait < kPerSecond ? kPerSecond : wait);
    // The clock the program sees is read first here and last below, so its interval encloses the
    // real one. Without dilation it comes out equal or slightly longer, not shorter.
    const Nanoseconds seen_start = seen_now(CLOCK_MONOTONIC);
    const Nanoseconds real_start = real_now(CLOCK_MONOTONIC);
    // A source that fails throws here, so no "wait" line is printed for it and main() prints the
    // "fail" line.
    const Nanoseconds requested = source.wait(wait);
    const Nanoseconds real = real_now(CLOCK_MONOTONIC) - real_start;
    const Nanoseconds seen = seen_now(CLOCK_MONOTONIC) - seen_start;
    std::printf("wait %s %lld %lld %lld\n", source.name, static_cast<long long>(requested),
                static_cast<long long>(seen), static_cast<long long>(real));
}

// An empty list selects everything; otherwise the name must match in full. A name that matches
// nothing is passed over without a message.
bool wanted(const char* name, const std::vector<std::string_view>& names) {
    if (names.empty()) return true;
    for (const auto& n : names)
        if (n == name) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // The option is recognised only as the first argument.
    const bool watched = !(argc > 1 && std::string_view(argv[1]) == "--no-watchdog");
    if (!watched) {
        // Shifts the arguments by one, so that WAIT_MS is argv[1] with or without the option.
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: time_probe [--no-watchdog] WAIT_MS [SOURCE...]\n");
        return 2;
    }
    // Text without leading digits gives 0 and is turned away by the check below; "300" gives
    // 300,000,000 ns.
    const Nanoseconds wait = std::strtoll(argv[1], nullptr, 10) * kPerMs;
    if (wait <= 0) {
        std::fprintf(stderr, "time_probe: WAIT_MS must be a positive number of milliseconds\n");
        return 2;
    }
    const std::vector<std::string_view> names(argv + 2, argv + argc);

    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : {kItimerSignal, kPosixTimerSignal, kNeverSent}) sigaddset(&blocked, signal);
    // Must come before the watchdog is made, so that its thread starts with these signals blocked
    // as well.
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

    int status = 0;
    // Output to a pipe is otherwise held back in blocks. Line by line, a reader gets each result
    // as it is made, and the finished ones survive if the probe is killed during a later wait.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Outlives main: its thread is never joined.
    static Watchdog* const watchdog = watched ? new Watchdog : nullptr;
    // Sources run one after another in this thread, which the timers need, since several of them
    // share SIGALRM.
    for (const Source& source : sources()) {
        if (!wanted(source.name, names)) continue;
        try {
            report_wait(watchdog, source, wait);
        } catch (const Failure& failure) {
            std::printf("fail %s %s\n", source.name, failure.what());
            status = 1;
        }
    }
    // Chosen from the same list of names as the waits. No new guard is set here, as these calls
    // read back at once and do not wait.
    for (const RoundTrip& trip : round_trips()) {
        if (!wanted(trip.name, names)) continue;
        try {
            const auto [set, read] = trip.run();
            std::printf("trip %s %lld %lld\n", trip.name, static_cast<long long>(set),
                        static_cast<long long>(read));
        } catch (const Failure& failure) {
            std::printf("fail %s %s\n", trip.name, failure.what());
            status = 1;
        }
    }
    return status;
}
