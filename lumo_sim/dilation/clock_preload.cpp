// liblumo_dilate.so: what a controller started by `lumo_sim --speed N` needs, beside libfaketime,
// to live on a clock N times faster than real time. It is preloaded before libfaketime
// (LD_PRELOAD=liblumo_dilate.so:libfaketimeMT.so.1) and reads N from the same FAKETIME variable
// (the number after its " x"); without a usable rate every call passes through unchanged.
//
// libfaketime 0.9.10 dilates correctly, at N = 10 with glibc 2.36: clock_gettime, gettimeofday,
// time, nanosleep, clock_nanosleep (relative and absolute), usleep, poll, select, pselect,
// epoll_wait, epoll_pwait, pthread_cond_timedwait (on either clock), relative timerfds, and so
// std::this_thread::sleep_for and std::condition_variable::wait_until on the system clock.
//
// This library dilates the rest:
//   missed by libfaketime   setitimer/getitimer (ITIMER_REAL), ualarm, pthread_cond_clockwait
//                           (std::condition_variable::wait_for and wait_until on the steady
//                           clock), sem_clockwait, SO_RCVTIMEO/SO_SNDTIMEO, sigtimedwait,
//                           epoll_pwait2, futex waits through syscall() (std::future::wait_for,
//                           std::counting_semaphore::try_acquire_for)
//   wrong in libfaketime    sleep (sleeps right, returns garbage, so a loop on what is left never
//                           ends), alarm (whole seconds divided down to 0: disarmed),
//                           sem_timedwait (never times out), ppoll (a time-out under a second
//                           is not sped up: the wait of a loop woken by its deadline, as
//                           lumo_sim's), timer_settime/timer_gettime (its
//                           symbols carry versions older than the one programs link, so it never
//                           sees them), absolute timerfds (never fire)
// These last ones call the C library's own definition, not libfaketime's.
//
// Intervals are divided by N, never down to zero (zero disarms or waits forever); values read back
// are multiplied by N. An absolute deadline on a clock becomes real now + (deadline - dilated now)
// / N, the dilated now read through libfaketime and the real one with the raw system call, which
// it does not see. ITIMER_VIRTUAL and ITIMER_PROF count CPU time and are left alone.
//
// The wrappers may run before main, on any thread, and some in signal handlers: the state is
// constant-initialised atomics, set up by a constructor or by the first call, whichever is first,
// and the wrappers of async-signal-safe calls do arithmetic and the call, nothing else.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#define LUMO_DILATE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// --- The rate ------------------------------------------------------------------------------------

// FAKETIME's rate, as libfaketime reads it: the number after an "x" that follows a space, with a
// point or a comma before its decimals ("+0 x10", "+1y x2,5"). 0 when there is none.
double parse_rate(const char* faketime) {
    if (faketime == nullptr) return 0;
    const char* p = faketime;
    while (*p != '\0' && !(*p == 'x' && p != faketime && (p[-1] == ' ' || p[-1] == '\t'))) ++p;
    if (*p != 'x') return 0;
    ++p;
    double value = 0;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; ++p, digits = true) value = value * 10 + (*p - '0');
    if (*p == '.' || *p == ',') {
        double scale = 0.1;
        for (++p; *p >= '0' && *p <= '9'; ++p, digits = true, scale /= 10) {
            value += (*p - '0') * scale;
        }
    }
    if (digits && (*p == 'e' || *p == 'E')) {
        const char* exponent = p + 1;
        const bool negative = *exponent == '-';
        if (*exponent == '-' || *exponent == '+') ++exponent;
        if (*exponent < '0' || *exponent > '9') return 0;
        int power = 0;
        for (; *exponent >= '0' && *exponent <= '9' && power < 400; ++exponent) {
            power = power * 10 + (*exponent - '0');
        }
        for (; power > 0; --power) value = negative ? value / 10 : value * 10;
        p = exponent;
    }
    if (!digits || (*p != '\0' && *p != ' ' && *p != '\t')) return 0;
    return value > 0 && value <= std::numeric_limits<double>::max() ? value : 0;
}

