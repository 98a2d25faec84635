// liblumo_vclock.so: preloaded into a controller that lumo_sim runs on its virtual clock
// (LUMO_VCLOCK names the descriptor of the clock's shared page). It makes the program's threads
// take turns with the run's single token (shared_clock.h) and takes every clock read, sleep,
// timed wait, timer and blocking read from the virtual clock, so that the program runs the same
// way on every run, whatever the host does meanwhile.
//
// A thread holds the token from the moment it is handed it until it calls something that would
// wait: then it records what it waits for and hands the token to the next thread that may run,
// or to lumo_sim. A mutex, condition variable, semaphore, futex or join is waited for here, not
// in the kernel, and woken by the call that ends it (an unlock, a signal, a post, a wake, the
// thread's end). A read or poll first asks the kernel without waiting; with nothing there it
// waits here until some I/O of the run happens, and asks again. Timers are kept here and expire
// when lumo_sim moves the clock past them; their signals are raised in the thread that takes them
// while it holds the token, so that a handler runs at the same point on every run.
//
// What it cannot follow ends the run with a line: another process started by the controller, more
// than kMaxThreads threads at once. A thread that waits in the kernel where this library does not
// see it (a raw system call, a lock inside the C library held across a wait) is found by lumo_sim.
// Threads started other than through pthread_create, and POSIX timers that start a thread
// (SIGEV_THREAD), run on the host's clock.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vclock/shared_clock.h"

// Puts the wrapper's plain C name among the library's dynamic symbols, where the loader finds a
// preloaded library before the C library. Without it the program's calls would bind past the
// wrapper.
#define LUMO_VCLOCK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace lumo_sim::vclock;

// --- System calls this library makes itself, past every wrapper ---------------------------------

long raw_syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0,
                 long f = 0) {
#if defined(__x86_64__)
    long result = number;
    // The kernel takes its fourth argument in r10, not in rcx as a C call does, because the
    // syscall instruction overwrites rcx and r11. That is also why both are listed as clobbered.
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    register long r9 asm("r9") = f;
    asm volatile("syscall"
                 : "+a"(result)
                 : "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                 : "rcx", "r11", "memory");
    // The kernel reports an error as a result from -4095 to -1. A result of -11 becomes errno 11
    // and a return of -1, as the C library would give it.
    if (result < 0 && result > -4096) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return result;
#else
    using Syscall = long (*)(long, ...);
    // Looked up with RTLD_NEXT because a plain syscall() would come back to the wrapper defined
    // further down.
    static const auto next = reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
    return next(number, a, b, c, d, e, f);
#endif
}

// The kernel's thread number, which is what tgkill takes and what glibc stores as a mutex's owner.
pid_t own_tid() {
    return static_cast<pid_t>(raw_syscall(SYS_gettid));
}

// Returns at once when the word no longer holds `seen`, and may also return early on a signal, so
// the caller checks its condition again in a loop. FUTEX_PRIVATE_FLAG is left out because the word
// lies in a page shared between processes.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
    raw_syscall(SYS_futex, reinterpret_cast<long>(&word), FUTEX_WAIT, seen);
}

void futex_wake(std::atomic<std::uint32_t>& word) {
    raw_syscall(SYS_futex, reinterpret_cast<long>(&word), FUTEX_WAKE, 1);
}

// --- The next definitions of the calls wrapped ---------------------------------------------------

template <typename F>
F next_of(const char* name, const char* version, std::atomic<void*>& cache) {
    // Threads that race here look up the same address and store the same value, so no lock is
    // needed.
    void* found = cache.load(std::memory_order_acquire);
    if (found == nullptr) {
        // glibc exports some names in several versions, such as the condition variable calls,
        // whose versions differ in how they lay out the object. The version named is tried first,
        // and the plain lookup serves where it does not exist.
        if (version != nullptr) found = dlvsym(RTLD_NEXT, name, version);
        if (found == nullptr) found = dlsym(RTLD_NEXT, name);
        cache.store(found, std::memory_order_release);
    }
    return reinterpret_cast<F>(found);
}

