#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumo_sim {

enum class ConsoleStream : std::uint8_t { Out, Err };

// A wait status in words: "exited with status 0", "killed by signal 9 (SIGKILL)".
std::string describe_exit(int status);

// The controller program run beside the simulator as a child process: its standard output and
// error are read line by line on a thread of their own, and it ends with this object. It runs in
// a process group of its own, so that a Ctrl-C meant for lumo_sim does not reach it before
// lumo_sim has had its say, and it is killed by the kernel should lumo_sim die first.
class ControllerProcess {
  public:
    using Clock = std::chrono::steady_clock;
    // Called on the reader thread, in the order the lines came on each stream.
    using LineHandler = std::function<void(Clock::time_point, ConsoleStream, std::string)>;
    // Called once on the reader thread when the program has ended, with how it ended
    // ("exited with status 0", "killed by signal 9").
    using ExitHandler = std::function<void(Clock::time_point, std::string)>;

    // A line longer than this is cut into pieces of this size.
    static constexpr std::size_t kMaxLineBytes = 4096;

    // How the program is started beyond its command line.
    struct Launch {
        // Variables set in its environment, over lumo_sim's own.
        std::vector<std::pair<std::string, std::string>> environment;
        int keep_open = -1;  // a descriptor of lumo_sim's it inherits, under the same number
        // Its console is read when read_now() is called, on the caller's thread, rather than as
        // it comes on a thread of its own.
        bool read_when_asked = false;
    };

    // Starts `program` with `args`. Throws std::system_error when it cannot be started (the
    // message names the program).
    ControllerProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                      LineHandler on_line, ExitHandler on_exit);
    ControllerProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                      LineHandler on_line, ExitHandler on_exit, Launch launch);
    // Ends the program (SIGTERM, then SIGKILL after `kGrace`) and waits for it and the reader.
    ~ControllerProcess();
    ControllerProcess(const ControllerProcess&) = delete;
    ControllerProcess& operator=(const ControllerProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return !exited_.load(); }

    // With read_when_asked: hands on every whole line the program has written, stamped `at`, and
    // its end once it has ended. Returns whether it still runs.
    bool read_now(Clock::time_point at);

  private:
    static constexpr std::chrono::milliseconds kGrace{1000};

    class Console;
    void read_until_exit(int out, int err);
    void reap(Clock::time_point at);

    pid_t pid_ = -1;
    int pidfd_ = -1;  // readable once the program has ended
    LineHandler on_line_;
    ExitHandler on_exit_;
    std::atomic<bool> exited_{false};
    std::thread reader_;
    std::unique_ptr<Console> console_;  // with read_when_asked
};

}  // namespace lumo_sim