// --- The calls wrapped ---------------------------------------------------------------------------

// Where a wrapper's call goes: the next definition (libc, or libfaketime where it has one), or the
// C library's own, for the calls libfaketime gets wrong.
enum class From { next, libc };

enum Call : int {
    kSetitimer,
    kGetitimer,
    kUalarm,
    kAlarm,
    kSleep,
    kLibcNanosleep,
    kCondClockwait,
    kSemClockwait,
    kSemTimedwait,
    kLibcSemTimedwait,
    kSetsockopt,
    kGetsockopt,
    kSigtimedwait,
    kEpollPwait2,
    kLibcPpoll,
    kSyscall,
    kTimerCreate,
    kTimerDelete,
    kLibcTimerSettime,
    kLibcTimerGettime,
    kTimerfdSettime,
    kLibcTimerfdSettime,
    kTimerfdGettime,
    kLibcTimerfdGettime,
    kCallCount
};

struct Symbol {
    const char* name;
    From from;
};

constexpr Symbol kSymbols[kCallCount] = {
    {"setitimer", From::next},
    {"getitimer", From::next},
    {"ualarm", From::next},
    {"alarm", From::next},
    {"sleep", From::next},
    {"nanosleep", From::libc},
    {"pthread_cond_clockwait", From::next},
    {"sem_clockwait", From::next},
    {"sem_timedwait", From::next},
    {"sem_timedwait", From::libc},
    {"setsockopt", From::next},
    {"getsockopt", From::next},
    {"sigtimedwait", From::next},
    {"epoll_pwait2", From::next},
    {"ppoll", From::libc},
    {"syscall", From::next},
    {"timer_create", From::next},
    {"timer_delete", From::next},
    {"timer_settime", From::libc},
    {"timer_gettime", From::libc},
    {"timerfd_settime", From::next},
    {"timerfd_settime", From::libc},
    {"timerfd_gettime", From::next},
    {"timerfd_gettime", From::libc},
};

constinit std::atomic<void*> g_calls[kCallCount]{};
constinit std::atomic<void*> g_libc{nullptr};
constinit std::atomic<double> g_rate{0};
constinit std::atomic<bool> g_ready{false};

void* libc_handle() {
    void* handle = g_libc.load(std::memory_order_acquire);
    if (handle == nullptr) {
        handle = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        g_libc.store(handle, std::memory_order_release);
    }
    return handle;
}

void* resolve(Call call) {
    void* target = g_calls[call].load(std::memory_order_acquire);
    if (target == nullptr) {
        const Symbol& symbol = kSymbols[call];
        void* scope = symbol.from == From::next ? RTLD_NEXT : libc_handle();
        target = scope == nullptr ? nullptr : dlsym(scope, symbol.name);
        g_calls[call].store(target, std::memory_order_release);
    }
    return target;
}

// Every thread that finds the library not yet set up sets it up; they all write the same values.
void set_up() {
    g_rate.store(parse_rate(std::getenv("FAKETIME")), std::memory_order_relaxed);
    for (int call = 0; call < kCallCount; ++call) resolve(static_cast<Call>(call));
    g_ready.store(true, std::memory_order_release);
}

__attribute__((constructor)) void set_up_on_load() {
    set_up();
}

// The rate N, or 0 when calls pass through unchanged.
double rate() {
    if (!g_ready.load(std::memory_order_acquire)) set_up();
    return g_rate.load(std::memory_order_relaxed);
}

template <auto Function>
using FunctionPointer = decltype(Function);

// The target of `call` as a pointer of the type of `Function`; null if the symbol is missing.
template <auto Function>
FunctionPointer<Function> target(Call call) {
    return reinterpret_cast<FunctionPointer<Function>>(resolve(call));
}

// --- Time arithmetic, in long double nanoseconds: exact up to 2^64 -------------------------------

