#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo_sim::vclock {

struct Shared;

// The library preloaded into a controller on the virtual clock, where host/clock_libraries finds
// it for lumo_sim.
inline constexpr std::string_view kLibraryFile = "liblumo_vclock.so";

// lumo_sim's end of the virtual clock: the only source of the run's time. The controller's
// threads run one at a time, each until it waits; when all of them wait, lumo_sim runs, and it
// alone moves the time, to the next deadline of either side. So a run is the same on every
// machine and under any load, and takes only the CPU its two programs use.
class VirtualClock {
  public:
    using Duration = std::chrono::nanoseconds;

    // A thread that holds the run for this long without waiting (CPU time), or this long waiting
    // in the kernel where the library does not see it (real time), ends the run.
    static constexpr std::chrono::seconds kMostCpu{2};
    static constexpr std::chrono::seconds kMostBlocked{2};

    // The controller dials 127.0.0.1:`wire_port`. Throws std::system_error when the clock's
    // memory cannot be made.
    explicit VirtualClock(std::uint16_t wire_port);
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    // The variables that put a program on this clock, with the library from `library`; the
    // descriptor of the clock's memory must stay open in it (see descriptor()).
    std::vector<std::pair<std::string, std::string>> environment(
        const std::filesystem::path& library) const;
    int descriptor() const { return fd_; }
    // The port the run listens on, when it picked one.
    void wire_port(std::uint16_t port);

    // Hands the run to the program about to start; its first thread takes it as it loads.
    void expect_program();
    void program_started(pid_t pid) { pid_ = pid; }
    // The program has ended: its threads wait no more, and the run is lumo_sim's again.
    void program_ended();

    Duration now() const;

    // Lets the controller run until every thread of it waits. `meanwhile` is called every few
    // milliseconds of real time until then (to read its console), and says whether the program
    // still runs. Returns why the run cannot go on, or nothing.
    std::optional<std::string> run_controller(const std::function<bool()>& meanwhile);

    // The controller's earliest deadline: a sleep, a time-out or a timer; none without one.
    std::optional<Duration> next_deadline() const;
    // Moves the time to `to` and wakes whoever's deadline it reaches, in order.
    void advance_to(Duration to);

    // The wire as the controller counts it, and lumo_sim's side of it.
    std::uint32_t connects() const;
    std::uint64_t bytes_from_controller() const;
    bool closed_by_controller() const;
    // lumo_sim took connection `number` (1, 2, ...), has written `bytes` on it, closed it.
    void took_connection(std::uint32_t number);
    void wrote(std::uint64_t bytes);
    void closed_connection(std::uint32_t number);

    // What the controller did that the clock cannot follow, once it did.
    std::optional<std::string> failure() const;

  private:
    std::optional<std::string> check_holder();

    int fd_ = -1;
    Shared* shared_ = nullptr;
    std::uint16_t wire_port_;
    pid_t pid_ = 0;
    std::uint64_t written_ = 0;
    // The thread that holds the run, as last looked at.
    struct Holder {
        int slot = -1;
        std::uint64_t order = 0;
        double cpu_s = -1;
        std::chrono::steady_clock::time_point blocked_since{};
        bool blocked = false;
    } holder_;
};

}  // namespace lumo_sim::vclock
