/*
 * Starts a program with its standard output and error on two pipes and drains each in a thread of
 * its own while the test looks on. Output becomes timed lines and errors one growing text, both
 * under the same mutex, and arriving output wakes those who wait for a line. The child is
 * collected once, by running() or by the destructor, and `reaped_` remembers it.
 */
#include "app_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace lumo::test {

AppProcess::AppProcess(const std::string& path, const std::vector<std::string>& arguments) {
    int out[2];
    int err[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child, which gets only the
    // duplicates made on its standard output and error.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    // The child starts as a shell would start it: nothing blocked, nothing ignored, whatever
    // this test process does with its own signals.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGALRM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The mask and the default set take effect only when these flags name them.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The array points into `path` and `arguments`, which outlive the call, and has to end with a
    // null pointer.
    std::vector<char*> argv = {const_cast<char*>(path.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int failed =
        ::posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv.data(), environ);
    // The write ends are closed next in either case: while the parent held one, its reader would
    // never see the end of the pipe.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    // posix_spawn returns an error number instead of setting errno, so anything but zero means
    // failure.
    if (failed != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + path);
    }
    // The readers start after the last throw. A constructor that throws gets no destructor call,
    // and destroying a thread that was not joined ends the program.
    outReader_ = std::thread([this, fd = out[0]] { read(fd, true); });
    errReader_ = std::thread([this, fd = err[0]] { read(fd, false); });
}

AppProcess::~AppProcess() {
    // The kill comes before the joins because the readers stop only when the pipes end. A
    // collected child is left alone, since its process id may belong to another process by then.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    outReader_.join();
    errReader_.join();
}

void AppProcess::signal(int number) const {
    ::kill(pid_, number);
}

bool AppProcess::running() {
    if (reaped_) return false;
    int status = 0;
    // With WNOHANG the call gives 0 while the child runs and its id once it has ended. That call
    // also collects the child, so it must not be waited for again.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

long AppProcess::statusField(const std::string& name) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon keeps a longer field name from matching. For "VmRSS:   5120 kB", stol skips
        // the blanks and stops at the unit, giving 5120.
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

long AppProcess::residentKiB() const {
    return statusField("VmRSS");
}

long AppProcess::threads() const {
    return statusField("Threads");
}

// Runs on a reader thread until the pipe ends. Chunks do not respect lines: "ab\ncd" followed by
// "e\n" gives "ab" and then "cde", the latter with the time of the second chunk.
void AppProcess::read(int fd, bool isOutput) {
    std::array<char, 4096> chunk{};
    std::string pending;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n <= 0) break;
        // Taken before the lock, so waiting for the mutex does not shift the arrival time.
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        if (!isOutput) {
            errors_.append(chunk.data(), static_cast<std::size_t>(n));
            // Nobody is woken for error text, because waitForLine() looks only at output lines.
            continue;
        }
        pending.append(chunk.data(), static_cast<std::size_t>(n));
        for (auto newline = pending.find('\n'); newline != std::string::npos;
             newline = pending.find('\n')) {
            lines_.push_back({pending.substr(0, newline), now});
            pending.erase(0, newline + 1);
        }
        changed_.notify_all();
    }
    ::close(fd);
}

// Returns a copy, as the reader may add lines as soon as the lock is released.
std::vector<OutputLine> AppProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> AppProcess::texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& line : lines_) texts.push_back(line.text);
    return texts;
}

std::string AppProcess::errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

std::size_t AppProcess::count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        lines_.begin(), lines_.end(), [&](const OutputLine& line) { return line.text == text; }));
}

bool AppProcess::waitForLine(std::string_view text, std::chrono::steady_clock::duration timeout,
                             std::size_t times) const {
    std::unique_lock lock(mutex_);
    // Lines received before the call count too, so this can return at once. The lock is released
    // during the wait, which lets the reader add lines, and a timeout gives false.
    return changed_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(
                   lines_.begin(), lines_.end(),
                   [&](const OutputLine& line) { return line.text == text; })) >= times;
    });
}

}  // namespace lumo::test
