#pragma once

// A program run as a child with an environment of the test's choosing, its standard output read
// through a pipe, and never waited on for longer than a deadline.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumo_sim::dilation::test {

// The variables set for the child; the test's own LD_PRELOAD and FAKETIME are never passed on.
using Environment = std::vector<std::pair<std::string, std::string>>;

class Child {
  public:
    Child(const std::string& program, const std::vector<std::string>& arguments,
          const Environment& environment);
    ~Child();  // kills it if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The next line of its output, or nothing if it ended or `within` passed first.
    std::optional<std::string> line(std::chrono::milliseconds within);
    // Closes its standard input.
    void close_input();
    // Its output to the end and its exit status; killed, and status -1, if it outlives `within`.
    std::pair<std::string, int> finish(std::chrono::milliseconds within);

  private:
    bool read_more(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int output_ = -1;
    int input_ = -1;
    std::string buffered_;
};

}  // namespace lumo_sim::dilation::test