using Ns = long double;
constexpr Ns kNsPerSecond = 1e9L;
constexpr Ns kNsPerUs = 1e3L;
constexpr Ns kLongest = static_cast<Ns>(std::numeric_limits<time_t>::max()) * kNsPerSecond;

Ns ns_of(const timespec& t) {
    return static_cast<Ns>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}
Ns ns_of(const timeval& t) {
    return static_cast<Ns>(t.tv_sec) * kNsPerSecond + static_cast<Ns>(t.tv_usec) * kNsPerUs;
}
bool valid(const timespec& t) {
    return t.tv_sec >= 0 && t.tv_nsec >= 0 && t.tv_nsec < 1'000'000'000;
}
bool valid(const timeval& t) {
    return t.tv_sec >= 0 && t.tv_usec >= 0 && t.tv_usec < 1'000'000;
}
bool zero(const timespec& t) {
    return t.tv_sec == 0 && t.tv_nsec == 0;
}
bool zero(const timeval& t) {
    return t.tv_sec == 0 && t.tv_usec == 0;
}

// Written out rather than taken from <cmath>, so that the library needs no libm.
Ns at_least(Ns value, Ns least) {
    return value < least ? least : value;
}
// To the nearest whole number; values past 2^63 have no fraction left to round.
Ns rounded(Ns value) {
    constexpr Ns kWhole = 9.2e18L;
    return value < 0 || value >= kWhole ? value
                                        : static_cast<Ns>(static_cast<std::int64_t>(value + 0.5L));
}

timespec timespec_of(Ns ns) {
    ns = ns < 0 ? 0 : (ns > kLongest ? kLongest : ns);
    const auto seconds = static_cast<time_t>(ns / kNsPerSecond);
    const auto rest = static_cast<long>(ns - static_cast<Ns>(seconds) * kNsPerSecond);
    return rest >= 1'000'000'000 ? timespec{seconds + 1, rest - 1'000'000'000}
                                 : timespec{seconds, rest};
}

timeval timeval_of(Ns ns) {
    const timespec t = timespec_of(ns);
    return {t.tv_sec, t.tv_nsec / 1000};
}

// An interval the program asked for, in real time: divided by the rate, never down to zero.
timespec shorten(const timespec& t, double by) {
    if (!valid(t) || zero(t)) return t;
    return timespec_of(at_least(ns_of(t) / by, 1.0L));
}
timeval shorten(const timeval& t, double by) {
    if (!valid(t) || zero(t)) return t;
    return timeval_of(at_least(ns_of(t) / by, kNsPerUs));
}

// A real interval the kernel reports, on the program's clock.
timespec lengthen(const timespec& t, double by) {
    return valid(t) && ns_of(t) * by < kLongest ? timespec_of(rounded(ns_of(t) * by)) : t;
}
timeval lengthen(const timeval& t, double by) {
    if (!valid(t) || ns_of(t) * by >= kLongest) return t;
    return timeval_of(rounded(ns_of(t) * by / kNsPerUs) * kNsPerUs);
}

itimerval shorten(const itimerval& t, double by) {
    return {shorten(t.it_interval, by), shorten(t.it_value, by)};
}
itimerval lengthen(const itimerval& t, double by) {
    return {lengthen(t.it_interval, by), lengthen(t.it_value, by)};
}
itimerspec lengthen(const itimerspec& t, double by) {
    return {lengthen(t.it_interval, by), lengthen(t.it_value, by)};
}

// The real deadline of a deadline on `clock` as the program sees it; the deadline itself when the
// clock cannot be read, so that the call fails as it would have.
timespec real_deadline(clockid_t clock, const timespec& deadline, double by) {
    timespec seen{};
    timespec real{};
    if (!valid(deadline) || ::clock_gettime(clock, &seen) != 0 ||
        ::syscall(SYS_clock_gettime, clock, &real) != 0) {
        return deadline;
    }
    const Ns remaining = ns_of(deadline) - ns_of(seen);
    // Past: the clock's first nanosecond, not now, which the kernel would wait for as long as its
    // timer slack (50 us) allows. Not zero, which disarms a timer.
    if (remaining <= 0) return {0, 1};
    return timespec_of(ns_of(real) + remaining / by);
}

