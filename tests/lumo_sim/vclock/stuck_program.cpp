// A controller that holds the virtual clock: a thread named "stuck" that either computes without
// ever waiting (spin) or waits in a system call made without the C library (kernel-wait), which
// no preloaded library sees. Its main thread joins it.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

std::atomic<int> never_woken{0};

void wait_unseen() {
#if defined(__x86_64__)
    long result = SYS_futex;
    register long timeout asm("r10") = 0;
    asm volatile("syscall"
                 : "+a"(result)
                 : "D"(&never_woken), "S"(static_cast<long>(FUTEX_WAIT_PRIVATE)), "d"(0L),
                   "r"(timeout)
                 : "rcx", "r11", "memory");
#else
    ::syscall(SYS_futex, &never_woken, FUTEX_WAIT_PRIVATE, 0, nullptr);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const bool spin = argc > 1 && std::strcmp(argv[1], "spin") == 0;
    std::printf("ready\n");
    std::fflush(stdout);
    std::thread stuck([spin] {
        pthread_setname_np(pthread_self(), "stuck");
        if (spin) {
            std::atomic<unsigned long> turns{0};
            for (;;) turns.fetch_add(1, std::memory_order_relaxed);
        }
        for (;;) wait_unseen();
    });
    stuck.join();
    return 0;
}
