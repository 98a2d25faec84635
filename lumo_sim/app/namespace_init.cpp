#include "app/namespace_init.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace lumo_sim {

namespace {

volatile sig_atomic_t program_pid = 0;

extern "C" void pass_on(int sig) {
    const pid_t program = program_pid;
    if (program > 0) ::kill(program, sig);
}

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void serve_as_init_when_first() {
    if (::getpid() != 1) return;
    const sigset_t stop = stop_signals();
    // Held back until the program is there to pass them to.
    ::sigprocmask(SIG_BLOCK, &stop, nullptr);
    struct sigaction action {};
    action.sa_handler = pass_on;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    const pid_t program = ::fork();
    if (program < 0) return;  // the program runs as PID 1 then, as it would have
    if (program == 0) {
        struct sigaction none {};
        none.sa_handler = SIG_DFL;
        sigemptyset(&none.sa_mask);
        ::sigaction(SIGINT, &none, nullptr);
        ::sigaction(SIGTERM, &none, nullptr);
        return;
    }
    program_pid = program;
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended < 0 && errno != EINTR) ::_exit(1);
        if (ended != program) continue;
        // As the namespace's init this process cannot be killed from inside it: a program killed
        // by a signal is told as the shell tells it, 128 and the signal's number. The kernel then
        // ends what is left in the namespace.
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
}

void let_stop_signals_in() {
    const sigset_t stop = stop_signals();
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
}

}  // namespace lumo_sim
