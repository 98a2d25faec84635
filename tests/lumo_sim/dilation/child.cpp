/*
 * Runs a program as a child process with pipes on its standard input and output, and lets a test
 * read its output line by line or to the end under a deadline. The constructor starts it; line and
 * finish both draw on one buffer that read_more fills, so output read by neither is kept for the
 * next call. finish reaps the process, and the destructor kills and reaps one that is still
 * running.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace lumo_sim::dilation::test {
namespace {

std::vector<std::string> child_environment(const Environment& environment) {
    std::vector<std::string> result;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view entry(*variable);
        // Values inherited from the test's own process are dropped, so the child has these two
        // variables only if the caller passes them in environment.
        if (!entry.starts_with("LD_PRELOAD=") && !entry.starts_with("FAKETIME=")) {
            result.emplace_back(entry);
        }
    }
    for (const auto& [name, value] : environment) result.push_back(name + "=" + value);
    return result;
}

// The pointers lead into the given strings, which must outlive them unchanged. The null at the end
// is what posix_spawn needs to find the end of a list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& arguments,
             const Environment& environment) {
    int out[2];
    int in[2];
    // Close-on-exec keeps the original pipe ends out of the child, while the copies made by dup2
    // stay open. Otherwise the child would hold the write end of its own input and never see it
    // end.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);

    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env_strings = child_environment(environment);
    // posix_spawn returns the error number itself, hence strerror(failed) below and not errno.
    const int failed = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr,
                                     pointers(argv_strings).data(), pointers(env_strings).data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    output_ = out[0];
    input_ = in[1];
    if (failed != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
    }
}

Child::~Child() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
    close_input();
}

// Lets a child that reads to the end of its input finish. Setting -1 makes a second call, such as
// the destructor's, do nothing.
void Child::close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

// Waits for one chunk of output. False means the deadline has passed, the output has ended or a
// call failed; less than a whole millisecond left counts as passed.
bool Child::read_more(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd readable{output_, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) != 1) return false;
    char chunk[4096];
    const ssize_t got = ::read(output_, chunk, sizeof chunk);
    if (got <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(got));
    return true;
}

std::optional<std::string> Child::line(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        // The buffer is searched before waiting, so a line already received is returned even when
        // no time is left. An unfinished last line stays in the buffer for finish.
        const auto end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string result = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return result;
        }
        if (!read_more(deadline)) return std::nullopt;
    }
}

std::pair<std::string, int> Child::finish(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (read_more(deadline)) {
    }
    // Its output has ended; it has until the deadline to end too.
    bool ended = false;
    // A process descriptor becomes readable when the process ends, which allows a wait with a time
    // limit; waitpid has none.
    const auto process = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (process >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd exited{process, POLLIN, 0};
        ended = left.count() > 0 && ::poll(&exited, 1, static_cast<int>(left.count())) == 1;
        ::close(process);
    }
    // A child that overran is killed, so the waitpid below cannot block on it for long.
    if (!ended) ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The process is reaped and its number may be reused, so the destructor must not signal it.
    pid_ = -1;
    // The status is -1 when the child was killed here or ended by a signal.
    return {std::move(buffered_), ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace lumo_sim::dilation::test
