// The order in which the virtual clock runs a controller's threads: who runs next, who is woken
// first at one instant, and when a timer is delivered. On a Shared page in this process's memory,
// with no program behind it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vclock/shared_clock.h"

namespace lumo_sim::vclock {
namespace {

class Scheduler : public ::testing::Test {
  protected:
    // Thread `slot` of process 7 waits for `kind` on `key` until `deadline`; `since` orders it.
    void wait(int slot, WaitKind kind, std::uint64_t key, std::int64_t deadline = kNever) {
        Slot& t = s->slots[slot];
        t.state = SlotState::Waiting;
        t.pid = kPid;
        t.kind = kind;
        t.key = key;
        t.deadline = deadline;
        t.since = ++s->order;
    }

    std::vector<int> run_order() {
        std::vector<int> order;
        for (int next = pop_runnable(*s); next != kSim; next = pop_runnable(*s)) {
            order.push_back(next);
        }
        return order;
    }

    static constexpr std::int32_t kPid = 7;
    std::unique_ptr<Shared> s = std::make_unique<Shared>();
};

TEST_F(Scheduler, WakesWaitersInTheOrderTheyBeganToWaitNotBySlot) {
    wait(5, WaitKind::Mutex, 0x10);
    wait(2, WaitKind::Mutex, 0x10);
    wait(9, WaitKind::Mutex, 0x10);
    wait(3, WaitKind::Mutex, 0x20);

    EXPECT_EQ(wake_waiters(*s, WaitKind::Mutex, kPid, 0x10, 1), 1);
    EXPECT_EQ(run_order(), std::vector<int>{5});
    EXPECT_EQ(wake_waiters(*s, WaitKind::Mutex, kPid, 0x10, 100), 2);
    EXPECT_EQ(run_order(), (std::vector<int>{2, 9}));
    // Another key, another kind or another process's same key is not woken.
    EXPECT_EQ(wake_waiters(*s, WaitKind::Cond, kPid, 0x20, 100), 0);
    EXPECT_EQ(wake_waiters(*s, WaitKind::Mutex, kPid + 1, 0x20, 100), 0);
    EXPECT_EQ(s->slots[3].state, SlotState::Waiting);
}

TEST_F(Scheduler, AdvanceWakesByDeadlineThenByArrivalAndLeavesLaterOnesWaiting) {
    wait(1, WaitKind::Time, 0, 3'000);
    wait(2, WaitKind::Time, 0, 2'000);
    wait(3, WaitKind::Io, 0, 2'000);  // the same instant, began to wait later
    wait(4, WaitKind::Cond, 0x30, 9'000);
    wait(0, WaitKind::Mutex, 0x40);  // no deadline

    EXPECT_EQ(next_deadline(*s), 2'000);
    advance(*s, 3'000);
    EXPECT_EQ(s->now.load(), 3'000);
    EXPECT_EQ(run_order(), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(s->slots[2].woken, Wake::Timeout);
    EXPECT_EQ(next_deadline(*s), 9'000);
    // Time never goes back.
    advance(*s, 1'000);
    EXPECT_EQ(s->now.load(), 3'000);
    EXPECT_TRUE(run_order().empty());
}

TEST_F(Scheduler, IoWakesEveryIoWaiterAfterThoseAlreadyRunnable) {
    push_runnable(*s, 6, Wake::Event);
    wait(4, WaitKind::Io, 0);
    wait(1, WaitKind::Io, 0);
    wait(2, WaitKind::Signal, 0);
    wake_io(*s);
    EXPECT_EQ(run_order(), (std::vector<int>{6, 4, 1}));
    EXPECT_EQ(s->slots[2].state, SlotState::Waiting);
}

TEST_F(Scheduler, AnExpiredTimerIsDeliveredByItsProcessFirstThreadOnce) {
    wait(3, WaitKind::Signal, 0);
    wait(5, WaitKind::Time, 0, 50'000);
    Timer& timer = s->timers[0];
    timer.kind = TimerKind::Interval;
    timer.pid = kPid;
    timer.deadline = 1'000;
    timer.interval = 400;

    advance(*s, 2'000);
    // Expired at 1000, 1400 and 1800: three expirations, the next at 2200.
    EXPECT_EQ(timer.expirations, 3u);
    EXPECT_EQ(timer.deadline, 2'200);
    EXPECT_EQ(timer.due, 1u);
    EXPECT_EQ(s->slots[3].serve_timers, 1u);
    EXPECT_EQ(s->slots[3].woken, Wake::Interrupted);
    EXPECT_EQ(run_order(), std::vector<int>{3});
    EXPECT_EQ(s->slots[5].state, SlotState::Waiting);
}

TEST_F(Scheduler, TheTokenGoesToWhomItIsPassedAndWakesItsWord) {
    const std::uint32_t before = s->slots[4].word.load();
    EXPECT_TRUE(holds_token(*s, kSim));
    pass_token(*s, 4);
    EXPECT_TRUE(holds_token(*s, 4));
    EXPECT_FALSE(holds_token(*s, kSim));
    EXPECT_EQ(s->slots[4].word.load(), before + 1);
}

}  // namespace
}  // namespace lumo_sim::vclock