// A timer of `clock` as the kernel takes it: relative values shortened, absolute ones moved.
itimerspec real_timer(clockid_t clock, int flags, int absolute_flag, const itimerspec& t,
                      double by) {
    itimerspec real{shorten(t.it_interval, by), shorten(t.it_value, by)};
    if ((flags & absolute_flag) != 0 && !zero(t.it_value)) {
        real.it_value = real_deadline(clock, t.it_value, by);
    }
    return real;
}

// --- The clocks of POSIX timers, for their absolute deadlines ------------------------------------

struct TimerClock {
    std::atomic<std::uintptr_t> key{0};  // the timer_t plus one; 0 for a free slot
    std::atomic<clockid_t> clock{CLOCK_REALTIME};
};
constexpr std::size_t kTimerSlots = 256;
constinit TimerClock g_timer_clocks[kTimerSlots]{};

std::uintptr_t timer_key(timer_t timer) {
    return reinterpret_cast<std::uintptr_t>(timer) + 1;
}

void remember_clock(timer_t timer, clockid_t clock) {
    for (TimerClock& slot : g_timer_clocks) {
        std::uintptr_t free = 0;
        if (slot.key.compare_exchange_strong(free, timer_key(timer))) {
            slot.clock.store(clock);
            return;
        }
    }
}

void forget_clock(timer_t timer) {
    for (TimerClock& slot : g_timer_clocks) {
        std::uintptr_t key = timer_key(timer);
        if (slot.key.compare_exchange_strong(key, 0)) return;
    }
}

// The timer's clock; the system clock for one the table had no room for.
clockid_t clock_of(timer_t timer) {
    for (const TimerClock& slot : g_timer_clocks) {
        if (slot.key.load() == timer_key(timer)) return slot.clock.load();
    }
    return CLOCK_REALTIME;
}

// A timerfd's clock, from the "clockid:" line of its /proc/self/fdinfo entry; the system clock
// when that cannot be read.
clockid_t clock_of_fd(int fd) {
    char path[64] = "/proc/self/fdinfo/";
    std::size_t length = std::strlen(path);
    char digits[16];
    std::size_t count = 0;
    for (unsigned value = static_cast<unsigned>(fd); count == 0 || value != 0; value /= 10) {
        digits[count++] = static_cast<char>('0' + value % 10);
    }
    while (count > 0) path[length++] = digits[--count];
    path[length] = '\0';

    const int info = ::open(path, O_RDONLY | O_CLOEXEC);
    if (info < 0) return CLOCK_REALTIME;
    char text[512];
    const ssize_t got = ::read(info, text, sizeof text - 1);
    ::close(info);
    if (got <= 0) return CLOCK_REALTIME;
    text[got] = '\0';
    const char* line = std::strstr(text, "clockid:");
    if (line == nullptr) return CLOCK_REALTIME;
    return static_cast<clockid_t>(std::strtol(line + std::strlen("clockid:"), nullptr, 10));
}

bool is_socket_timeout(int level, int name) {
    return level == SOL_SOCKET && (name == SO_RCVTIMEO_OLD || name == SO_SNDTIMEO_OLD ||
                                   name == SO_RCVTIMEO_NEW || name == SO_SNDTIMEO_NEW);
}

// A wrapper whose target is missing fails as a call the system does not have.
int missing() {
    errno = ENOSYS;
    return -1;
}

}  // namespace

// --- Interval timers and alarms ------------------------------------------------------------------

LUMO_DILATE_EXPORT int setitimer(__itimer_which_t which, const itimerval* value,
                                 itimerval* old) noexcept {
    const auto next = target<&::setitimer>(kSetitimer);
    if (next == nullptr) return missing();
    const double by = rate();
    if (by == 0 || which != ITIMER_REAL) return next(which, value, old);
    itimerval real{};
    if (value != nullptr) real = shorten(*value, by);
    const int result = next(which, value != nullptr ? &real : nullptr, old);
    if (result == 0 && old != nullptr) *old = lengthen(*old, by);
    return result;
}

