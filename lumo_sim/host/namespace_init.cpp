#include "host/namespace_init.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace lumo_sim {

namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

[[noreturn]] void end_as(int status) {
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

void serve_as_init_when_first() {
    if (::getpid() != 1) return;
    // Stop signals are held back until the program is there to pass them to, and the init takes
    // them and its children's ends with sigwait, never in a handler: a handler can be left
    // pending by a restarted waitpid (as ThreadSanitizer's deferred handlers are), and then a
    // SIGTERM would never reach the program.
    const sigset_t stop = stop_signals();
    sigset_t waited = stop;
    sigaddset(&waited, SIGCHLD);
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &waited, &previous);
    sigset_t program_mask = previous;
    sigaddset(&program_mask, SIGINT);
    sigaddset(&program_mask, SIGTERM);

    const pid_t program = ::fork();
    if (program <= 0) {
        // The program, or, without a fork, this process running it as PID 1 as it would have:
        // SIGCHLD as it was, the stop signals held until its handlers are in.
        ::sigprocmask(SIG_SETMASK, &program_mask, nullptr);
        return;
    }
    for (;;) {
        int sig = 0;
        if (::sigwait(&waited, &sig) != 0) continue;
        if (sig != SIGCHLD) {
            ::kill(program, sig);
            continue;
        }
        // Every child that has ended, the orphans handed to this process among them.
        for (;;) {
            int status = 0;
            const pid_t ended = ::waitpid(-1, &status, WNOHANG);
            if (ended <= 0) break;
            // As the namespace's init this process cannot be killed from inside it: a program
            // killed by a signal is told as the shell tells it, 128 and the signal's number. The
            // kernel then ends what is left in the namespace.
            if (ended == program) end_as(status);
        }
    }
}

void let_stop_signals_in() {
    const sigset_t stop = stop_signals();
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
}

}  // namespace lumo_sim
