/*
 * Starts a child program with its standard output and error on pipes, cuts what it writes into
 * lines for one callback and reports its end through another. The constructor forks, learns
 * through a third pipe whether exec worked, and opens a pidfd that becomes readable when the
 * program ends. From there one of two paths runs: a thread in read_until_exit(), or a Console that
 * read_now() empties on the caller's thread. Both end in reap(), which collects the status and
 * sets exited_, the flag the destructor looks at before it signals the process group.
 */
#include "host/controller_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

extern char** environ;

namespace lumo_sim {

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe make_pipe(const std::string& what) {
    int fds[2];
    // Close-on-exec keeps these ends out of the program; the child's dup2() copies onto
    // descriptors 1 and 2 do not carry the flag, so they alone survive exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) fail(errno, what);
    return {fds[0], fds[1]};
}

// Cuts what a stream delivers into lines; a line longer than the limit comes out in pieces.
class LineCutter {
  public:
    template <typename Emit>
    void feed(std::string_view bytes, Emit&& emit) {
        // pending_ carries an unfinished line from one read to the next, so a line split across
        // two chunks comes out whole. The newline is dropped, and an empty line is emitted as an
        // empty string.
        for (const char c : bytes) {
            if (c == '\n') {
                emit(std::exchange(pending_, {}));
            } else {
                pending_.push_back(c);
                // Bounds the memory a program can take by never sending a newline: 5000 bytes and
                // a newline come out as a piece of 4096 and a piece of 904.
                if (pending_.size() >= ControllerProcess::kMaxLineBytes) {
                    emit(std::exchange(pending_, {}));
                }
            }
        }
    }
    template <typename Emit>
    void finish(Emit&& emit) {
        if (!pending_.empty()) emit(std::exchange(pending_, {}));
    }

  private:
    std::string pending_;
};

}  // namespace

std::string describe_exit(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        // Null for a number without a known abbreviation; the text then gives the number alone.
        const char* name = ::sigabbrev_np(sig);
        return "killed by signal " + std::to_string(sig) +
               (name ? std::string(" (SIG") + name + ")" : "");
    }
    return "ended (status " + std::to_string(status) + ")";
}

