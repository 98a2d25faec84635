#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo_sim::test {

struct ServerEvent {
    std::string name;
    nlohmann::json data;
};

// Takes the whole events off the front of `text`, leaving a partial one there.
std::vector<ServerEvent> take_events(std::string& text);

// Reads a Server-Sent Events stream over HTTP on a thread of its own and queues its events.
class EventReader {
  public:
    EventReader(std::uint16_t port, std::string path);
    // Hangs up (the server sees the viewer go) and waits for the reading thread.
    ~EventReader();
    EventReader(const EventReader&) = delete;
    EventReader& operator=(const EventReader&) = delete;

    // The next event, or nothing when none arrives within `timeout`.
    std::optional<ServerEvent> next(std::chrono::milliseconds timeout);
    // Skips events until one named `name`; nothing if the deadline passes first.
    std::optional<ServerEvent> next_named(std::string_view name, std::chrono::milliseconds timeout);
    // True once the server has ended the stream, within `timeout`.
    bool ended_within(std::chrono::milliseconds timeout);
    // The HTTP status of the stream's response, once the stream has ended (0: no response).
    int status() const { return status_.load(); }

  private:
    void feed(std::string_view bytes);

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<ServerEvent> events_;  // guarded by mutex_
    bool ended_ = false;              // guarded by mutex_
    std::string pending_;             // used by the reading thread only
    std::atomic<bool> hang_up_{false};
    std::atomic<int> status_{0};
    std::thread thread_;
};

}  // namespace lumo_sim::test
