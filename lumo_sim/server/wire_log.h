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

enum class Direction : std::uint8_t { In, Out };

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
    explicit WireLog(std::size_t capacity = 500, std::size_t max_text = 512)
        : capacity_(capacity), max_text_(max_text) {}

    void add(double t_ms, Direction direction, std::string_view text, std::string_view note = {});

    // The kept records numbered after `seq`, oldest first.
    std::vector<WireRecord> since(std::uint64_t seq) const;

  private:
    const std::size_t capacity_;
    const std::size_t max_text_;
    mutable lumo::Mutex mutex_;
    std::deque<WireRecord> records_ LUMO_GUARDED_BY(mutex_);
    std::uint64_t last_seq_ LUMO_GUARDED_BY(mutex_) = 0;
};

}  // namespace lumo_sim
