#pragma once

// Runs a program (lumo_app) as a child process and reads its standard output and error line by
// line, with the time each line arrived.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::test {

struct OutputLine {
    std::string text;
    std::chrono::steady_clock::time_point at;
};

class AppProcess {
  public:
    /// Starts `path` with `arguments`, default signal dispositions and an empty signal mask.
    explicit AppProcess(const std::string& path, const std::vector<std::string>& arguments = {});
    /// Kills the process (SIGKILL) and collects it.
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const;
    /// True while the process has not ended.
    bool running();

    /// Resident memory in KiB and thread count, read from /proc; -1 once the process is gone.
    long residentKiB() const;
    long threads() const;

    std::vector<OutputLine> lines() const;
    std::vector<std::string> texts() const;
    std::string errors() const;
    std::size_t count(std::string_view text) const;
    /// Waits until standard output has shown `text` `times` times in all.
    bool waitForLine(std::string_view text,
                     std::chrono::steady_clock::duration timeout = std::chrono::seconds(5),
                     std::size_t times = 1) const;

  private:
    void read(int fd, bool isOutput);
    long statusField(const std::string& name) const;

    pid_t pid_ = -1;
    bool reaped_ = false;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<OutputLine> lines_;
    std::string errors_;
    std::thread outReader_;
    std::thread errReader_;
};

}  // namespace lumo::test