// Each use expands to a lambda of its own and so to a cache of its own. constinit has the cache
// ready before any constructor runs, which matters because wrappers can be called that early.
#define LUMO_NEXT_V(fn, version)                              \
    ([]() {                                                   \
        static constinit std::atomic<void*> cache{nullptr};   \
        return next_of<decltype(&::fn)>(#fn, version, cache); \
    }())
#define LUMO_NEXT(fn) LUMO_NEXT_V(fn, nullptr)

// --- This process's place on the clock
// ------------------------------------------------------------

constinit Shared* g_clock = nullptr;
// Slots, timers and waiters in the shared page carry a process number; comparing with this one
// picks out those that are ours.
constinit pid_t g_pid = 0;
// Its destructor is thread_ended. POSIX runs it only for a thread that stored a value other than
// null under the key, which start_thread does.
constinit pthread_key_t g_thread_end_key{};
// A sanitizer's runtime in the program: its pthread_create waits, spinning, until the new thread
// has told it that it started, so that thread must start before it waits for the run.
constinit bool g_sanitized = false;
// The thread's slot while it is one of the clock's; -1 in a thread the clock does not run.
constinit thread_local int t_slot __attribute__((tls_model("initial-exec"))) = -1;
// A new thread that runs without the run until its first call that needs it (a sanitized program's
// threads, through their runtime's start-up).
constinit thread_local bool t_starting __attribute__((tls_model("initial-exec"))) = false;

void wait_for_token();

// Enough for reading the time, which needs no turn. A call that may wait asks managed() instead.
bool on_clock() {
    return g_clock != nullptr;
}
// Whether the calling thread takes turns for the token; with false a wrapper passes its call to
// the C library. The test has a side effect: a thread still in its start-up waits here for its
// first turn, so call it before touching the shared page.
bool managed() {
    if (g_clock == nullptr || t_slot < 0) return false;
    if (t_starting) {
        t_starting = false;
        wait_for_token();
    }
    return true;
}
// Needs a slot number of 0 or more, so it is called after managed() said yes or once t_slot is
// set.
Slot& me() {
    return g_clock->slots[t_slot];
}

void fail_run(const char* text) {
    Shared& s = *g_clock;
    // The first failure is kept and later ones are dropped, since they may be mere consequences.
    // The text is copied before the flag is set, so whoever sees the flag finds the text in place.
    // The function returns, and the caller must still end its own call.
    if (s.failed.load() != 0) return;
    std::strncpy(s.failure, text, sizeof s.failure - 1);
    s.failed.store(1);
}

// Gives the token to the next thread that may run, or to lumo_sim, and waits to be given it back.
void wait_for_token() {
    // The waiting is all that happens here; the token has to be passed on beforehand, as
    // switch_away does. A thread that has just been made holds no token and comes here directly.
    Slot& t = me();
    for (;;) {
        // Read before the token is checked. If the word changes after this read, futex_wait
        // returns at once, so a hand-over that falls between the check and the sleep is not slept
        // through.
        const std::uint32_t seen = t.word.load(std::memory_order_acquire);
        if (holds_token(*g_clock, t_slot)) break;
        futex_wait(t.word, seen);
    }
    t.state = SlotState::Running;
}

void hand_over(int next) {
    // The token moves before the wake, so the woken thread finds it. From here on another thread
    // may be running, and the caller must leave the shared state alone until it holds the token
    // again.
    pass_token(*g_clock, next);
    futex_wake(g_clock->slots[next].word);
}

void switch_away() {
    // The caller must already have written down its own state, as waiting or in the queue of
    // runnable threads; otherwise nothing would bring the token back to it.
    hand_over(pop_runnable(*g_clock));
    wait_for_token();
}

std::uint64_t signal_bit(int signal) {
    // Signal 14 becomes bit 13. Signal 0 and numbers above 64 have no bit, which also keeps the
    // shift within its 64 bits.
    return signal >= 1 && signal <= 64 ? std::uint64_t{1} << (signal - 1) : 0;
}

std::uint64_t current_mask() {
    sigset_t set;
    // With a null set the call only reports the mask, and the first argument is ignored.
    LUMO_NEXT(pthread_sigmask)(SIG_BLOCK, nullptr, &set);
    std::uint64_t mask = 0;
    for (int signal = 1; signal <= 64; ++signal) {
        if (sigismember(&set, signal) == 1) mask |= signal_bit(signal);
    }
    return mask;
}

// --- Time ---------------------------------------------------------------------------------------

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// Nanoseconds since the start of the run. A clock the program reads shows this plus
// start_of(clock).
std::int64_t now() {
    return g_clock->now.load(std::memory_order_relaxed);
}

std::int64_t ns_of(const timespec& t) {
    // From 9,223,372,035 seconds on, the product could pass 64 bits. Such times become kNever / 2,
    // which deadline_at turns into no deadline at all.
    if (t.tv_sec >= INT64_MAX / kNsPerSecond - 1) return kNever / 2;
    return t.tv_sec * kNsPerSecond + t.tv_nsec;
}
std::int64_t ns_of(const timeval& t) {
    if (t.tv_sec >= INT64_MAX / kNsPerSecond - 1) return kNever / 2;
    return t.tv_sec * kNsPerSecond + t.tv_usec * 1000;
}
timespec timespec_of(std::int64_t ns) {
    // A time left can come out below zero when its deadline has passed, and is then given as zero.
    if (ns < 0) ns = 0;
    return {static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
}
// Rounds down to whole microseconds: 1,999 ns becomes 1 us.
timeval timeval_of(std::int64_t ns) {
    if (ns < 0) ns = 0;
    return {static_cast<time_t>(ns / kNsPerSecond),
            static_cast<suseconds_t>(ns % kNsPerSecond / 1000)};
}
bool valid(const timespec& t) {
    return t.tv_sec >= 0 && t.tv_nsec >= 0 && t.tv_nsec < kNsPerSecond;
}

// Where `clock` reads at the run's start; -1 for a clock left to the kernel (CPU time).
std::int64_t start_of(clockid_t clock) {
    switch (clock) {
        case CLOCK_REALTIME:
        case CLOCK_REALTIME_COARSE:
        case CLOCK_REALTIME_ALARM:
            // Each of the calendar clocks starts from the same fixed moment, so the date the
            // program sees does not depend on the host's.
            return kCalendarStartNs;
        case CLOCK_TAI:
            return kCalendarStartNs + kTaiOffsetNs;
        case CLOCK_MONOTONIC:
        case CLOCK_MONOTONIC_RAW:
        case CLOCK_MONOTONIC_COARSE:
        case CLOCK_BOOTTIME:
        case CLOCK_BOOTTIME_ALARM:
            return kMonotonicStartNs;
        default:
            return -1;
    }
}

std::int64_t after(std::int64_t ns) {
    // Compared by subtracting, so that the sum cannot overflow; a span too long becomes no
    // deadline. A span of 0 gives the present, which block() treats as already past.
    return ns >= kNever - now() ? kNever : now() + ns;
}

// An absolute time on `clock` as a deadline on the virtual clock.
std::int64_t deadline_at(clockid_t clock, const timespec& at) {
    // A clock unknown to start_of is counted as monotonic here, so that its -1 is not taken for a
    // start time.
    const std::int64_t start = start_of(clock) < 0 ? kMonotonicStartNs : start_of(clock);
    const std::int64_t ns = ns_of(at);
    // A monotonic time of kMonotonicStartNs plus 5 s becomes 5 s after the run's start. A time
    // before the start comes out negative and so counts as past.
    return ns >= kNever / 2 ? kNever : ns - start;
}

// --- Waiting
// --------------------------------------------------------------------------------------

void serve_timers();

// Raises in this thread the signals another thread sent it; true when one was not blocked, so
// that its handler ran and the wait it interrupted ends with EINTR.
bool raise_pending() {
    Slot& t = me();
    const std::uint64_t signals = t.raise_signals;
    if (signals == 0) return false;
    // Cleared before anything is raised: a handler runs inside the tgkill below and may itself
    // wait and come back here, which would raise the same signals twice.
    t.raise_signals = 0;
    bool handled = false;
    for (int signal = 1; signal <= 64; ++signal) {
        if ((signals & signal_bit(signal)) == 0) continue;
        if ((t.blocked_signals & signal_bit(signal)) == 0) handled = true;
        // The thread sends the signal to itself. An unblocked one has its handler run before the
        // call returns; a blocked one stays pending in the kernel, where take_pending can find it.
        raw_syscall(SYS_tgkill, g_pid, own_tid(), signal);
    }
    return handled;
}

// Waits until woken: by an event on `key` (Event: look again), by the deadline (Timeout), or by a
// signal whose handler ran (Interrupted). A deadline already past returns at once.
Wake block(WaitKind kind, std::uint64_t key, std::int64_t deadline, const char* what) {
    Shared& s = *g_clock;
    // Returns with the token still held, so a wait without any time to it lets no other thread
    // run.
    if (deadline <= now()) return Wake::Timeout;
    Slot& t = me();
    // All that others need in order to end this wait is written into the slot before the token
    // goes: its kind and key for wake_waiters, and its deadline for the clock.
    t.state = SlotState::Waiting;
    t.kind = kind;
    t.key = key;
    t.deadline = deadline;
    // Grows with each wait of the run, so that waits can be put in order.
    t.since = ++s.order;
    t.woken = Wake::None;
    std::strncpy(t.what, what, sizeof t.what - 1);
    switch_away();
    // Copied out of the slot at once, because a handler run below may call block() again and
    // overwrite it.
    const Wake woken = t.woken;
    // Comes before raise_pending because serving a timer may add a signal to this very slot, which
    // is then raised in the same turn.
    if (t.serve_timers != 0) serve_timers();
    // A handler that ran outranks both the event and the deadline, so the caller sees Interrupted
    // even if its wait was also over.
    if (raise_pending()) return Wake::Interrupted;
    // The deadline counts even when an event woke the thread, so a wake that comes at or after
    // that time is reported as Timeout.
    if (woken == Wake::Timeout || deadline <= now()) return Wake::Timeout;
    return Wake::Event;
}

// The key is the object's address, or 0 where a kind has one common queue. The caller keeps its
// turn: woken threads look at the object again when the token reaches them.
void wake(WaitKind kind, const void* key, int most) {
    wake_waiters(*g_clock, kind, g_pid, reinterpret_cast<std::uint64_t>(key), most);
}

// --- Signals and timers
// ----------------------------------------------------------------------------

// Sends `signal` within this process as the kernel would: to `tid` when given, else to the first
// thread that does not block it, else pending on the process for a sigwait.
void deliver(int signal, pid_t tid) {
    Shared& s = *g_clock;
    int target = -1;
    for (int i = 0; i < kMaxThreads; ++i) {
        const Slot& t = s.slots[i];
        if (t.state == SlotState::Free || t.pid != g_pid) continue;
        // With a thread number given, the mask is not looked at: that thread gets the signal even
        // if it blocks it, and it then stays pending there. Otherwise the lowest slot that does
        // not block it is taken, so the choice is the same on each run.
        if (tid != 0 ? t.tid.load() == tid : (t.blocked_signals & signal_bit(signal)) == 0) {
            target = i;
            break;
        }
    }
    if (target < 0) {
        // No thread here takes it, so the kernel keeps it for the process. Threads waiting for
        // signals are then woken to look for it.
        raw_syscall(SYS_kill, g_pid, signal);
        wake_waiters(s, WaitKind::Signal, g_pid, 0, INT_MAX);
        return;
    }
    Slot& t = s.slots[target];
    // One bit per signal: the same signal sent twice before the thread's turn is raised once, as
    // standard signals are merged while pending.
    t.raise_signals |= signal_bit(signal);
    // A thread that is already runnable stands in the queue and must not be put there twice. It
    // raises the signal when its own wait returns, as the running thread does at its next one.
    if (t.state == SlotState::Waiting) push_runnable(s, target, Wake::Interrupted);
    wake_waiters(s, WaitKind::Signal, g_pid, 0, INT_MAX);
}

void serve_timers() {
    Shared& s = *g_clock;
    // The mark is taken off before serving starts. The thread that finds it set does the work for
    // all due timers of this process, whichever thread set them.
    me().serve_timers = 0;
    for (Timer& timer : s.timers) {
        if (timer.kind == TimerKind::Free || timer.pid != g_pid || timer.due == 0) continue;
        // Cleared before the timer is served, so that this expiry is not served again on the next
        // pass.
        timer.due = 0;
        if (timer.kind == TimerKind::Fd) {
            // The kernel's own timer, armed to expire at once, makes the descriptor ready for
            // poll and epoll; waited for, so that it is ready before anyone looks.
            const int fd = static_cast<int>(timer.id);
            // One nanosecond, because a value of 0 would disarm the timer. The interval stays 0,
            // so the kernel's timer fires once for each expiry on the virtual clock.
            const itimerspec soon{{0, 0}, {0, 1}};
            LUMO_NEXT(timerfd_settime)(fd, 0, &soon, nullptr);
            pollfd ready{fd, POLLIN, 0};
            // Waits in real time for at most 1000 ms, with the virtual clock standing still.
            LUMO_NEXT(poll)(&ready, 1, 1000);
            wake_io(s);
        } else {
            deliver(timer.signal, timer.target_tid);
            if (timer.kind == TimerKind::Posix && timer.interval == 0) timer.expirations = 0;
        }
    }
}

// What `id` holds depends on the kind: the descriptor for Fd, the timer_t for Posix, and 0 for the
// one interval timer of the process.
Timer* find_timer(TimerKind kind, std::uint64_t id) {
    for (Timer& timer : g_clock->timers) {
        if (timer.kind == kind && timer.pid == g_pid && timer.id == id) return &timer;
    }
    return nullptr;
}

Timer* new_timer(TimerKind kind, std::uint64_t id) {
    // An entry that exists is handed back with its settings kept, which is how a second setitimer
    // can report and replace the first.
    if (Timer* found = find_timer(kind, id)) return found;
    for (Timer& timer : g_clock->timers) {
        if (timer.kind != TimerKind::Free) continue;
        // Wipes what an earlier timer left in the entry before the new owner is filled in.
        timer = Timer{};
        timer.kind = kind;
        timer.pid = g_pid;
        timer.id = id;
        return &timer;
    }
    fail_run("the controller set more timers at once than the virtual clock keeps");
    return nullptr;
}

itimerspec timer_value(const Timer& timer) {
    const std::int64_t left = timer.deadline == kNever ? 0 : timer.deadline - now();
    // In an itimerspec a value of 0 means disarmed. An armed timer whose deadline has come but
    // which is not yet served therefore shows 1 ns left, not 0.
    return {timespec_of(timer.interval),
            timespec_of(left < 1 && timer.deadline != kNever ? 1 : left)};
}

// A deadline of kNever disarms the timer. The count and the due mark are cleared with it, so an
// expiry of the former setting is not served under the new one.
void arm(Timer& timer, std::int64_t deadline, std::int64_t interval) {
    timer.deadline = deadline;
    timer.interval = interval;
    timer.expirations = 0;
    timer.due = 0;
}

// --- Descriptors
// ------------------------------------------------------------------------------------

constexpr int kMostFds = 4096;
// Socket time-outs as the program set them, in ns; the kernel is never given them, since no read
// here waits in the kernel.
constinit std::int64_t g_receive_timeout[kMostFds] = {};
// Indexed by descriptor, like the table above; 0 means no time-out.
constinit std::int64_t g_send_timeout[kMostFds] = {};

// The wire, as this process sees it: its descriptor, its number among the connections, and the
// bytes read from it.
constinit int g_wire_fd = -1;
// Compared with wire.accepted and wire.sim_closed, so that figures from an earlier connection are
// not taken for this one's.
constinit std::uint32_t g_wire_number = 0;
// Compared with wire.to_controller to tell whether bytes are still under way. Peeked bytes are
// left out, since they are yet to be read.
constinit std::uint64_t g_wire_read = 0;

bool blocking(int fd) {
    const int flags = LUMO_NEXT(fcntl)(fd, F_GETFL);
    // Asked anew each time, as the program may change the flag. A bad descriptor counts as not
    // blocking.
    return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

std::int64_t timeout_of(const std::int64_t (&table)[kMostFds], int fd) {
    // A descriptor outside the table has no time-out kept for it and so waits without a deadline.
    return fd >= 0 && fd < kMostFds && table[fd] > 0 ? after(table[fd]) : kNever;
}

// Whether lumo_sim has written to the wire what this end cannot read yet: bytes, or its close,
// still in the loopback. Then they are waited for in real time, which is microseconds.
bool wire_in_flight() {
    if (g_wire_fd < 0) return false;
    const Wire& w = g_clock->wire;
    // Until this connection is the accepted one, the counts in the page do not speak of it.
    if (w.accepted.load() != g_wire_number) return false;
    // Everything written has been read and no close was announced, so the kernel need not be
    // asked.
    if (w.to_controller.load() == g_wire_read && w.sim_closed.load() != g_wire_number) return false;
    int queued = 0;
    if (ioctl(g_wire_fd, FIONREAD, &queued) != 0) return false;
    const std::uint64_t sent = w.to_controller.load();
    // With 120 bytes sent, 100 read and 5 queued, 105 is less than 120, so 15 bytes are still on
    // their way.
    if (g_wire_read + static_cast<std::uint64_t>(queued) < sent) return true;
    if (w.sim_closed.load() == g_wire_number && queued == 0) {
        char byte;
        // Peeking tells an open, empty connection from a closed one: EAGAIN means the close has
        // not arrived yet, and 0 would mean that it has. The byte itself is left in place.
        const ssize_t peeked = LUMO_NEXT(recv)(g_wire_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return false;
}

void wait_for_wire() {
    const int saved = errno;
    // Bounded at 1000 tries of at most 1 ms each, so bytes that do not come cannot hold the run
    // here for good. The caller's errno is put back afterwards.
    for (int tries = 0; tries < 1000 && wire_in_flight(); ++tries) {
        pollfd ready{g_wire_fd, POLLIN, 0};
        LUMO_NEXT(poll)(&ready, 1, 1);
    }
    errno = saved;
}

// Waits for I/O, after whatever lumo_sim sent has arrived.
Wake block_io(std::int64_t deadline, const char* what) {
    // The token is kept and the clock stands still; Event makes the caller repeat its call, which
    // should now find the bytes.
    if (wire_in_flight()) {
        wait_for_wire();
        return Wake::Event;
    }
    // I/O waits share the key 0: any I/O of the run wakes them all, and each finds out by asking
    // the kernel whether it was meant.
    return block(WaitKind::Io, 0, deadline, what);
}

void wrote(int fd, ssize_t bytes) {
    if (bytes <= 0) return;
    if (fd == g_wire_fd) g_clock->wire.from_controller.fetch_add(static_cast<std::uint64_t>(bytes));
    // What is written here may be what another thread waits to read, through a pipe or a socket
    // pair for instance, so those waiting are told to look again.
    wake_io(*g_clock);
}

void read_from(int fd, ssize_t bytes, int flags) {
    if (fd == g_wire_fd && bytes > 0 && (flags & MSG_PEEK) == 0) {
        g_wire_read += static_cast<std::uint64_t>(bytes);
    }
}

// The kernel hands out the lowest free descriptor number, so a closed one soon comes back for
// something else. What is kept under the number must go, or the new descriptor would inherit its
// time-outs, its timer or its role as the wire.
void forget_fd(int fd) {
    if (fd < 0) return;
    if (fd < kMostFds) {
        g_receive_timeout[fd] = 0;
        g_send_timeout[fd] = 0;
    }
    // The tables above belong to this process alone; what follows is in the shared page and needs
    // the token.
    if (!managed()) return;
    if (fd == g_wire_fd) {
        g_clock->wire.closed.store(1);
        g_wire_fd = -1;
    }
    if (Timer* timer = find_timer(TimerKind::Fd, static_cast<std::uint64_t>(fd))) {
        timer->kind = TimerKind::Free;
    }
}

// A receive that waits as a blocking one does, on the virtual clock. `attempt` makes the call
// without waiting.
template <typename Attempt>
ssize_t receive(int fd, int flags, Attempt attempt) {
    // Tries, waits and tries again: a wake says that some I/O happened, not that this descriptor
    // has data. Errors other than having nothing to read go straight back.
    for (;;) {
        const ssize_t got = attempt();
        if (got >= 0) {
            read_from(fd, got, flags);
            return got;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) return got;
        // Here the program asked not to wait, by flag or by descriptor, so it gets the kernel's
        // own EAGAIN.
        if ((flags & MSG_DONTWAIT) != 0 || !blocking(fd)) return got;
        const Wake woken = block_io(timeout_of(g_receive_timeout, fd), "a read");
        if (woken == Wake::Timeout) {
            // A blocking receive whose SO_RCVTIMEO runs out also fails with EAGAIN.
            errno = EAGAIN;
            return -1;
        }
        if (woken == Wake::Interrupted) {
            errno = EINTR;
            return -1;
        }
    }
}

bool readable_now(int fd) {
    pollfd ready{fd, POLLIN, 0};
    // Tests for anything but 0, so a hang-up or an error counts as readable too: the real call
    // will not wait then and reports it.
    return LUMO_NEXT(poll)(&ready, 1, 0) != 0;
}

// --- Threads
// ----------------------------------------------------------------------------------------

int free_slot() {
    for (int i = 0; i < kMaxThreads; ++i) {
        if (g_clock->slots[i].state == SlotState::Free) return i;
    }
    return -1;
}

// Clearing the handle matters as much as the state, since pthread_join looks for it. The caller
// holds the token, or is taking over slots whose threads are gone.
void release_slot(Slot& t) {
    t.state = SlotState::Free;
    t.pid = 0;
    t.tid.store(0);
    t.kind = WaitKind::None;
    t.handle = 0;
    t.raise_signals = 0;
    t.serve_timers = 0;
}

// Run when a thread of the clock ends, after its other thread-local destructors.
void thread_ended(void*) {
    if (!managed()) return;
    Slot& t = me();
    // Joiners are woken while the slot still holds the handle they wait on; release_slot wipes it
    // next.
    wake_waiters(*g_clock, WaitKind::Join, g_pid, t.handle, INT_MAX);
    release_slot(t);
    // From here the thread is off the clock: whatever it still calls goes to the C library.
    t_slot = -1;
    // Passes the token on without waiting for it, as this thread has no slot left to be handed it
    // in.
    hand_over(pop_runnable(*g_clock));
}

// What a new thread runs, kept by its slot: no allocation, which a sanitizer's runtime would see
// from a thread it does not know yet.
struct Start {
    void* (*routine)(void*);
    void* argument;
};
// One entry per slot, filled by pthread_create before the thread exists and read by start_thread.
constinit Start g_starts[kMaxThreads] = {};

// The slot's number itself travels as the pointer, so there is no memory to hand over or free. The
// program's routine starts after the bookkeeping, and in a program without a sanitizer not before
// the thread has its first turn.
void* start_thread(void* slot_as_pointer) {
    const int slot = static_cast<int>(reinterpret_cast<std::intptr_t>(slot_as_pointer));
    const Start start = g_starts[slot];
    t_slot = slot;
    g_clock->slots[slot].tid.store(own_tid());
    // Any value but null will do; with null the destructor would not run and the slot would stay
    // taken.
    pthread_setspecific(g_thread_end_key, reinterpret_cast<void*>(1));
    if (g_sanitized) {
        // The first wrapper that calls managed() does the waiting instead, by which time the
        // runtime's pthread_create has its answer.
        t_starting = true;
    } else {
        wait_for_token();
    }
    return start.routine(start.argument);
}

// Takes this process onto the clock: the thread that starts it holds the token already, having
// been handed it by lumo_sim (the controller program) or by itself before an exec.
__attribute__((constructor)) void join_the_clock() {
    const char* descriptor = std::getenv("LUMO_VCLOCK");
    // With the variable unset g_clock stays null, and the wrappers pass their calls through.
    if (descriptor == nullptr) return;
    const int fd = std::atoi(descriptor);
    void* page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED) return;
    auto* shared = static_cast<Shared*>(page);
    // A page with another mark or layout cannot be read with this Shared, so the process stays off
    // the clock.
    if (shared->magic != kMagic || shared->version != kLayoutVersion) {
        munmap(page, sizeof(Shared));
        return;
    }
    g_clock = shared;
    g_pid = getpid();
    const int holder = shared->token.load(std::memory_order_acquire);
    int slot = -1;
    // A holder of kMaxThreads or above is not a thread's slot, so no thread of the controller had
    // the token and this program cannot claim one.
    if (holder < kMaxThreads) {
        Slot& t = shared->slots[holder];
        // lumo_sim's program starting (pid not yet known), or one that ran exec.
        if ((t.pid == 0 && t.state == SlotState::Running) || t.pid == g_pid) slot = holder;
    }
    if (slot < 0) {
        // A program the controller started: it would run beside the clock's threads, on the host's
        // time.
        fail_run("the controller started another program, which the virtual clock cannot follow");
        // Cleared after fail_run, which needs it. The program then runs as if the library were not
        // there, while the failure stands in the shared page.
        g_clock = nullptr;
        return;
    }
    // Threads of the image before an exec are gone.
    for (int i = 0; i < kMaxThreads; ++i) {
        if (i != slot && shared->slots[i].state != SlotState::Free &&
            shared->slots[i].pid == g_pid) {
            // An exec keeps the process number but ends the other threads without running
            // thread_ended, so their slots are freed here.
            release_slot(shared->slots[i]);
        }
    }
    t_slot = slot;
    Slot& t = shared->slots[slot];
    t.pid = g_pid;
    t.tid.store(own_tid());
    t.state = SlotState::Running;
    // Read from the kernel because a signal mask survives an exec and may not be empty.
    t.blocked_signals = current_mask();
    pthread_key_create(&g_thread_end_key, thread_ended);
    g_sanitized = dlsym(RTLD_DEFAULT, "__asan_init") != nullptr ||
                  dlsym(RTLD_DEFAULT, "__tsan_init") != nullptr ||
                  dlsym(RTLD_DEFAULT, "__msan_init") != nullptr;
    const char* port = std::getenv("LUMO_VCLOCK_PORT");
    // Without LUMO_VCLOCK_PORT the wire is expected on port 12345. connect() compares with this to
    // recognise the wire.
    shared->wire_port = static_cast<std::uint16_t>(port != nullptr ? std::atoi(port) : 12345);
}

}  // namespace

// === Clock reads
// =====================================================================================

LUMO_VCLOCK_EXPORT int clock_gettime(clockid_t clock, timespec* value) noexcept {
    // Needs no turn, so any thread of a process on the clock gets virtual time. CPU-time clocks,
    // for which start_of gives -1, are read from the kernel.
    if (!on_clock() || start_of(clock) < 0) return LUMO_NEXT(clock_gettime)(clock, value);
    *value = timespec_of(start_of(clock) + now());
    return 0;
}

LUMO_VCLOCK_EXPORT int gettimeofday(timeval* value, void* zone) noexcept {
    if (!on_clock()) return LUMO_NEXT(gettimeofday)(value, zone);
    *value = timeval_of(kCalendarStartNs + now());
    if (zone != nullptr) std::memset(zone, 0, sizeof(struct timezone));
    return 0;
}

LUMO_VCLOCK_EXPORT time_t time(time_t* out) noexcept {
    if (!on_clock()) return LUMO_NEXT(time)(out);
    // Whole seconds of the same calendar time gettimeofday shows, rounded down, so the two agree.
    const auto seconds = static_cast<time_t>((kCalendarStartNs + now()) / kNsPerSecond);
    if (out != nullptr) *out = seconds;
    return seconds;
}

LUMO_VCLOCK_EXPORT int timespec_get(timespec* value, int base) noexcept {
    if (!on_clock() || base != TIME_UTC) return LUMO_NEXT(timespec_get)(value, base);
    *value = timespec_of(kCalendarStartNs + now());
    // On success timespec_get returns the base it was given, not 0.
    return base;
}

// === Sleeps
// ==========================================================================================

namespace {

// Sleeps until `deadline`; an interrupting signal ends it with EINTR and what is left.
int sleep_until(std::int64_t deadline, std::int64_t* left) {
    // A plain Event does not end a sleep: the loop waits again for the same deadline, so waking
    // early adds no time.
    for (;;) {
        const Wake woken = block(WaitKind::Time, 0, deadline, "a sleep");
        if (woken == Wake::Timeout) return 0;
        if (woken == Wake::Interrupted) {
            if (left != nullptr) *left = deadline - now();
            return EINTR;
        }
    }
}

}  // namespace

LUMO_VCLOCK_EXPORT int nanosleep(const timespec* request, timespec* remaining) {
    if (!managed()) return LUMO_NEXT(nanosleep)(request, remaining);
    // Refused before any waiting, as the kernel does for negative times or nanoseconds of a whole
    // second or more.
    if (request == nullptr || !valid(*request)) {
        errno = EINVAL;
        return -1;
    }
    std::int64_t left = 0;
    if (sleep_until(after(ns_of(*request)), &left) == EINTR) {
        if (remaining != nullptr) *remaining = timespec_of(left);
        errno = EINTR;
        return -1;
    }
    return 0;
}

LUMO_VCLOCK_EXPORT int clock_nanosleep(clockid_t clock, int flags, const timespec* request,
                                       timespec* remaining) {
    if (!managed() || start_of(clock) < 0) {
        return LUMO_NEXT(clock_nanosleep)(clock, flags, request, remaining);
    }
    // Errors are returned as the result here and errno is left alone, unlike in nanosleep.
    if (request == nullptr || !valid(*request)) return EINVAL;
    const bool absolute = (flags & TIMER_ABSTIME) != 0;
    const std::int64_t deadline = absolute ? deadline_at(clock, *request) : after(ns_of(*request));
    std::int64_t left = 0;
    if (sleep_until(deadline, &left) == EINTR) {
        // After an absolute sleep nothing is written, since the caller can repeat the call with
        // the same time.
        if (!absolute && remaining != nullptr) *remaining = timespec_of(left);
        return EINTR;
    }
    return 0;
}

LUMO_VCLOCK_EXPORT int usleep(useconds_t us) {
    if (!managed()) return LUMO_NEXT(usleep)(us);
    if (sleep_until(after(static_cast<std::int64_t>(us) * 1000), nullptr) == EINTR) {
        errno = EINTR;
        return -1;
    }
    return 0;
}

LUMO_VCLOCK_EXPORT unsigned sleep(unsigned seconds) {
    if (!managed()) return LUMO_NEXT(sleep)(seconds);
    std::int64_t left = 0;
    if (sleep_until(after(static_cast<std::int64_t>(seconds) * kNsPerSecond), &left) == EINTR) {
        // Rounded up: with 1.2 s left the answer is 2, so an interrupted sleep does not look like
        // a finished one.
        return static_cast<unsigned>((left + kNsPerSecond - 1) / kNsPerSecond);
    }
    return 0;
}

LUMO_VCLOCK_EXPORT int sched_yield() noexcept {
    if (!managed() || g_clock->queue_size == 0) return LUMO_NEXT(sched_yield)();
    // Queues itself before giving the token away, or nothing would hand it back. With an empty
    // queue the line above leaves the call to the kernel, and the thread keeps its turn.
    push_runnable(*g_clock, t_slot, Wake::Event);
    switch_away();
    return 0;
}

LUMO_VCLOCK_EXPORT int pause() {
    if (!managed()) return LUMO_NEXT(pause)();
    // No deadline, and being woken to look for a signal is not enough: the loop ends once a
    // handler has run in this thread.
    while (block(WaitKind::Signal, 0, kNever, "a signal (pause)") != Wake::Interrupted) {
    }
    errno = EINTR;
    return -1;
}

// === Mutexes, condition variables, read-write locks
// ================================================

namespace {

bool owns(const pthread_mutex_t* mutex) {
    // Reads glibc's own field in the mutex, which holds the kernel's thread number.
    return mutex->__data.__owner == own_tid();
}

int lock_mutex(pthread_mutex_t* mutex, std::int64_t deadline) {
    for (;;) {
        // Tried, not locked: a thread that waited in the kernel while holding the token would stop
        // the whole run, the mutex's owner included. A recursive mutex held by this thread
        // succeeds here.
        const int result = LUMO_NEXT(pthread_mutex_trylock)(mutex);
        if (result != EBUSY) return result;
        // Trying an error-checking mutex that one already holds gives EBUSY, while locking it must
        // give EDEADLK. The lowest two bits of __kind hold the mutex's type.
        if ((mutex->__data.__kind & 3) == PTHREAD_MUTEX_ERRORCHECK && owns(mutex)) return EDEADLK;
        // Woken threads try again, since another may have taken the mutex before their turn.
        // Interrupted also leads to another try, as locking a mutex does not report EINTR.
        if (block(WaitKind::Mutex, reinterpret_cast<std::uint64_t>(mutex), deadline, "a mutex") ==
            Wake::Timeout) {
            return ETIMEDOUT;
        }
    }
}

int unlock_mutex(pthread_mutex_t* mutex) {
    const int result = LUMO_NEXT(pthread_mutex_unlock)(mutex);
    // One waiter is enough, since one can have the mutex; its own unlock wakes the next.
    if (result == 0) wake(WaitKind::Mutex, mutex, 1);
    return result;
}

int cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex, std::int64_t deadline) {
    // The token is held from the unlock until block() has written down the wait, so no thread of
    // the clock can signal in between and have the signal lost.
    if (const int result = unlock_mutex(mutex); result != 0) return result;
    const Wake woken = block(WaitKind::Cond, reinterpret_cast<std::uint64_t>(cond), deadline,
                             "a condition variable");
    // Without a deadline, because the caller must hold the mutex again even after a time-out.
    lock_mutex(mutex, kNever);
    // An interrupted wait returns 0, a spurious wake-up, which POSIX allows and callers meet by
    // testing their condition again.
    return woken == Wake::Timeout ? ETIMEDOUT : 0;
}

clockid_t cond_clock(const pthread_cond_t* cond) {
    // glibc keeps the clock of pthread_condattr_setclock in bit 1 of __wrefs.
    return (cond->__data.__wrefs & 2) != 0 ? CLOCK_MONOTONIC : CLOCK_REALTIME;
}

}  // namespace

LUMO_VCLOCK_EXPORT int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (!managed()) return LUMO_NEXT(pthread_mutex_lock)(mutex);
    return lock_mutex(mutex, kNever);
}

LUMO_VCLOCK_EXPORT int pthread_mutex_timedlock(pthread_mutex_t* mutex, const timespec* at) {
    if (!managed()) return LUMO_NEXT(pthread_mutex_timedlock)(mutex, at);
    // The time is on the calendar clock, as POSIX has it for this call; pthread_mutex_clocklock
    // names its own.
    return lock_mutex(mutex, deadline_at(CLOCK_REALTIME, *at));
}

LUMO_VCLOCK_EXPORT int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                                               const timespec* at) {
    if (!managed()) return LUMO_NEXT(pthread_mutex_clocklock)(mutex, clock, at);
    return lock_mutex(mutex, deadline_at(clock, *at));
}