LUMO_DILATE_EXPORT int getitimer(__itimer_which_t which, itimerval* value) noexcept {
    const auto next = target<&::getitimer>(kGetitimer);
    if (next == nullptr) return missing();
    const double by = rate();
    const int result = next(which, value);
    if (by != 0 && which == ITIMER_REAL && result == 0 && value != nullptr) {
        *value = lengthen(*value, by);
    }
    return result;
}

LUMO_DILATE_EXPORT unsigned alarm(unsigned seconds) noexcept {
    const double by = rate();
    if (by == 0) {
        const auto next = target<&::alarm>(kAlarm);
        return next != nullptr ? next(seconds) : 0;
    }
    const itimerval value{{0, 0}, {static_cast<time_t>(seconds), 0}};
    itimerval old{};
    if (setitimer(ITIMER_REAL, &value, &old) != 0) return 0;
    // Rounded as the C library's alarm() rounds: to the nearest second, and never a pending alarm
    // down to none.
    unsigned left = static_cast<unsigned>(old.it_value.tv_sec);
    if (old.it_value.tv_usec >= 500'000 || (left == 0 && old.it_value.tv_usec > 0)) ++left;
    return left;
}

LUMO_DILATE_EXPORT useconds_t ualarm(useconds_t value, useconds_t interval) noexcept {
    const auto next = target<&::ualarm>(kUalarm);
    if (next == nullptr) return static_cast<useconds_t>(missing());
    const double by = rate();
    // Values of a second or more fail in the C library's ualarm(); they still do.
    if (by == 0 || value >= 1'000'000 || interval >= 1'000'000) return next(value, interval);
    const auto shortened = [by](useconds_t us) {
        return us == 0 ? us : static_cast<useconds_t>(at_least(static_cast<Ns>(us) / by, 1.0L));
    };
    const useconds_t old = next(shortened(value), shortened(interval));
    if (old == static_cast<useconds_t>(-1)) return old;
    constexpr auto kMost = static_cast<Ns>(std::numeric_limits<useconds_t>::max() - 1);
    const Ns lengthened = rounded(static_cast<Ns>(old) * by);
    return static_cast<useconds_t>(lengthened > kMost ? kMost : lengthened);
}

LUMO_DILATE_EXPORT unsigned sleep(unsigned seconds) {
    const double by = rate();
    if (by == 0) {
        const auto next = target<&::sleep>(kSleep);
        return next != nullptr ? next(seconds) : seconds;
    }
    const auto nanosleep = target<&::nanosleep>(kLibcNanosleep);
    if (nanosleep == nullptr) return seconds;
    const timespec real = shorten(timespec{static_cast<time_t>(seconds), 0}, by);
    timespec left{};
    if (nanosleep(&real, &left) == 0) return 0;
    const timespec seen = lengthen(left, by);
    return static_cast<unsigned>(seen.tv_sec) + (seen.tv_nsec >= 500'000'000 ? 1 : 0);
}

// --- Deadlines on a clock ------------------------------------------------------------------------

LUMO_DILATE_EXPORT int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                              clockid_t clock, const timespec* deadline) {
    const auto next = target<&::pthread_cond_clockwait>(kCondClockwait);
    if (next == nullptr) return ENOSYS;
    const double by = rate();
    if (by == 0) return next(cond, mutex, clock, deadline);
    const timespec real = real_deadline(clock, *deadline, by);
    return next(cond, mutex, clock, &real);
}

LUMO_DILATE_EXPORT int sem_clockwait(sem_t* semaphore, clockid_t clock, const timespec* deadline) {
    const auto next = target<&::sem_clockwait>(kSemClockwait);
    if (next == nullptr) return missing();
    const double by = rate();
    if (by == 0) return next(semaphore, clock, deadline);
    const timespec real = real_deadline(clock, *deadline, by);
    return next(semaphore, clock, &real);
}