// The console of a program read when asked: what its pipes hold now, cut into lines.
class ControllerProcess::Console {
  public:
    // Takes ownership of both read ends. Only these ends become non-blocking: the write ends are
    // separate open files, so the program's own writes still wait when a pipe is full.
    Console(int out, int err) : fds_{out, err} {
        for (const int fd : fds_) {
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            // Room for what a program writes between two readings, so that it seldom has to wait.
            ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
        }
    }
    ~Console() {
        for (const int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Standard output first, then standard error: an order that does not depend on the host.
    template <typename Emit>
    void read(Emit&& emit) {
        std::array<char, 4096> chunk;
        for (std::size_t i = 0; i < fds_.size(); ++i) {
            const auto stream = static_cast<ConsoleStream>(i);
            // Drains the stream until it is empty for now (EAGAIN, descriptor kept) or at its end
            // (descriptor closed). Without O_NONBLOCK the last read would hang the caller.
            while (fds_[i] >= 0) {
                const ssize_t n = ::read(fds_[i], chunk.data(), chunk.size());
                if (n > 0) {
                    cutters_[i].feed({chunk.data(), static_cast<std::size_t>(n)},
                                     [&](std::string line) { emit(stream, std::move(line)); });
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                ::close(fds_[i]);
                // The -1 marks the stream as done: later reads skip it, poll() ignores negative
                // descriptors, and the destructor does not close it twice.
                fds_[i] = -1;
            }
        }
    }

    int fd(std::size_t i) const { return fds_[i]; }

    template <typename Emit>
    void finish(Emit&& emit) {
        // Meant for after the program has ended: it emits a last line that has no newline, which
        // earlier would cut a line still being written.
        read(emit);
        for (std::size_t i = 0; i < fds_.size(); ++i) {
            cutters_[i].finish(
                [&](std::string line) { emit(static_cast<ConsoleStream>(i), std::move(line)); });
        }
    }

  private:
    static constexpr int kPipeBytes = 1 << 20;
    std::array<int, 2> fds_;
    std::array<LineCutter, 2> cutters_;
};

ControllerProcess::ControllerProcess(const std::filesystem::path& program,
                                     const std::vector<std::string>& args, LineHandler on_line,
                                     ExitHandler on_exit)
    : ControllerProcess(program, args, std::move(on_line), std::move(on_exit), Launch{}) {}

ControllerProcess::ControllerProcess(const std::filesystem::path& program,
                                     const std::vector<std::string>& args, LineHandler on_line,
                                     ExitHandler on_exit, Launch launch)
    : on_line_(std::move(on_line)), on_exit_(std::move(on_exit)) {
    const std::string name = program.string();
    const Pipe out = make_pipe("cannot make a pipe for " + name);
    const Pipe err = make_pipe("cannot make a pipe for " + name);
    // Carries errno from a failed exec; closed unread by a successful one.
    const Pipe exec_error = make_pipe("cannot make a pipe for " + name);

    std::vector<std::string> words{name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv, like envp below, points into the strings, so the vectors holding them must stay
    // unchanged until the child has called execve().
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    // The environment, made before the fork: the child may only make async-signal-safe calls.
    std::vector<std::string> environment_words;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // Matches the whole name up to the '=': setting LOG drops an inherited LOG=1 but keeps
        // LOGFILE=x. The size test comes first so that the index of the '=' is within the entry.
        const bool replaced = std::any_of(
            launch.environment.begin(), launch.environment.end(), [&](const auto& variable) {
                return entry.size() > variable.first.size() &&
                       entry.substr(0, variable.first.size()) == variable.first &&
                       entry[variable.first.size()] == '=';
            });
        if (!replaced) environment_words.emplace_back(entry);
    }
    for (const auto& [variable, value] : launch.environment) {
        environment_words.push_back(variable + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& w : environment_words) envp.push_back(w.data());
    envp.push_back(nullptr);

    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) fail(errno, "cannot start " + name);
    if (pid_ == 0) {
        // The child: only async-signal-safe calls until exec.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // lumo_sim died before the line above
        ::signal(SIGPIPE, SIG_DFL);
        // A signal mask survives exec, so signals blocked in lumo_sim, SIGTERM perhaps, would
        // otherwise stay blocked in the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(out.write, STDOUT_FILENO);
        ::dup2(err.write, STDERR_FILENO);
        // Clears close-on-exec in the child's descriptor table only; lumo_sim's own descriptor
        // keeps its flag.
        if (launch.keep_open >= 0) ::fcntl(launch.keep_open, F_SETFD, 0);
        ::execve(argv[0], argv.data(), envp.data());
        const int error = errno;
        [[maybe_unused]] const auto written = ::write(exec_error.write, &error, sizeof error);
        ::_exit(127);
    }
    ::close(out.write);
    ::close(err.write);
    ::close(exec_error.write);

    int error = 0;
    // Blocks until exec has succeeded or failed. Success closes the child's write end and gives 0
    // bytes; failure gives one whole int. The parent must have closed its own write end by now, or
    // the end of file would never come. It also means setpgid() has run, so kill(-pid_) finds the
    // group.
    ssize_t got;
    do {
        got = ::read(exec_error.read, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(exec_error.read);
    if (got == static_cast<ssize_t>(sizeof error)) {
        ::waitpid(pid_, nullptr, 0);
        ::close(out.read);
        ::close(err.read);
        fail(error, "cannot start " + name);
    }

    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) {
        // Saved before kill() and waitpid() can overwrite it. The child has to be ended here, as
        // the destructor does not run for an object whose constructor throws.
        const int e = errno;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        fail(e, "cannot watch " + name);
    }
    if (launch.read_when_asked) {
        console_ = std::make_unique<Console>(out.read, err.read);
    } else {
        // Started last, because the thread uses pidfd_ and the handlers at once. It holds `this`,
        // so the object must stay at its address.
        reader_ = std::thread([this, o = out.read, e = err.read] { read_until_exit(o, e); });
    }
}

bool ControllerProcess::read_now(Clock::time_point at) {
    if (!console_ || exited_.load()) return false;
    const auto emit = [&](ConsoleStream stream, std::string line) {
        on_line_(at, stream, std::move(line));
    };
    // One look at all three, since most of the time none has anything.
    std::array<pollfd, 3> ready{
        {{console_->fd(0), POLLIN, 0}, {console_->fd(1), POLLIN, 0}, {pidfd_, POLLIN, 0}}};
    // A zero timeout makes this a glance that never waits; nothing ready, or a failed poll, counts
    // as still running.
    if (::poll(ready.data(), ready.size(), 0) <= 0) return true;
    console_->read(emit);
    // The end is judged by the poll made before the read, so all the program itself wrote was
    // already in the pipes. An end that comes after that poll is left to the next call.
    if (ready[2].revents == 0) return true;
    console_->finish(emit);
    reap(at);
    return false;
}

void ControllerProcess::reap(Clock::time_point at) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Set before the handler is called, so running() is already false inside on_exit_.
    exited_.store(true);
    on_exit_(at, describe_exit(status));
}

ControllerProcess::~ControllerProcess() {
    if (!exited_.load()) {
        ::kill(-pid_, SIGTERM);
        pollfd ended{pidfd_, POLLIN, 0};
        // Anything but 1, a timeout or an interrupted wait, leads to SIGKILL for the whole group.
        if (::poll(&ended, 1, static_cast<int>(kGrace.count())) != 1) ::kill(-pid_, SIGKILL);
    }
    if (reader_.joinable()) reader_.join();
    // Reached with a Console only, since a joined reader has already reaped. on_exit_ then runs on
    // the destroying thread, so what the handlers refer to must outlive this object.
    if (console_ && !exited_.load()) reap(Clock::now());
    ::close(pidfd_);
}

void ControllerProcess::read_until_exit(int out, int err) {
    std::array<LineCutter, 2> cutters;
    std::array<int, 2> fds{out, err};
    std::array<char, 4096> chunk;
    const auto emit_for = [this](ConsoleStream stream) {
        return
            [this, stream](std::string line) { on_line_(Clock::now(), stream, std::move(line)); };
    };
    // Returns whether another read is worth trying. End of file, an error or, once the pipe is
    // non-blocking, an empty pipe closes the descriptor and returns false.
    const auto read_once = [&](std::size_t i) {
        const ssize_t n = ::read(fds[i], chunk.data(), chunk.size());
        if (n > 0) {
            cutters[i].feed({chunk.data(), static_cast<std::size_t>(n)},
                            emit_for(static_cast<ConsoleStream>(i)));
            return true;
        }
        if (n < 0 && errno == EINTR) return true;
        ::close(fds[i]);
        fds[i] = -1;
        return false;
    };

    bool ended = false;
    while (!ended) {
        std::array<pollfd, 3> polled{
            {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {pidfd_, POLLIN, 0}}};
        if (::poll(polled.data(), polled.size(), -1) < 0) continue;  // EINTR
        for (std::size_t i = 0; i < 2; ++i) {
            if (fds[i] >= 0 && polled[i].revents != 0) read_once(i);
        }
        // The pidfd ends the loop, not end of file: a program may close its output and run on, or
        // leave a child holding the pipes.
        ended = polled[2].revents != 0;
    }
    // What the program wrote before it ended is still in the pipes, unless a process it left
    // behind holds them open: take what is there without waiting for more.
    for (std::size_t i = 0; i < 2; ++i) {
        if (fds[i] < 0) continue;
        ::fcntl(fds[i], F_SETFL, O_NONBLOCK);
        while (fds[i] >= 0 && read_once(i)) {
        }
        if (fds[i] >= 0) ::close(fds[i]);
        cutters[i].finish(emit_for(static_cast<ConsoleStream>(i)));
    }
    reap(Clock::now());
}

}  // namespace lumo_sim
