#pragma once

// The virtual clock as lumo_sim and the controller share it: one page of memory mapped by both,
// through which the run's single token passes. Whoever holds the token runs: one controller
// thread, or lumo_sim itself; everyone else waits on their own futex word. A controller thread
// gives the token up only in a call that would wait (a sleep, a lock, a read with nothing to
// read), and it goes to the first thread woken before it, or to lumo_sim when none is left. Only
// lumo_sim moves the time, and only while it holds the token, so that time moves only when every
// thread of the controller waits.
//
// Everything but the token and the futex words is read and written only by the holder of the
// token; handing it over is a release, taking it an acquire. This header is compiled into the
// preloaded library too, which links no C++ runtime: atomics, plain arrays and inline functions
// only.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace lumo_sim::vclock {

inline constexpr std::uint32_t kMagic = 0x4c564331;  // "LVC1"
inline constexpr std::uint32_t kLayoutVersion = 1;

// Threads of the controller the clock can hold at once, over all its life's live threads.
inline constexpr int kMaxThreads = 128;
// lumo_sim's own place in the order: handed the token when no controller thread can run.
inline constexpr int kSim = kMaxThreads;
inline constexpr int kMaxTimers = 64;
inline constexpr std::int64_t kNever = INT64_MAX;

// What the controller's clocks read at the run's start. The monotonic clocks start at 100 s
// rather than at 0, which some programs take for "unset"; the calendar at 2026-01-01T00:00:00Z, so
// that a controller that prints the date prints the same one on every run.
inline constexpr std::int64_t kMonotonicStartNs = 100'000'000'000;
inline constexpr std::int64_t kCalendarStartNs = 1'767'225'600'000'000'000;
// International atomic time runs ahead of UTC by the leap seconds since 1972.
inline constexpr std::int64_t kTaiOffsetNs = 37'000'000'000;

enum class SlotState : std::uint32_t { Free, Runnable, Running, Waiting };

enum class WaitKind : std::uint32_t {
    None,
    Time,       // a sleep
    Mutex,      // key: the mutex
    Cond,       // key: the condition variable
    Futex,      // key: the futex word
    Semaphore,  // key: the semaphore
    Join,       // key: the thread joined
    Io,         // a file descriptor; woken by any I/O of the run
    Signal,     // sigwait and kin; woken by a signal sent to its process
    Yield,      // sched_yield: runnable again at once, behind the others
};

enum class Wake : std::uint32_t { None, Event, Timeout, Interrupted };

struct Slot {
    std::atomic<std::uint32_t> word{0};  // the futex word: bumped on every hand-over to it
    SlotState state = SlotState::Free;
    std::int32_t pid = 0;
    std::atomic<std::int32_t> tid{0};  // written by the thread itself as it starts
    WaitKind kind = WaitKind::None;
    std::uint64_t key = 0;
    std::int64_t deadline = kNever;  // on the virtual clock, ns since the run's start
    std::uint64_t since = 0;         // when it began to wait, in hand-overs: the order of waking
    Wake woken = Wake::None;
    std::uint64_t handle = 0;           // the thread's pthread_t, for joins
    std::uint64_t blocked_signals = 0;  // its signal mask, bit N-1 for signal N
    std::uint64_t raise_signals = 0;    // signals to raise in it when it next runs
    std::uint32_t serve_timers = 0;     // deliver its process's expired timers when it next runs
    char what[48] = {};                 // what it waits on, for a line that names it
};

enum class TimerKind : std::uint32_t { Free, Interval, Posix, Fd };

// A timer of the controller's, kept on the virtual clock; the kernel's own is never armed (but a
// timerfd's, for a nanosecond, when it expires, so that poll and epoll see it ready).
struct Timer {
    TimerKind kind = TimerKind::Free;
    std::int32_t pid = 0;
    std::uint64_t id = 0;  // the timer_t, or the timerfd's descriptor
    std::int32_t clock = 0;
    std::int32_t signal = 0;
    std::int32_t target_tid = 0;  // SIGEV_THREAD_ID; 0 for the process
    std::int64_t deadline = kNever;
    std::int64_t interval = 0;
    std::uint64_t expirations = 0;  // not yet read or delivered
    std::uint32_t due = 0;          // expired, not yet delivered by its process
};

// The one connection the controller keeps to lumo_sim, as each end counts it.
struct Wire {
    std::atomic<std::uint32_t> connects{0};         // connections the controller made
    std::atomic<std::uint64_t> from_controller{0};  // bytes it wrote on the newest
    std::atomic<std::uint32_t> closed{0};           // the newest, closed by the controller
    std::atomic<std::uint32_t> accepted{0};       // connections lumo_sim took: the newest's number
    std::atomic<std::uint64_t> to_controller{0};  // bytes lumo_sim wrote on the one it took last
    std::atomic<std::uint32_t> sim_closed{0};     // the number of the last one lumo_sim closed
};

struct Shared {
    std::uint32_t magic = kMagic;
    std::uint32_t version = kLayoutVersion;
    std::atomic<std::int32_t> token{kSim};
    std::atomic<std::int64_t> now{0};  // virtual ns since the run's start
    std::uint16_t wire_port = 0;       // the port on 127.0.0.1 that is the wire
    std::uint64_t order = 0;           // hands-over counter, for `since`
    // Threads that may run, first in first out.
    std::int32_t queue[kMaxThreads + 1] = {};
    std::uint32_t queue_head = 0;
    std::uint32_t queue_size = 0;
    Wire wire;
    Timer timers[kMaxTimers];
    Slot slots[kMaxThreads + 1];  // the last is lumo_sim's
    // Set by the library when the controller did what the clock cannot follow; lumo_sim ends the
    // run with the text.
    std::atomic<std::uint32_t> failed{0};
    char failure[160] = {};
};