LUMO_DILATE_EXPORT int sem_timedwait(sem_t* semaphore, const timespec* deadline) {
    const double by = rate();
    if (by == 0) {
        const auto next = target<&::sem_timedwait>(kSemTimedwait);
        return next != nullptr ? next(semaphore, deadline) : missing();
    }
    const auto libc = target<&::sem_timedwait>(kLibcSemTimedwait);
    if (libc == nullptr) return missing();
    const timespec real = real_deadline(CLOCK_REALTIME, *deadline, by);
    return libc(semaphore, &real);
}

// --- Socket timeouts, which the kernel keeps in real time ----------------------------------------
// It keeps them in ticks (4 ms at HZ=250), rounded up: at N a tick looks N times as long.

LUMO_DILATE_EXPORT int setsockopt(int fd, int level, int name, const void* value,
                                  socklen_t length) noexcept {
    const auto next = target<&::setsockopt>(kSetsockopt);
    if (next == nullptr) return missing();
    const double by = rate();
    if (by == 0 || !is_socket_timeout(level, name) || value == nullptr ||
        length < sizeof(timeval)) {
        return next(fd, level, name, value, length);
    }
    timeval timeout{};
    std::memcpy(&timeout, value, sizeof timeout);
    timeout = shorten(timeout, by);
    return next(fd, level, name, &timeout, sizeof timeout);
}

LUMO_DILATE_EXPORT int getsockopt(int fd, int level, int name, void* value,
                                  socklen_t* length) noexcept {
    const auto next = target<&::getsockopt>(kGetsockopt);
    if (next == nullptr) return missing();
    const double by = rate();
    const int result = next(fd, level, name, value, length);
    if (result == 0 && by != 0 && is_socket_timeout(level, name) && value != nullptr &&
        length != nullptr && *length >= sizeof(timeval)) {
        timeval timeout{};
        std::memcpy(&timeout, value, sizeof timeout);
        timeout = lengthen(timeout, by);
        std::memcpy(value, &timeout, sizeof timeout);
    }
    return result;
}

// --- Relative timeouts ---------------------------------------------------------------------------

LUMO_DILATE_EXPORT int sigtimedwait(const sigset_t* set, siginfo_t* info, const timespec* timeout) {
    const auto next = target<&::sigtimedwait>(kSigtimedwait);
    if (next == nullptr) return missing();
    const double by = rate();
    if (by == 0 || timeout == nullptr) return next(set, info, timeout);
    const timespec real = shorten(*timeout, by);
    return next(set, info, &real);
}

// --- Futexes: libstdc++ waits on them through syscall() for std::future, std::counting_semaphore
// and std::atomic<T>::wait, which no other wrapper here or in libfaketime sees --------------------

LUMO_DILATE_EXPORT long syscall(long number, ...) {
    // The kernel takes at most six arguments; like the C library's own, this passes on six
    // whatever the call gave.
    va_list list;
    va_start(list, number);
    long a[6];
    for (long& argument : a) argument = va_arg(list, long);
    va_end(list);
    const auto next = target<&::syscall>(kSyscall);
    if (next == nullptr) return missing();
    const auto* timeout = reinterpret_cast<const timespec*>(a[3]);
    const double by = number == SYS_futex && timeout != nullptr ? rate() : 0;
    const long command = a[1] & FUTEX_CMD_MASK;
    timespec real{};
    if (by != 0 && command == FUTEX_WAIT) {
        real = shorten(*timeout, by);  // relative
    } else if (by != 0 && command == FUTEX_WAIT_BITSET) {
        real = real_deadline((a[1] & FUTEX_CLOCK_REALTIME) != 0 ? CLOCK_REALTIME : CLOCK_MONOTONIC,
                             *timeout, by);
    } else {
        return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    }
    return next(number, a[0], a[1], a[2], reinterpret_cast<long>(&real), a[4], a[5]);
}