LUMO_VCLOCK_EXPORT int pthread_mutex_unlock(pthread_mutex_t* mutex) {
    if (!managed()) return LUMO_NEXT(pthread_mutex_unlock)(mutex);
    return unlock_mutex(mutex);
}

LUMO_VCLOCK_EXPORT int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
    if (!managed()) return LUMO_NEXT_V(pthread_cond_wait, "GLIBC_2.3.2")(cond, mutex);
    return cond_wait(cond, mutex, kNever);
}

LUMO_VCLOCK_EXPORT int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                              const timespec* at) {
    if (!managed()) return LUMO_NEXT_V(pthread_cond_timedwait, "GLIBC_2.3.2")(cond, mutex, at);
    // This call does not name a clock, so it is read from the condition variable, where its
    // attributes put it.
    return cond_wait(cond, mutex, deadline_at(cond_clock(cond), *at));
}

LUMO_VCLOCK_EXPORT int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                              clockid_t clock, const timespec* at) {
    if (!managed()) return LUMO_NEXT(pthread_cond_clockwait)(cond, mutex, clock, at);
    return cond_wait(cond, mutex, deadline_at(clock, *at));
}

LUMO_VCLOCK_EXPORT int pthread_cond_signal(pthread_cond_t* cond) {
    // Wakes a waiter kept here, then passes the signal on as well, for threads that are off the
    // clock and wait in the C library's condition variable.
    if (managed()) wake(WaitKind::Cond, cond, 1);
    return LUMO_NEXT_V(pthread_cond_signal, "GLIBC_2.3.2")(cond);
}