// --- The order of running -----------------------------------------------------------------------

inline void push_runnable(Shared& s, int slot, Wake why) {
    Slot& t = s.slots[slot];
    t.state = SlotState::Runnable;
    t.woken = why;
    t.kind = WaitKind::None;
    t.deadline = kNever;
    s.queue[(s.queue_head + s.queue_size) % (kMaxThreads + 1)] = slot;
    ++s.queue_size;
}

// The next thread to run, or kSim when none can.
inline int pop_runnable(Shared& s) {
    if (s.queue_size == 0) return kSim;
    const int slot = s.queue[s.queue_head];
    s.queue_head = (s.queue_head + 1) % (kMaxThreads + 1);
    --s.queue_size;
    return slot;
}

inline bool matches(const Slot& t, WaitKind kind, std::int32_t pid, std::uint64_t key) {
    return t.state == SlotState::Waiting && t.kind == kind && t.pid == pid && t.key == key;
}

// Wakes up to `most` threads of `pid` waiting on `key`, those that began waiting first first;
// returns how many.
inline int wake_waiters(Shared& s, WaitKind kind, std::int32_t pid, std::uint64_t key, int most,
                        Wake why = Wake::Event) {
    int woken = 0;
    while (woken < most) {
        int first = -1;
        for (int i = 0; i < kMaxThreads; ++i) {
            if (matches(s.slots[i], kind, pid, key) &&
                (first < 0 || s.slots[i].since < s.slots[first].since)) {
                first = i;
            }
        }
        if (first < 0) break;
        push_runnable(s, first, why);
        ++woken;
    }
    return woken;
}

// Every thread that waits for I/O may find its descriptor ready now: each tries again, in order.
inline void wake_io(Shared& s) {
    for (;;) {
        int first = -1;
        for (int i = 0; i < kMaxThreads; ++i) {
            const Slot& t = s.slots[i];
            if (t.state == SlotState::Waiting && t.kind == WaitKind::Io &&
                (first < 0 || t.since < s.slots[first].since)) {
                first = i;
            }
        }
        if (first < 0) return;
        push_runnable(s, first, Wake::Event);
    }
}

// The earliest deadline of a waiting thread or a timer; kNever without one.
inline std::int64_t next_deadline(const Shared& s) {
    std::int64_t next = kNever;
    for (int i = 0; i < kMaxThreads; ++i) {
        const Slot& t = s.slots[i];
        if (t.state == SlotState::Waiting && t.deadline < next) next = t.deadline;
    }
    for (const Timer& timer : s.timers) {
        if (timer.kind != TimerKind::Free && timer.deadline < next) next = timer.deadline;
    }
    return next;
}

// The first live thread of `pid`, which delivers its process's timers; -1 when it has none.
inline int first_thread_of(const Shared& s, std::int32_t pid) {
    for (int i = 0; i < kMaxThreads; ++i) {
        if (s.slots[i].state != SlotState::Free && s.slots[i].pid == pid) return i;
    }
    return -1;
}

// Moves the clock to `to` (not before now) and wakes, in order, every thread whose deadline has
// come, those with the earlier deadline first and, at one instant, those that began waiting
// first; then asks each process with a timer that expired to deliver it. Call with the token.
inline void advance(Shared& s, std::int64_t to) {
    if (to > s.now.load(std::memory_order_relaxed)) s.now.store(to, std::memory_order_relaxed);
    const std::int64_t now = s.now.load(std::memory_order_relaxed);
    for (;;) {
        int first = -1;
        for (int i = 0; i < kMaxThreads; ++i) {
            const Slot& t = s.slots[i];
            if (t.state != SlotState::Waiting || t.deadline > now) continue;
            if (first < 0 || t.deadline < s.slots[first].deadline ||
                (t.deadline == s.slots[first].deadline && t.since < s.slots[first].since)) {
                first = i;
            }
        }
        if (first < 0) break;
        push_runnable(s, first, Wake::Timeout);
    }
    for (Timer& timer : s.timers) {
        if (timer.kind == TimerKind::Free || timer.deadline > now) continue;
        std::uint64_t count = 1;
        if (timer.interval > 0) {
            count += static_cast<std::uint64_t>((now - timer.deadline) / timer.interval);
            timer.deadline += static_cast<std::int64_t>(count) * timer.interval;
        } else {
            timer.deadline = kNever;
        }
        timer.expirations += count;
        timer.due = 1;
        const int server = first_thread_of(s, timer.pid);
        if (server < 0) continue;
        Slot& t = s.slots[server];
        if (t.serve_timers == 0) {
            t.serve_timers = 1;
            if (t.state == SlotState::Waiting) push_runnable(s, server, Wake::Interrupted);
        }
    }
}

// Hands the token to `slot`: it runs from now on, and whoever handed it must wait.
inline void pass_token(Shared& s, int slot) {
    s.token.store(slot, std::memory_order_release);
    s.slots[slot].word.fetch_add(1, std::memory_order_release);
}

inline bool holds_token(const Shared& s, int slot) {
    return s.token.load(std::memory_order_acquire) == slot;
}

}  // namespace lumo_sim::vclock