LUMO_DILATE_EXPORT int ppoll(pollfd* fds, nfds_t count, const timespec* timeout,
                             const sigset_t* mask) {
    const auto next = target<&::ppoll>(kLibcPpoll);
    if (next == nullptr) return missing();
    const double by = rate();
    if (by == 0 || timeout == nullptr) return next(fds, count, timeout, mask);
    const timespec real = shorten(*timeout, by);
    return next(fds, count, &real, mask);
}

LUMO_DILATE_EXPORT int epoll_pwait2(int epoll, epoll_event* events, int most,
                                    const timespec* timeout, const sigset_t* mask) {
    const auto next = target<&::epoll_pwait2>(kEpollPwait2);
    if (next == nullptr) return missing();
    const double by = rate();
    if (by == 0 || timeout == nullptr) return next(epoll, events, most, timeout, mask);
    const timespec real = shorten(*timeout, by);
    return next(epoll, events, most, &real, mask);
}

// --- POSIX timers and timerfds -------------------------------------------------------------------

LUMO_DILATE_EXPORT int timer_create(clockid_t clock, sigevent* event, timer_t* timer) noexcept {
    const auto next = target<&::timer_create>(kTimerCreate);
    if (next == nullptr) return missing();
    const int result = next(clock, event, timer);
    if (result == 0) remember_clock(*timer, clock);
    return result;
}

LUMO_DILATE_EXPORT int timer_delete(timer_t timer) noexcept {
    const auto next = target<&::timer_delete>(kTimerDelete);
    if (next == nullptr) return missing();
    forget_clock(timer);
    return next(timer);
}

LUMO_DILATE_EXPORT int timer_settime(timer_t timer, int flags, const itimerspec* value,
                                     itimerspec* old) noexcept {
    const auto libc = target<&::timer_settime>(kLibcTimerSettime);
    if (libc == nullptr) return missing();
    const double by = rate();
    if (by == 0 || value == nullptr) return libc(timer, flags, value, old);
    const itimerspec real = real_timer(clock_of(timer), flags, TIMER_ABSTIME, *value, by);
    const int result = libc(timer, flags, &real, old);
    if (result == 0 && old != nullptr) *old = lengthen(*old, by);
    return result;
}

LUMO_DILATE_EXPORT int timer_gettime(timer_t timer, itimerspec* value) noexcept {
    const auto libc = target<&::timer_gettime>(kLibcTimerGettime);
    if (libc == nullptr) return missing();
    const double by = rate();
    const int result = libc(timer, value);
    if (result == 0 && by != 0 && value != nullptr) *value = lengthen(*value, by);
    return result;
}

LUMO_DILATE_EXPORT int timerfd_settime(int fd, int flags, const itimerspec* value,
                                       itimerspec* old) noexcept {
    const double by = rate();
    if (by == 0 || value == nullptr) {
        const auto next = target<&::timerfd_settime>(kTimerfdSettime);
        return next != nullptr ? next(fd, flags, value, old) : missing();
    }
    const auto libc = target<&::timerfd_settime>(kLibcTimerfdSettime);
    if (libc == nullptr) return missing();
    const bool absolute = (flags & TFD_TIMER_ABSTIME) != 0 && !zero(value->it_value);
    const clockid_t clock = absolute ? clock_of_fd(fd) : CLOCK_REALTIME;
    const itimerspec real = real_timer(clock, flags, TFD_TIMER_ABSTIME, *value, by);
    const int result = libc(fd, flags, &real, old);
    if (result == 0 && old != nullptr) *old = lengthen(*old, by);
    return result;
}

LUMO_DILATE_EXPORT int timerfd_gettime(int fd, itimerspec* value) noexcept {
    const double by = rate();
    if (by == 0) {
        const auto next = target<&::timerfd_gettime>(kTimerfdGettime);
        return next != nullptr ? next(fd, value) : missing();
    }
    const auto libc = target<&::timerfd_gettime>(kLibcTimerfdGettime);
    if (libc == nullptr) return missing();
    const int result = libc(fd, value);
    if (result == 0 && value != nullptr) *value = lengthen(*value, by);
    return result;
}