LUMO_VCLOCK_EXPORT int pthread_cond_broadcast(pthread_cond_t* cond) {
    if (managed()) wake(WaitKind::Cond, cond, INT_MAX);
    return LUMO_NEXT_V(pthread_cond_broadcast, "GLIBC_2.3.2")(cond);
}

namespace {

template <typename Try>
int lock_rwlock(pthread_rwlock_t* lock, std::int64_t deadline, Try attempt) {
    // The same loop as for a mutex, under the same wait kind with the lock's address as key.
    // `attempt` is the read or the write try-lock, so both sorts of waiter are woken by one
    // unlock.
    for (;;) {
        const int result = attempt(lock);
        if (result != EBUSY) return result;
        if (block(WaitKind::Mutex, reinterpret_cast<std::uint64_t>(lock), deadline,
                  "a read-write lock") == Wake::Timeout) {
            return ETIMEDOUT;
        }
    }
}

}  // namespace

LUMO_VCLOCK_EXPORT int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
    if (!managed()) return LUMO_NEXT(pthread_rwlock_rdlock)(lock);
    return lock_rwlock(lock, kNever, LUMO_NEXT(pthread_rwlock_tryrdlock));
}

LUMO_VCLOCK_EXPORT int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
    if (!managed()) return LUMO_NEXT(pthread_rwlock_wrlock)(lock);
    return lock_rwlock(lock, kNever, LUMO_NEXT(pthread_rwlock_trywrlock));
}

LUMO_VCLOCK_EXPORT int pthread_rwlock_timedrdlock(pthread_rwlock_t* lock, const timespec* at) {
    if (!managed()) return LUMO_NEXT(pthread_rwlock_timedrdlock)(lock, at);
    return lock_rwlock(lock, deadline_at(CLOCK_REALTIME, *at), LUMO_NEXT(pthread_rwlock_tryrdlock));
}

LUMO_VCLOCK_EXPORT int pthread_rwlock_timedwrlock(pthread_rwlock_t* lock, const timespec* at) {
    if (!managed()) return LUMO_NEXT(pthread_rwlock_timedwrlock)(lock, at);
    return lock_rwlock(lock, deadline_at(CLOCK_REALTIME, *at), LUMO_NEXT(pthread_rwlock_trywrlock));
}

LUMO_VCLOCK_EXPORT int pthread_rwlock_clockrdlock(pthread_rwlock_t* lock, clockid_t clock,
                                                  const timespec* at) {
    if (!managed()) return LUMO_NEXT(pthread_rwlock_clockrdlock)(lock, clock, at);
    return lock_rwlock(lock, deadline_at(clock, *at), LUMO_NEXT(pthread_rwlock_tryrdlock));
}

LUMO_VCLOCK_EXPORT int pthread_rwlock_clockwrlock(pthread_rwlock_t* lock, clockid_t clock,
                                                  const timespec* at) {
    if (!managed()) return LUMO_NEXT(pthread_rwlock_clockwrlock)(lock, clock, at);
    return lock_rwlock(lock, deadline_at(clock, *at), LUMO_NEXT(pthread_rwlock_trywrlock));
}

LUMO_VCLOCK_EXPORT int pthread_rwlock_unlock(pthread_rwlock_t* lock) {
    const int result = LUMO_NEXT(pthread_rwlock_unlock)(lock);
    // Wakes all waiters, because several readers may enter together. Those that still find the
    // lock taken wait again.
    if (result == 0 && managed()) wake(WaitKind::Mutex, lock, INT_MAX);
    return result;
}

// === Semaphores and futexes
// ==========================================================================

namespace {

int wait_semaphore(sem_t* semaphore, std::int64_t deadline) {
    for (;;) {
        // Takes a unit if there is one. EAGAIN means the count is 0, and other errors go back to
        // the caller with errno as set.
        if (LUMO_NEXT(sem_trywait)(semaphore) == 0) return 0;
        if (errno != EAGAIN) return -1;
        const Wake woken = block(WaitKind::Semaphore, reinterpret_cast<std::uint64_t>(semaphore),
                                 deadline, "a semaphore");
        if (woken == Wake::Timeout) {
            errno = ETIMEDOUT;
            return -1;
        }
        // Unlike a mutex, a semaphore wait does end with EINTR when a handler ran.
        if (woken == Wake::Interrupted) {
            errno = EINTR;
            return -1;
        }
    }
}

}  // namespace

