#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "thread_annotations.h"

namespace lumo_sim {

// In and Out are the wire's; AppOut and AppErr the controller program's standard output and
// error, when lumo_sim runs it.
enum class Direction : std::uint8_t { In, Out, AppOut, AppErr };

// "in", "out", "stdout", "stderr"
std::string_view to_string(Direction direction);

struct WireRecord {
    std::uint64_t seq = 0;
    double t_ms = 0.0;
    Direction direction = Direction::In;
    std::string text;  // cut to WireLog's limit
    std::string note;  // why an incoming line was ignored, if it was
};

// The most recent wire lines, for a viewer. Safe to use from several threads.
class WireLog {
  public:
    // About 25 minutes of a cleaning run's lines, some 12 MB at most.
    static constexpr std::size_t kDefaultCapacity = 100'000;

    explicit WireLog(std::size_t capacity = kDefaultCapacity, std::size_t max_text = 512)
        : capacity_(capacity), max_text_(max_text) {}

    void add(double t_ms, Direction direction, std::string_view text, std::string_view note = {});

    // The kept records numbered after `seq`, oldest first; the newest `at_most` of them.
    std::vector<WireRecord> since(std::uint64_t seq, std::size_t at_most = SIZE_MAX) const;
    // The number of the newest record (0: none yet).
    std::uint64_t last_seq() const;

  private:
    const std::size_t capacity_;
    const std::size_t max_text_;
    mutable lumo::Mutex mutex_;
    std::deque<WireRecord> records_ LUMO_GUARDED_BY(mutex_);
    std::uint64_t last_seq_ LUMO_GUARDED_BY(mutex_) = 0;
};

}  // namespace lumo_sim
