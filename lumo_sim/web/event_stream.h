#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "live/state_board.h"
#include "server/wire_log.h"
#include "thread_annotations.h"

namespace lumo_sim::web {

// One viewer's Server-Sent Events: a "room" event whenever the room is new to the viewer, then a
// "frame" with the live state, the floor cells that changed and the wire lines not yet sent.
class EventStream {
  public:
    // The most wire and console lines a frame carries: what the page keeps.
    static constexpr std::size_t kMaxLinesPerFrame = 5000;

    EventStream(const StateBoard& board, const WireLog& wire_log)
        : board_(board), wire_log_(wire_log) {}

    // The events that bring the viewer up to date, as text for the stream.
    std::string next_events();

  private:
    const StateBoard& board_;
    const WireLog& wire_log_;
    bool started_ = false;
    std::uint64_t epoch_ = 0;
    std::uint64_t revision_ = 0;
    std::uint64_t wire_seq_ = 0;
};

// Admits a bounded number of event streams at once (each holds a server thread), paces them,
// and ends them all at close().
class StreamGate {
  public:
    using Clock = std::chrono::steady_clock;

    // One admitted stream; leaving it (destroying it) makes room for another.
    class Pass {
      public:
        explicit Pass(StreamGate& gate) : gate_(&gate) {}
        Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Pass& operator=(Pass&&) = delete;
        ~Pass();

      private:
        StreamGate* gate_;
    };

    explicit StreamGate(std::size_t max_open) : max_open_(max_open) {}

    // Nothing when max_open streams are open or the gate is closed.
    std::optional<Pass> enter();
    // Sleeps until `deadline`; returns false, at once, when the gate is closed.
    bool sleep_until(Clock::time_point deadline) const;
    void close();
    std::size_t open_streams() const;

  private:
    void leave();

    const std::size_t max_open_;
    mutable lumo::Mutex mutex_;
    mutable std::condition_variable closed_;
    std::size_t open_ LUMO_GUARDED_BY(mutex_) = 0;
    bool is_closed_ LUMO_GUARDED_BY(mutex_) = false;
};

}  // namespace lumo_sim::web