LUMO_VCLOCK_EXPORT int sem_wait(sem_t* semaphore) {
    if (!managed()) return LUMO_NEXT(sem_wait)(semaphore);
    return wait_semaphore(semaphore, kNever);
}

LUMO_VCLOCK_EXPORT int sem_timedwait(sem_t* semaphore, const timespec* at) {
    if (!managed()) return LUMO_NEXT(sem_timedwait)(semaphore, at);
    // A malformed time is refused here before the semaphore is tried.
    if (!valid(*at)) {
        errno = EINVAL;
        return -1;
    }
    return wait_semaphore(semaphore, deadline_at(CLOCK_REALTIME, *at));
}

LUMO_VCLOCK_EXPORT int sem_clockwait(sem_t* semaphore, clockid_t clock, const timespec* at) {
    if (!managed()) return LUMO_NEXT(sem_clockwait)(semaphore, clock, at);
    if (!valid(*at)) {
        errno = EINVAL;
        return -1;
    }
    return wait_semaphore(semaphore, deadline_at(clock, *at));
}

LUMO_VCLOCK_EXPORT int sem_post(sem_t* semaphore) noexcept {
    // The count goes up before the wake, so the woken thread finds a unit; one post adds one unit
    // and wakes one thread.
    const int result = LUMO_NEXT(sem_post)(semaphore);
    if (result == 0 && managed()) wake(WaitKind::Semaphore, semaphore, 1);
    return result;
}

