#include "sweep/isolated_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include "loopback.h"

namespace lumo_sim::sweep {

namespace {

using lumo::netns::loopback_up;
using lumo::netns::write_file;

int clone_flags(Isolation isolation) {
    switch (isolation) {
        case Isolation::Namespaces:
            return CLONE_NEWNET | CLONE_NEWPID;
        case Isolation::UserNamespaces:
            return CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWPID;
        case Isolation::Host:
            return 0;
    }
    return 0;
}

// What the child needs, made before the clone: after it only async-signal-safe calls are made.
struct ChildPlan {
    Isolation isolation;
    std::string uid_map;
    std::string gid_map;
};

ChildPlan plan_for(Isolation isolation) {
    return {isolation, "0 " + std::to_string(::geteuid()) + " 1",
            "0 " + std::to_string(::getegid()) + " 1"};
}

// In the child: its own user ids where it has a user namespace, and the loopback up. Returns the
// step that failed, or null.
const char* enter(const ChildPlan& plan) {
    if (plan.isolation == Isolation::UserNamespaces) {
        // Without a mapping the child would be "nobody", and could not read its own program.
        if (!write_file("/proc/self/setgroups", "deny")) return "setgroups";
        if (!write_file("/proc/self/uid_map", plan.uid_map)) return "uid_map";
        if (!write_file("/proc/self/gid_map", plan.gid_map)) return "gid_map";
    }
    if (plan.isolation != Isolation::Host && !loopback_up()) return "loopback up";
    return nullptr;
}

// fork(), with the child in new namespaces when `flags` asks for them.
pid_t clone_child(int flags) {
    return static_cast<pid_t>(::syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, 0));
}

// True when a child can be made with `isolation` and can bring its loopback up.
bool works(Isolation isolation, std::string& why) {
    const ChildPlan plan = plan_for(isolation);
    const pid_t pid = clone_child(clone_flags(isolation));
    if (pid < 0) {
        why = std::strerror(errno);
        return false;
    }
    if (pid == 0) ::_exit(enter(plan) == nullptr ? 0 : 1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    why = "a namespace was made, but its loopback could not be set up";
    return false;
}

}  // namespace

std::string describe(Isolation isolation) {
    switch (isolation) {
        case Isolation::Namespaces:
            return "own network and PID namespaces";
        case Isolation::UserNamespaces:
            return "own user, network and PID namespaces";
        case Isolation::Host:
            return "no namespaces: one run at a time on this machine's loopback";
    }
    return {};
}

IsolationChoice choose_isolation() {
    const Isolation first = ::geteuid() == 0 ? Isolation::Namespaces : Isolation::UserNamespaces;
    const Isolation second =
        first == Isolation::Namespaces ? Isolation::UserNamespaces : Isolation::Namespaces;
    std::string why_first;
    std::string why_second;
    if (works(first, why_first)) return {first, {}};
    if (works(second, why_second)) return {second, {}};
    return {Isolation::Host, why_first};
}

IsolatedRun::IsolatedRun(Isolation isolation, const std::vector<std::string>& argv, int log_fd) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const ChildPlan plan = plan_for(isolation);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The child's only way to tell that this process died before its death signal was set: in
    // a PID namespace of its own its getppid() is 0 whoever its parent is.
    const int parent_fd = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
    // A SIGTERM or SIGINT sent to the run before lumo_sim has its handlers stays pending in the
    // child until then: the first process of a PID namespace would drop it, and any other die of
    // it. lumo_sim lets them in once it can take them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &stop, &previous);

    pid_ = clone_child(clone_flags(isolation));
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        pollfd parent{parent_fd, POLLIN, 0};
        if (parent_fd >= 0 && ::poll(&parent, 1, 0) == 1) ::_exit(125);  // already gone
        ::setpgid(0, 0);
        ::dup2(log_fd, STDOUT_FILENO);
        ::dup2(log_fd, STDERR_FILENO);
        if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
        ::sigprocmask(SIG_SETMASK, &stop, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (const char* failed = enter(plan)) {
            const char prefix[] = "lumo_sim sweep: cannot set up the run's namespaces: ";
            [[maybe_unused]] auto n = ::write(STDERR_FILENO, prefix, sizeof prefix - 1);
            n = ::write(STDERR_FILENO, failed, std::strlen(failed));
            n = ::write(STDERR_FILENO, "\n", 1);
            ::_exit(126);
        }
        ::execv(args[0], args.data());
        const char* reason = std::strerror(errno);
        const char prefix[] = "lumo_sim sweep: cannot start lumo_sim: ";
        [[maybe_unused]] auto n = ::write(STDERR_FILENO, prefix, sizeof prefix - 1);
        n = ::write(STDERR_FILENO, reason, std::strlen(reason));
        n = ::write(STDERR_FILENO, "\n", 1);
        ::_exit(127);
    }
    const int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (parent_fd >= 0) ::close(parent_fd);
    if (null_fd >= 0) ::close(null_fd);
    if (pid_ < 0)
        throw std::system_error(clone_error, std::generic_category(), "cannot start a run");
    ::setpgid(pid_, pid_);  // also here, so that no signal finds the child in the sweep's group
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) {
        const int error = errno;
        kill();
        reap();
        throw std::system_error(error, std::generic_category(), "cannot watch a run");
    }
}

IsolatedRun::~IsolatedRun() {
    if (!reaped_) {
        kill();
        reap();
    }
    if (pidfd_ >= 0) ::close(pidfd_);
}

void IsolatedRun::terminate() const {
    if (!reaped_) ::kill(pid_, SIGTERM);
}

void IsolatedRun::kill() const {
    if (reaped_) return;
    // In its own PID namespace the run ends with its first process; on the host its controller
    // is killed by the kernel when lumo_sim dies, and the group takes anything else.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

IsolatedRun::Ended IsolatedRun::reap() {
    Ended ended;
    rusage usage{};
    while (::wait4(pid_, &ended.status, 0, &usage) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // lumo_sim as a namespace's init cannot be killed from inside it, and tells a program killed
    // by signal N, as the shell does, by ending with 128 + N; so does lumo_sim ended by a second
    // SIGTERM. Told here as the death by signal it was.
    if (WIFEXITED(ended.status) && WEXITSTATUS(ended.status) > 128 &&
        WEXITSTATUS(ended.status) < 128 + SIGRTMIN) {
        ended.status = WEXITSTATUS(ended.status) - 128;
    }
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    ended.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    ended.max_rss_kb = usage.ru_maxrss;
    return ended;
}

}  // namespace lumo_sim::sweep