// libstdc++ waits on futexes through syscall() for std::atomic<T>::wait, std::counting_semaphore,
// std::latch and std::future.
LUMO_VCLOCK_EXPORT long syscall(long number, ...) {
    va_list list;
    va_start(list, number);
    // How many arguments were passed cannot be known, so six are taken, the most a Linux system
    // call has, and handed on unchanged for calls not handled here.
    long a[6];
    for (long& argument : a) argument = va_arg(list, long);
    va_end(list);
    if (number != SYS_futex || !managed()) {
        return LUMO_NEXT(syscall)(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    }
    auto* word = reinterpret_cast<int*>(a[0]);
    // Strips the private and clock flags, leaving the bare operation.
    const long command = a[1] & FUTEX_CMD_MASK;
    const auto* timeout = reinterpret_cast<const timespec*>(a[3]);
    if (command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET) {
        // The kernel's own first test: if the word has changed, there is nothing to wait for. The
        // token is held from here until the wait is written down, so no other thread of the clock
        // can change the word or wake it in between.
        if (__atomic_load_n(word, __ATOMIC_SEQ_CST) != static_cast<int>(a[2])) {
            errno = EAGAIN;
            return -1;
        }
        std::int64_t deadline = kNever;
        // FUTEX_WAIT takes a span of time, FUTEX_WAIT_BITSET a moment on the clock its flag
        // chooses; hence the two conversions.
        if (timeout != nullptr && command == FUTEX_WAIT) deadline = after(ns_of(*timeout));
        if (timeout != nullptr && command == FUTEX_WAIT_BITSET) {
            const clockid_t clock =
                (a[1] & FUTEX_CLOCK_REALTIME) != 0 ? CLOCK_REALTIME : CLOCK_MONOTONIC;
            deadline = deadline_at(clock, *timeout);
        }
        const Wake woken =
            block(WaitKind::Futex, reinterpret_cast<std::uint64_t>(word), deadline, "a futex");
        if (woken == Wake::Event) return 0;
        errno = woken == Wake::Timeout ? ETIMEDOUT : EINTR;
        return -1;
    }
    if (command == FUTEX_WAKE || command == FUTEX_WAKE_BITSET) {
        const int woken =
            wake_waiters(*g_clock, WaitKind::Futex, g_pid, reinterpret_cast<std::uint64_t>(word),
                         static_cast<int>(a[2]));
        // Asks the kernel as well, for threads off the clock that sleep there. With 2 woken here
        // and 1 there the caller gets 3, and a failed kernel call counts as 0.
        const long others = LUMO_NEXT(syscall)(number, a[0], a[1], a[2], a[3], a[4], a[5]);
        return woken + (others > 0 ? others : 0);
    }
    // Other futex operations are left to the kernel.
    return LUMO_NEXT(syscall)(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// === Threads
// =========================================================================================

namespace {

// In a sanitized program, whether `caller` is its runtime's pthread_create, through which the
// program's own threads are made; the runtime makes threads of its own (a background thread that
// sleeps in raw system calls), which the clock leaves alone.
bool made_for_the_program(void* caller) {
    Dl_info info{};
    // Finds the function that holds the caller's address. Without a name for it the thread is not
    // taken for the program's own.
    if (dladdr(caller, &info) == 0 || info.dli_sname == nullptr) return false;
    const std::size_t length = std::strlen(info.dli_sname);
    constexpr std::size_t kName = sizeof "pthread_create" - 1;
    // Compares the end of the name, so that a runtime's prefixed form such as
    // __interceptor_pthread_create matches as well.
    return length >= kName && std::strcmp(info.dli_sname + length - kName, "pthread_create") == 0;
}

}  // namespace

// Kept out of line because __builtin_return_address(0) must give the place that called this
// wrapper, not one further up.
LUMO_VCLOCK_EXPORT __attribute__((noinline)) int pthread_create(pthread_t* thread,
                                                                const pthread_attr_t* attributes,
                                                                void* (*routine)(void*),
                                                                void* argument) {
    if (!managed() || (g_sanitized && !made_for_the_program(__builtin_return_address(0)))) {
        return LUMO_NEXT(pthread_create)(thread, attributes, routine, argument);
    }
    const int slot = free_slot();
    if (slot < 0) {
        fail_run("the controller started more threads at once than the virtual clock keeps");
        return EAGAIN;
    }
    // Written before the thread is made, since start_thread reads it at once.
    g_starts[slot] = {routine, argument};
    Slot& t = g_clock->slots[slot];
    t.state = SlotState::Runnable;  // held for it while it starts
    t.pid = g_pid;
    // A new thread inherits its creator's signal mask, so deliver() can judge it before it has
    // run.
    t.blocked_signals = me().blocked_signals;
    const int result =
        LUMO_NEXT(pthread_create)(thread, attributes, start_thread,
                                  reinterpret_cast<void*>(static_cast<std::intptr_t>(slot)));
    if (result != 0) {
        // No thread came of it, so thread_ended will not run and the slot has to be given back
        // here.
        release_slot(t);
        return result;
    }
    // Known only once the thread exists. The creator holds the token all the while, so no joiner
    // can look for the handle before it is set.
    t.handle = static_cast<std::uint64_t>(*thread);
    // Queued last: an earlier place in the queue could send the token to a thread that was never
    // made.
    push_runnable(*g_clock, slot, Wake::Event);
    return 0;
}

LUMO_VCLOCK_EXPORT int pthread_join(pthread_t thread, void** result) {
    if (managed()) {
        const auto handle = static_cast<std::uint64_t>(thread);
        // The thread counts as running while a slot holds its handle, and thread_ended frees that
        // slot. A handle not found, of an ended thread or one off the clock, goes straight to the
        // real join.
        for (;;) {
            bool running = false;
            for (int i = 0; i < kMaxThreads; ++i) {
                const Slot& t = g_clock->slots[i];
                if (t.state != SlotState::Free && t.pid == g_pid && t.handle == handle) {
                    running = true;
                }
            }
            if (!running) break;
            // The result is not needed, as the slots are searched again whatever ended the wait; a
            // join does not report EINTR.
            block(WaitKind::Join, handle, kNever, "a thread to end (join)");
        }
    }
    // For a thread of the clock this now waits in the kernel just for the rest of its ending, and
    // it fetches the result and frees the thread.
    return LUMO_NEXT(pthread_join)(thread, result);
}

// === Signals
// =========================================================================================

LUMO_VCLOCK_EXPORT int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) noexcept {
    const int result = LUMO_NEXT(pthread_sigmask)(how, set, old);
    // The slot keeps a copy of the mask so that deliver(), running in another thread, can see
    // which signals this one blocks. It is read back from the kernel, so `how` need not be worked
    // out here.
    if (result == 0 && set != nullptr && managed()) me().blocked_signals = current_mask();
    return result;
}

LUMO_VCLOCK_EXPORT int sigprocmask(int how, const sigset_t* set, sigset_t* old) noexcept {
    const int result = LUMO_NEXT(sigprocmask)(how, set, old);
    if (result == 0 && set != nullptr && managed()) me().blocked_signals = current_mask();
    return result;
}

namespace {

// A signal of `set` pending now, taken; 0 when none is.
int take_pending(const sigset_t* set, siginfo_t* info) {
    const timespec none{0, 0};
    // Looks without waiting. The kernel's call answers -1 when nothing is pending, so callers test
    // for a result above 0.
    return LUMO_NEXT(sigtimedwait)(set, info, &none);
}

int wait_signal(const sigset_t* set, siginfo_t* info, std::int64_t deadline) {
    for (;;) {
        const int taken = take_pending(set, info);
        if (taken > 0) return taken;
        // All signal waits share the key 0: each is woken for any signal and checks its own set.
        const Wake woken = block(WaitKind::Signal, 0, deadline, "a signal");
        if (woken == Wake::Timeout) {
            // One more look, because a timer that came due at the deadline may have raised its
            // signal while block() was returning.
            const int last = take_pending(set, info);
            if (last > 0) return last;
            errno = EAGAIN;
            return -1;
        }
        if (woken == Wake::Interrupted) {
            errno = EINTR;
            return -1;
        }
    }
}

}  // namespace

LUMO_VCLOCK_EXPORT int sigwait(const sigset_t* set, int* signal) {
    if (!managed()) return LUMO_NEXT(sigwait)(set, signal);
    int taken;
    // sigwait does not fail with EINTR, so a wait cut short by some other signal's handler starts
    // again.
    do taken = wait_signal(set, nullptr, kNever);
    while (taken < 0 && errno == EINTR);
    if (taken < 0) return errno;
    *signal = taken;
    return 0;
}

LUMO_VCLOCK_EXPORT int sigwaitinfo(const sigset_t* set, siginfo_t* info) {
    if (!managed()) return LUMO_NEXT(sigwaitinfo)(set, info);
    return wait_signal(set, info, kNever);
}

LUMO_VCLOCK_EXPORT int sigtimedwait(const sigset_t* set, siginfo_t* info, const timespec* timeout) {
    if (!managed()) return LUMO_NEXT(sigtimedwait)(set, info, timeout);
    return wait_signal(set, info, timeout == nullptr ? kNever : after(ns_of(*timeout)));
}

LUMO_VCLOCK_EXPORT int kill(pid_t pid, int signal) noexcept {
    // Signals to other processes, and signal 0, which merely tests that a process exists, go to
    // the kernel.
    if (!managed() || pid != g_pid || signal == 0) return LUMO_NEXT(kill)(pid, signal);
    deliver(signal, 0);
    // A signal a thread sends to its own process, and does not block, should arrive before kill
    // returns. If deliver() chose this thread, it is raised now and not at its next wait.
    if (me().raise_signals != 0) raise_pending();
    return 0;
}

LUMO_VCLOCK_EXPORT int pthread_kill(pthread_t thread, int signal) noexcept {
    // For the thread itself the kernel's call already runs the handler at this very point of the
    // run.
    if (!managed() || signal == 0 || pthread_equal(thread, pthread_self()) != 0) {
        return LUMO_NEXT(pthread_kill)(thread, signal);
    }
    for (int i = 0; i < kMaxThreads; ++i) {
        Slot& t = g_clock->slots[i];
        if (t.state == SlotState::Free || t.pid != g_pid ||
            t.handle != static_cast<std::uint64_t>(thread)) {
            continue;
        }
        // The target raises the signal itself when it next has the token, so the handler runs in
        // that thread's turn and not beside this one.
        t.raise_signals |= signal_bit(signal);
        if (t.state == SlotState::Waiting) push_runnable(*g_clock, i, Wake::Interrupted);
        return 0;
    }
    return LUMO_NEXT(pthread_kill)(thread, signal);
}

// === Interval timers and alarms
// ======================================================================

LUMO_VCLOCK_EXPORT int setitimer(__itimer_which_t which, const itimerval* value,
                                 itimerval* old) noexcept {
    // The other two interval timers count CPU time and stay with the kernel.
    if (!managed() || which != ITIMER_REAL) return LUMO_NEXT(setitimer)(which, value, old);
    Timer* timer = new_timer(TimerKind::Interval, 0);
    if (timer == nullptr) {
        errno = EAGAIN;
        return -1;
    }
    if (old != nullptr) {
        // Read before the entry is changed, so the caller gets the former setting.
        const itimerspec was = timer_value(*timer);
        *old = {timeval_of(ns_of(was.it_interval)), timeval_of(ns_of(was.it_value))};
    }
    timer->signal = SIGALRM;
    if (value == nullptr || ns_of(value->it_value) == 0) {
        // A value of 0 disarms the timer. As nothing else refers to the entry, it is freed at
        // once.
        timer->kind = TimerKind::Free;
        return 0;
    }
    arm(*timer, after(ns_of(value->it_value)), ns_of(value->it_interval));
    return 0;
}

LUMO_VCLOCK_EXPORT int getitimer(__itimer_which_t which, itimerval* value) noexcept {
    if (!managed() || which != ITIMER_REAL) return LUMO_NEXT(getitimer)(which, value);
    const Timer* timer = find_timer(TimerKind::Interval, 0);
    // Without an entry the timer is disarmed and shown as all zeros.
    const itimerspec now_value = timer != nullptr ? timer_value(*timer) : itimerspec{};
    *value = {timeval_of(ns_of(now_value.it_interval)), timeval_of(ns_of(now_value.it_value))};
    return 0;
}

LUMO_VCLOCK_EXPORT unsigned alarm(unsigned seconds) noexcept {
    if (!managed()) return LUMO_NEXT(alarm)(seconds);
    const itimerval value{{0, 0}, {static_cast<time_t>(seconds), 0}};
    itimerval old{};
    // alarm and setitimer share one timer, as on Linux, so each replaces what the other set.
    setitimer(ITIMER_REAL, &value, &old);
    unsigned left = static_cast<unsigned>(old.it_value.tv_sec);
    // Rounds to the nearest second but not down to 0 while time is left: 2.6 s gives 3, 2.4 s
    // gives 2 and 0.2 s gives 1.
    if (old.it_value.tv_usec >= 500'000 || (left == 0 && old.it_value.tv_usec > 0)) ++left;
    return left;
}

LUMO_VCLOCK_EXPORT useconds_t ualarm(useconds_t value, useconds_t interval) noexcept {
    if (!managed()) return LUMO_NEXT(ualarm)(value, interval);
    const itimerval set{{0, static_cast<suseconds_t>(interval)},
                        {0, static_cast<suseconds_t>(value)}};
    itimerval old{};
    setitimer(ITIMER_REAL, &set, &old);
    return static_cast<useconds_t>(old.it_value.tv_sec * 1'000'000 + old.it_value.tv_usec);
}

// === POSIX timers and timerfds
// =======================================================================

LUMO_VCLOCK_EXPORT int timer_create(clockid_t clock, sigevent* event, timer_t* timer) noexcept {
    // The kernel's timer is made as well, which checks the arguments and yields a real timer_t.
    // For timers kept here it stays disarmed, since timer_settime stops at the entry.
    const int result = LUMO_NEXT_V(timer_create, "GLIBC_2.3.3")(clock, event, timer);
    if (result != 0 || !managed() || start_of(clock) < 0) return result;
    if (event != nullptr && event->sigev_notify == SIGEV_THREAD) return result;
    Timer* kept = new_timer(TimerKind::Posix, reinterpret_cast<std::uint64_t>(*timer));
    if (kept == nullptr) return result;
    kept->clock = clock;
    // Without an event POSIX sends SIGALRM.
    kept->signal = event != nullptr ? event->sigev_signo : SIGALRM;
    if (event != nullptr && event->sigev_notify == SIGEV_NONE) kept->signal = 0;
    // 0 leaves the choice of thread to deliver().
    kept->target_tid =
        event != nullptr && event->sigev_notify == SIGEV_THREAD_ID ? event->_sigev_un._tid : 0;
    arm(*kept, kNever, 0);
    return result;
}

LUMO_VCLOCK_EXPORT int timer_settime(timer_t timer, int flags, const itimerspec* value,
                                     itimerspec* old) noexcept {
    Timer* kept =
        managed() ? find_timer(TimerKind::Posix, reinterpret_cast<std::uint64_t>(timer)) : nullptr;
    if (kept == nullptr) return LUMO_NEXT_V(timer_settime, "GLIBC_2.3.3")(timer, flags, value, old);
    if (old != nullptr) *old = timer_value(*kept);
    // Disarms but keeps the entry, unlike setitimer: the timer_t stays valid until timer_delete.
    if (ns_of(value->it_value) == 0) {
        arm(*kept, kNever, 0);
        return 0;
    }
    const std::int64_t deadline = (flags & TIMER_ABSTIME) != 0
                                      ? deadline_at(kept->clock, value->it_value)
                                      : after(ns_of(value->it_value));
    arm(*kept, deadline, ns_of(value->it_interval));
    return 0;
}

LUMO_VCLOCK_EXPORT int timer_gettime(timer_t timer, itimerspec* value) noexcept {
    const Timer* kept =
        managed() ? find_timer(TimerKind::Posix, reinterpret_cast<std::uint64_t>(timer)) : nullptr;
    if (kept == nullptr) return LUMO_NEXT_V(timer_gettime, "GLIBC_2.3.3")(timer, value);
    *value = timer_value(*kept);
    return 0;
}

LUMO_VCLOCK_EXPORT int timer_delete(timer_t timer) noexcept {
    if (managed()) {
        if (Timer* kept = find_timer(TimerKind::Posix, reinterpret_cast<std::uint64_t>(timer))) {
            // Freed before the kernel's timer goes, since the kernel may give the same timer_t out
            // again.
            kept->kind = TimerKind::Free;
        }
    }
    return LUMO_NEXT_V(timer_delete, "GLIBC_2.3.3")(timer);
}

LUMO_VCLOCK_EXPORT int timerfd_settime(int fd, int flags, const itimerspec* value,
                                       itimerspec* old) noexcept {
    if (!managed()) return LUMO_NEXT(timerfd_settime)(fd, flags, value, old);
    Timer* kept = find_timer(TimerKind::Fd, static_cast<std::uint64_t>(fd));
    if (kept == nullptr) {
        // Reading the clock of a descriptor the program made: its /proc/self/fdinfo entry.
        itimerspec current{};
        // Also tells whether the descriptor is a timerfd at all; if not, the kernel's error goes
        // back to the program.
        if (LUMO_NEXT(timerfd_gettime)(fd, &current) != 0) return -1;
        kept = new_timer(TimerKind::Fd, static_cast<std::uint64_t>(fd));
        if (kept == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        // Stands if the entry cannot be read or has no clockid line.
        kept->clock = CLOCK_MONOTONIC;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
        // Opened, read and closed past the wrappers, so that this file is not treated as I/O of
        // the program.
        if (const int info = LUMO_NEXT(open)(path, O_RDONLY | O_CLOEXEC); info >= 0) {
            // Filled with zeros and read one byte short of its size, so strstr finds an end.
            char text[512] = {};
            const ssize_t got = LUMO_NEXT(read)(info, text, sizeof text - 1);
            LUMO_NEXT(close)(info);
            if (got > 0) {
                if (const char* line = std::strstr(text, "clockid:")) {
                    // 8 is the length of "clockid:", and atoi skips the blank after it: "clockid:"
                    // followed by a tab and 1 gives 1, CLOCK_MONOTONIC.
                    kept->clock = static_cast<clockid_t>(std::atoi(line + 8));
                }
            }
        }
        arm(*kept, kNever, 0);
    }
    if (old != nullptr) *old = timer_value(*kept);
    // The kernel's timer stays disarmed, and what it counted is dropped.
    const itimerspec off{};
    LUMO_NEXT(timerfd_settime)(fd, 0, &off, nullptr);
    if (ns_of(value->it_value) == 0) {
        arm(*kept, kNever, 0);
        return 0;
    }
    // An absolute time is taken on the clock found above, since a calendar time and a monotonic
    // one lie far apart.
    const std::int64_t deadline = (flags & TFD_TIMER_ABSTIME) != 0
                                      ? deadline_at(kept->clock, value->it_value)
                                      : after(ns_of(value->it_value));
    arm(*kept, deadline, ns_of(value->it_interval));
    return 0;
}

LUMO_VCLOCK_EXPORT int timerfd_gettime(int fd, itimerspec* value) noexcept {
    const Timer* kept =
        managed() ? find_timer(TimerKind::Fd, static_cast<std::uint64_t>(fd)) : nullptr;
    if (kept == nullptr) return LUMO_NEXT(timerfd_gettime)(fd, value);
    *value = timer_value(*kept);
    return 0;
}

// === Descriptors
// =====================================================================================

namespace {

// A read of a timerfd kept here: its expirations, counted on the virtual clock.
ssize_t read_timer(Timer& timer, int fd, void* buffer, std::size_t size) {
    // The kernel, too, refuses a buffer too small for the 8-byte count.
    if (size < sizeof(std::uint64_t)) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        if (timer.expirations > 0) {
            // Gives all expirations since the last read as one number and starts again from 0, as
            // a real timerfd does.
            std::memcpy(buffer, &timer.expirations, sizeof timer.expirations);
            timer.expirations = 0;
            std::uint64_t drained = 0;
            // Takes away the expiry serve_timers armed in the kernel, or the descriptor would go
            // on polling as ready. It is asked about first, because on a blocking descriptor the
            // read could wait.
            if (readable_now(fd)) LUMO_NEXT(read)(fd, &drained, sizeof drained);
            return sizeof(std::uint64_t);
        }
        if (!blocking(fd)) {
            errno = EAGAIN;
            return -1;
        }
        // The expiry itself ends this wait: serve_timers calls wake_io once the descriptor is
        // ready.
        if (block(WaitKind::Io, 0, kNever, "a timerfd") == Wake::Interrupted) {
            errno = EINTR;
            return -1;
        }
    }
}

}  // namespace

LUMO_VCLOCK_EXPORT ssize_t read(int fd, void* buffer, std::size_t size) {
    if (!managed()) return LUMO_NEXT(read)(fd, buffer, size);
    if (Timer* timer = find_timer(TimerKind::Fd, static_cast<std::uint64_t>(fd))) {
        return read_timer(*timer, fd, buffer, size);
    }
    // Serves as a test and as a first try in one: a socket answers with data or EAGAIN, anything
    // else with ENOTSOCK.
    const ssize_t first = LUMO_NEXT(recv)(fd, buffer, size, MSG_DONTWAIT);
    if (first >= 0 || errno != ENOTSOCK) {
        if (first >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // An error passes through harmlessly, as read_from counts nothing unless bytes were
            // read.
            read_from(fd, first, 0);
            return first;
        }
        return receive(fd, 0, [&] { return LUMO_NEXT(recv)(fd, buffer, size, MSG_DONTWAIT); });
    }
    // Not a socket: a pipe, a terminal or a file, read once it has something.
    for (;;) {
        // A descriptor set not to block goes straight to the kernel, which gives its EAGAIN.
        if (readable_now(fd) || !blocking(fd)) return LUMO_NEXT(read)(fd, buffer, size);
        if (block_io(kNever, "a read") == Wake::Interrupted) {
            errno = EINTR;
            return -1;
        }
    }
}

LUMO_VCLOCK_EXPORT ssize_t recv(int fd, void* buffer, std::size_t size, int flags) {
    if (!managed()) return LUMO_NEXT(recv)(fd, buffer, size, flags);
    // The kernel is told not to wait, while receive() gets the program's own flags and judges by
    // them whether to wait here.
    return receive(fd, flags,
                   [&] { return LUMO_NEXT(recv)(fd, buffer, size, flags | MSG_DONTWAIT); });
}

LUMO_VCLOCK_EXPORT ssize_t recvfrom(int fd, void* buffer, std::size_t size, int flags,
                                    sockaddr* from, socklen_t* length) {
    if (!managed()) return LUMO_NEXT(recvfrom)(fd, buffer, size, flags, from, length);
    return receive(fd, flags, [&] {
        return LUMO_NEXT(recvfrom)(fd, buffer, size, flags | MSG_DONTWAIT, from, length);
    });
}

LUMO_VCLOCK_EXPORT ssize_t recvmsg(int fd, msghdr* message, int flags) {
    if (!managed()) return LUMO_NEXT(recvmsg)(fd, message, flags);
    return receive(fd, flags,
                   [&] { return LUMO_NEXT(recvmsg)(fd, message, flags | MSG_DONTWAIT); });
}

namespace {

// A send that waits as a blocking one does, on the virtual clock: until all of it is sent, or the
// socket's time-out with what was sent so far. `attempt` sends the rest without waiting.
template <typename Attempt>
ssize_t send_all(int fd, int flags, std::size_t size, Attempt attempt) {
    std::size_t done = 0;
    // Fixed once before the loop, so the time-out covers the whole send and not each part.
    const std::int64_t deadline = timeout_of(g_send_timeout, fd);
    for (;;) {
        const ssize_t sent = attempt(done);
        if (sent > 0) {
            // Told part by part, so a reader on the other side can make room while this thread
            // waits.
            wrote(fd, sent);
            done += static_cast<std::size_t>(sent);
            if (done >= size) return static_cast<ssize_t>(done);
            continue;
        }
        if (sent == 0) return static_cast<ssize_t>(done);
        // An error after some bytes went out is reported as that shorter count; the error shows on
        // the next call.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        if ((flags & MSG_DONTWAIT) != 0 || !blocking(fd)) {
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        // Waits with block() and not block_io(), since what may be on its way to this process does
        // not make room for sending.
        const Wake woken = block(WaitKind::Io, 0, deadline, "a write");
        if (woken == Wake::Timeout || woken == Wake::Interrupted) {
            if (done > 0) return static_cast<ssize_t>(done);
            errno = woken == Wake::Timeout ? EAGAIN : EINTR;
            return -1;
        }
    }
}

const char* offset(const void* buffer, std::size_t done) {
    return static_cast<const char*>(buffer) + done;
}

}  // namespace

LUMO_VCLOCK_EXPORT ssize_t write(int fd, const void* buffer, std::size_t size) {
    if (!managed()) return LUMO_NEXT(write)(fd, buffer, size);
    // Like the first try in read(): ENOTSOCK tells a file or pipe from a socket. MSG_NOSIGNAL
    // holds SIGPIPE back, which is raised further down where write() calls for it.
    const ssize_t first = LUMO_NEXT(send)(fd, buffer, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (first < 0 && errno == ENOTSOCK) {
        const ssize_t written = LUMO_NEXT(write)(fd, buffer, size);
        wrote(fd, written);
        return written;
    }
    if (first >= 0 && static_cast<std::size_t>(first) == size) {
        wrote(fd, first);
        return first;
    }
    std::size_t done = 0;
    if (first > 0) {
        wrote(fd, first);
        done = static_cast<std::size_t>(first);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // As write() fails on a broken connection: with SIGPIPE.
        if (errno == EPIPE) raw_syscall(SYS_tgkill, g_pid, own_tid(), SIGPIPE);
        return -1;
    }
    // With 100 bytes of which 30 went out at first, send_all is asked for 70. Once it has sent 20
    // more, `more` is 20 and the next try sends the 50 bytes from offset 50.
    const ssize_t rest = send_all(fd, 0, size - done, [&](std::size_t more) {
        return LUMO_NEXT(send)(fd, offset(buffer, done + more), size - done - more,
                               MSG_DONTWAIT | MSG_NOSIGNAL);
    });
    // If the rest failed, the bytes of the first try still count and are returned instead of an
    // error.
    if (rest < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    return static_cast<ssize_t>(done) + rest;
}

LUMO_VCLOCK_EXPORT ssize_t writev(int fd, const iovec* parts, int count) {
    const ssize_t written = LUMO_NEXT(writev)(fd, parts, count);
    // The call is the kernel's own; wrote() then counts the bytes and wakes whoever may read them.
    if (managed()) wrote(fd, written);
    return written;
}

LUMO_VCLOCK_EXPORT ssize_t send(int fd, const void* buffer, std::size_t size, int flags) {
    if (!managed()) return LUMO_NEXT(send)(fd, buffer, size, flags);
    return send_all(fd, flags, size, [&](std::size_t done) {
        return LUMO_NEXT(send)(fd, offset(buffer, done), size - done, flags | MSG_DONTWAIT);
    });
}

LUMO_VCLOCK_EXPORT ssize_t sendto(int fd, const void* buffer, std::size_t size, int flags,
                                  const sockaddr* to, socklen_t length) {
    if (!managed()) return LUMO_NEXT(sendto)(fd, buffer, size, flags, to, length);
    return send_all(fd, flags, size, [&](std::size_t done) {
        return LUMO_NEXT(sendto)(fd, offset(buffer, done), size - done, flags | MSG_DONTWAIT, to,
                                 length);
    });
}

LUMO_VCLOCK_EXPORT ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    // Goes to the kernel as it is, and a failed send adds nothing to the count.
    const ssize_t sent = LUMO_NEXT(sendmsg)(fd, message, flags);
    if (managed()) wrote(fd, sent);
    return sent;
}

LUMO_VCLOCK_EXPORT int close(int fd) {
    // Done while the number still belongs to this descriptor; afterwards the kernel may give it to
    // another.
    forget_fd(fd);
    const int result = LUMO_NEXT(close)(fd);
    // A close is an event too: whoever reads or polls the other end now sees its end.
    if (managed()) wake_io(*g_clock);
    return result;
}

LUMO_VCLOCK_EXPORT int shutdown(int fd, int how) noexcept {
    const int result = LUMO_NEXT(shutdown)(fd, how);
    if (managed() && result == 0) {
        // Shutting the reading side alone leaves the controller able to send, so the wire is not
        // marked closed.
        if (fd == g_wire_fd && how != SHUT_RD) g_clock->wire.closed.store(1);
        wake_io(*g_clock);
    }
    return result;
}

LUMO_VCLOCK_EXPORT int socket(int domain, int type, int protocol) noexcept {
    const int fd = LUMO_NEXT(socket)(domain, type, protocol);
    // Clears what may be left under this number from a descriptor that went away other than
    // through close(). A failed call gives -1, which is ignored.
    forget_fd(fd);
    return fd;
}

LUMO_VCLOCK_EXPORT int connect(int fd, const sockaddr* address, socklen_t length) {
    const int result = LUMO_NEXT(connect)(fd, address, length);
    if (!managed() || address == nullptr || address->sa_family != AF_INET ||
        length < sizeof(sockaddr_in)) {
        return result;
    }
    // Kept because the calls below may change errno, and a caller that does not block looks for
    // EINPROGRESS in it.
    const int error = errno;
    const auto* to = reinterpret_cast<const sockaddr_in*>(address);
    // A connection to lumo_sim's port on this host is the wire, also while a non-blocking connect
    // is still under way.
    if ((result == 0 || error == EINPROGRESS) && ntohs(to->sin_port) == g_clock->wire_port &&
        ntohl(to->sin_addr.s_addr) == INADDR_LOOPBACK) {
        // Lines leave at once, as lumo_sim's do: no byte waits for an acknowledgement that
        // lumo_sim, waiting for that byte, would never send.
        const int yes = 1;
        LUMO_NEXT(setsockopt)(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        Wire& w = g_clock->wire;
        // The counts go back to 0 before `connects` goes up, so whoever sees the new number does
        // not read the former connection's figures.
        w.from_controller.store(0);
        w.closed.store(0);
        g_wire_fd = fd;
        g_wire_read = 0;
        // fetch_add gives the value before the addition, so from a count of 0 the first connection
        // is number 1.
        g_wire_number = w.connects.fetch_add(1) + 1;
        wake_io(*g_clock);
    }
    errno = error;
    return result;
}

LUMO_VCLOCK_EXPORT int accept(int fd, sockaddr* address, socklen_t* length) {
    if (!managed()) return LUMO_NEXT(accept)(fd, address, length);
    for (;;) {
        // The kernel's accept is called when someone is there or the listener does not block, so
        // it has no need to wait.
        if (!blocking(fd) || readable_now(fd)) return LUMO_NEXT(accept)(fd, address, length);
        if (block_io(kNever, "a connection (accept)") == Wake::Interrupted) {
            errno = EINTR;
            return -1;
        }
    }
}

LUMO_VCLOCK_EXPORT int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
    if (!managed()) return LUMO_NEXT(accept4)(fd, address, length, flags);
    for (;;) {
        if (!blocking(fd) || readable_now(fd)) {
            return LUMO_NEXT(accept4)(fd, address, length, flags);
        }
        if (block_io(kNever, "a connection (accept)") == Wake::Interrupted) {
            errno = EINTR;
            return -1;
        }
    }
}

namespace {

bool is_socket_timeout(int level, int name) {
    // Newer kernels number these options twice, for the old and the new time layout; either may
    // reach this call.
    return level == SOL_SOCKET && (name == SO_RCVTIMEO_OLD || name == SO_SNDTIMEO_OLD ||
                                   name == SO_RCVTIMEO_NEW || name == SO_SNDTIMEO_NEW);
}

bool is_receive_timeout(int name) {
    return name == SO_RCVTIMEO_OLD || name == SO_RCVTIMEO_NEW;
}

}  // namespace

LUMO_VCLOCK_EXPORT int setsockopt(int fd, int level, int name, const void* value,
                                  socklen_t length) noexcept {
    // Time-outs alone are kept here. Other options, and values too short to hold a timeval, go to
    // the kernel.
    if (!on_clock() || !is_socket_timeout(level, name) || value == nullptr ||
        length < sizeof(timeval) || fd < 0 || fd >= kMostFds) {
        return LUMO_NEXT(setsockopt)(fd, level, name, value, length);
    }
    timeval timeout{};
    std::memcpy(&timeout, value, sizeof timeout);
    // EDOM is the kernel's own answer to microseconds outside 0 to 999,999.
    if (timeout.tv_sec < 0 || timeout.tv_usec < 0 || timeout.tv_usec >= 1'000'000) {
        errno = EDOM;
        return -1;
    }
    // Checked by the kernel as a socket option of this descriptor, then kept here alone.
    const timeval none{};
    // Passes a time-out of 0, which means none, so a bad descriptor is refused by the kernel while
    // no real time-out is set.
    if (LUMO_NEXT(setsockopt)(fd, level, name, &none, sizeof none) != 0) return -1;
    (is_receive_timeout(name) ? g_receive_timeout : g_send_timeout)[fd] = ns_of(timeout);
    return 0;
}

LUMO_VCLOCK_EXPORT int getsockopt(int fd, int level, int name, void* value,
                                  socklen_t* length) noexcept {
    const int result = LUMO_NEXT(getsockopt)(fd, level, name, value, length);
    if (result == 0 && on_clock() && is_socket_timeout(level, name) && value != nullptr &&
        length != nullptr && *length >= sizeof(timeval) && fd >= 0 && fd < kMostFds) {
        // The kernel knows just the 0 it was given, so its answer is replaced by the time-out the
        // program set.
        const timeval kept =
            timeval_of((is_receive_timeout(name) ? g_receive_timeout : g_send_timeout)[fd]);
        std::memcpy(value, &kept, sizeof kept);
    }
    return result;
}

// === Polls
// ===========================================================================================

namespace {

std::int64_t deadline_in_ms(int timeout_ms) {
    // A negative time-out waits without end, and 250 ms becomes 250,000,000 ns from now.
    return timeout_ms < 0 ? kNever : after(static_cast<std::int64_t>(timeout_ms) * 1'000'000);
}

std::int64_t deadline_in(const timespec* timeout) {
    return timeout == nullptr ? kNever : after(ns_of(*timeout));
}

// Polls without waiting until something is ready or the deadline comes; `mask`, when given, is
// the signal mask while it waits.
template <typename Attempt>
int poll_until(std::int64_t deadline, const sigset_t* mask, Attempt attempt) {
    sigset_t saved;
    // Set through this library's own wrapper, so the slot's copy changes as well and deliver()
    // sees the mask of the wait.
    if (mask != nullptr) pthread_sigmask(SIG_SETMASK, mask, &saved);
    int result;
    for (;;) {
        result = attempt();
        // Ends on ready descriptors and on errors alike; 0 alone means to go on waiting.
        if (result != 0) break;
        const Wake woken = block_io(deadline, "a poll");
        if (woken == Wake::Timeout) {
            // Asks once more at the deadline: a timerfd due at that same moment may have become
            // ready while block() was returning.
            result = attempt();
            break;
        }
        if (woken == Wake::Interrupted) {
            errno = EINTR;
            result = -1;
            break;
        }
    }
    if (mask != nullptr) {
        // Putting the mask back may change errno, which the caller needs after a failure.
        const int error = errno;
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        errno = error;
    }
    return result;
}

}  // namespace

LUMO_VCLOCK_EXPORT int poll(pollfd* fds, nfds_t count, int timeout_ms) {
    // A time-out of 0 does not wait, so the kernel can answer directly and the thread keeps its
    // turn.
    if (!managed() || timeout_ms == 0) return LUMO_NEXT(poll)(fds, count, timeout_ms);
    return poll_until(deadline_in_ms(timeout_ms), nullptr,
                      [&] { return LUMO_NEXT(poll)(fds, count, 0); });
}

LUMO_VCLOCK_EXPORT int ppoll(pollfd* fds, nfds_t count, const timespec* timeout,
                             const sigset_t* mask) {
    if (!managed()) return LUMO_NEXT(ppoll)(fds, count, timeout, mask);
    const timespec none{0, 0};
    // The attempt passes no mask, as poll_until has put it in force already.
    return poll_until(deadline_in(timeout), mask,
                      [&] { return LUMO_NEXT(ppoll)(fds, count, &none, nullptr); });
}

namespace {

struct FdSets {
    fd_set read, write, except;
};

template <typename Attempt>
int select_until(int count, fd_set* r, fd_set* w, fd_set* e, std::int64_t deadline,
                 const sigset_t* mask, Attempt attempt) {
    // select overwrites its sets with what it found. Each try therefore starts again from this
    // copy; otherwise a first try that found nothing would leave empty sets for the next.
    FdSets asked{};
    if (r != nullptr) asked.read = *r;
    if (w != nullptr) asked.write = *w;
    if (e != nullptr) asked.except = *e;
    return poll_until(deadline, mask, [&] {
        if (r != nullptr) *r = asked.read;
        if (w != nullptr) *w = asked.write;
        if (e != nullptr) *e = asked.except;
        return attempt(count, r, w, e);
    });
}

}  // namespace

LUMO_VCLOCK_EXPORT int select(int count, fd_set* r, fd_set* w, fd_set* e, timeval* timeout) {
    if (!managed()) return LUMO_NEXT(select)(count, r, w, e, timeout);
    const std::int64_t deadline = timeout == nullptr ? kNever : after(ns_of(*timeout));
    // The kernel is handed a time-out of 0 made afresh for each try, as select may write to it;
    // the real deadline is kept by poll_until.
    const int result = select_until(count, r, w, e, deadline, nullptr,
                                    [](int n, fd_set* rr, fd_set* ww, fd_set* ee) {
                                        timeval none{0, 0};
                                        return LUMO_NEXT(select)(n, rr, ww, ee, &none);
                                    });
    // Linux leaves what is left of the time-out in it.
    if (timeout != nullptr) *timeout = timeval_of(deadline == kNever ? 0 : deadline - now());
    return result;
}

LUMO_VCLOCK_EXPORT int pselect(int count, fd_set* r, fd_set* w, fd_set* e, const timespec* timeout,
                               const sigset_t* mask) {
    if (!managed()) return LUMO_NEXT(pselect)(count, r, w, e, timeout, mask);
    return select_until(count, r, w, e, deadline_in(timeout), mask,
                        [](int n, fd_set* rr, fd_set* ww, fd_set* ee) {
                            const timespec none{0, 0};
                            return LUMO_NEXT(pselect)(n, rr, ww, ee, &none, nullptr);
                        });
}

LUMO_VCLOCK_EXPORT int epoll_wait(int epoll, epoll_event* events, int most, int timeout_ms) {
    if (!managed() || timeout_ms == 0)
        return LUMO_NEXT(epoll_wait)(epoll, events, most, timeout_ms);
    return poll_until(deadline_in_ms(timeout_ms), nullptr,
                      [&] { return LUMO_NEXT(epoll_wait)(epoll, events, most, 0); });
}

LUMO_VCLOCK_EXPORT int epoll_pwait(int epoll, epoll_event* events, int most, int timeout_ms,
                                   const sigset_t* mask) {
    if (!managed() || timeout_ms == 0) {
        return LUMO_NEXT(epoll_pwait)(epoll, events, most, timeout_ms, mask);
    }
    // Waits with the mask set by poll_until, so plain epoll_wait does for the tries.
    return poll_until(deadline_in_ms(timeout_ms), mask,
                      [&] { return LUMO_NEXT(epoll_wait)(epoll, events, most, 0); });
}

LUMO_VCLOCK_EXPORT int epoll_pwait2(int epoll, epoll_event* events, int most,
                                    const timespec* timeout, const sigset_t* mask) {
    if (!managed()) return LUMO_NEXT(epoll_pwait2)(epoll, events, most, timeout, mask);
    return poll_until(deadline_in(timeout), mask,
                      [&] { return LUMO_NEXT(epoll_wait)(epoll, events, most, 0); });
}

// === Processes
// =======================================================================================

LUMO_VCLOCK_EXPORT pid_t fork() {
    const pid_t child = LUMO_NEXT(fork)();
    // Only the child comes in here. Its copy of t_slot would make it act as its parent's thread on
    // the same token, so it marks the run as failed and leaves the clock, while the parent goes
    // on.
    if (child == 0 && on_clock()) {
        fail_run(
            "the controller started another process (fork), which the virtual clock cannot "
            "follow");
        g_clock = nullptr;
        t_slot = -1;
    }
    return child;
}

// === Console output
// ================================================================================= A sanitized
// program's new thread runs without the run until its first call that needs it (see start_thread);
// its console output through the C library is such a call, so that its lines come in the same order
// on every run.

LUMO_VCLOCK_EXPORT std::size_t fwrite(const void* data, std::size_t size, std::size_t count,
                                      FILE* stream) {
    // Called for its side effect alone: a thread still in its start-up waits here for its turn
    // before it prints.
    managed();
    return LUMO_NEXT(fwrite)(data, size, count, stream);
}

LUMO_VCLOCK_EXPORT int fputs(const char* text, FILE* stream) {
    managed();
    return LUMO_NEXT(fputs)(text, stream);
}

LUMO_VCLOCK_EXPORT int puts(const char* text) {
    managed();
    return LUMO_NEXT(puts)(text);
}

LUMO_VCLOCK_EXPORT int fputc(int c, FILE* stream) {
    managed();
    return LUMO_NEXT(fputc)(c, stream);
}

LUMO_VCLOCK_EXPORT int putc(int c, FILE* stream) {
    managed();
    return LUMO_NEXT(putc)(c, stream);
}

LUMO_VCLOCK_EXPORT int fflush(FILE* stream) {
    managed();
    return LUMO_NEXT(fflush)(stream);
}

LUMO_VCLOCK_EXPORT int vfprintf(FILE* stream, const char* format, va_list list) {
    managed();
    return LUMO_NEXT(vfprintf)(stream, format, list);
}

LUMO_VCLOCK_EXPORT int fprintf(FILE* stream, const char* format, ...) {
    managed();
    va_list list;
    va_start(list, format);
    // A variable argument list cannot be passed on to fprintf, so the v form takes it. It is
    // called past the wrapper, as the turn has been waited for above.
    const int written = LUMO_NEXT(vfprintf)(stream, format, list);
    va_end(list);
    return written;
}

LUMO_VCLOCK_EXPORT int printf(const char* format, ...) {
    managed();
    va_list list;
    va_start(list, format);
    // Printing to stdout through the same next vfprintf; the turn is taken before the list is
    // opened.
    const int written = LUMO_NEXT(vfprintf)(stdout, format, list);
    va_end(list);
    return written;
}
