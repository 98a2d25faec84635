/*
 * Reads a Server-Sent Events stream for tests. The reading thread passes each chunk to feed(),
 * which gathers bytes until take_events() can cut whole events off the front, then queues them
 * under the mutex and wakes the waiting test. next(), next_named() and ended_within() run on the
 * test's side and wait on the same condition variable.
 */
#include "support/event_reader.h"

#include <httplib.h>

namespace lumo_sim::test {

std::vector<ServerEvent> take_events(std::string& text) {
    std::vector<ServerEvent> events;
    std::size_t end;
    while ((end = text.find("\n\n")) != std::string::npos) {
        const std::string block = text.substr(0, end);
        text.erase(0, end + 2);
        // "message" is the name the event stream format gives an event without an "event:" line.
        ServerEvent event{"message", nullptr};
        std::string data;
        std::size_t start = 0;
        while (start < block.size()) {
            std::size_t stop = block.find('\n', start);
            if (stop == std::string::npos) stop = block.size();
            const std::string_view line(block.data() + start, stop - start);
            if (line.starts_with("event: ")) event.name = line.substr(7);
            if (line.starts_with("data: ")) data += line.substr(6);
            start = stop + 1;
        }
        if (data.empty()) continue;  // a bare "retry:" block
        // With exceptions off, bad JSON becomes a discarded value instead of ending the reading
        // thread.
        event.data = nlohmann::json::parse(data, nullptr, false);
        events.push_back(std::move(event));
    }
    return events;
}

EventReader::EventReader(std::uint16_t port, std::string path) {
    thread_ = std::thread([this, port, path = std::move(path)] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(std::chrono::seconds(10));
        const httplib::Result result = client.Get(path, [this](const char* data, std::size_t size) {
            feed({data, size});
            return !hang_up_.load();
        });
        // Stored before `ended_` is set, so a test that has seen the end also sees the status.
        if (result) status_.store(result->status);
        {
            const std::lock_guard lock(mutex_);
            ended_ = true;
        }
        arrived_.notify_all();
    });
}

EventReader::~EventReader() {
    // The flag is looked at only when bytes arrive, so on a quiet stream the join can last until
    // the 10 s read timeout.
    hang_up_.store(true);
    thread_.join();
}

void EventReader::feed(std::string_view bytes) {
    pending_.append(bytes);
    std::vector<ServerEvent> events = take_events(pending_);
    if (events.empty()) return;
    {
        const std::lock_guard lock(mutex_);
        for (ServerEvent& e : events) events_.push_back(std::move(e));
    }
    arrived_.notify_all();
}

std::optional<ServerEvent> EventReader::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Events still queued when the stream ends are handed out first; nothing comes back only once
    // the queue is empty.
    if (!arrived_.wait_for(lock, timeout, [this] { return !events_.empty() || ended_; }) ||
        events_.empty()) {
        return std::nullopt;
    }
    ServerEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

std::optional<ServerEvent> EventReader::next_named(std::string_view name,
                                                   std::chrono::milliseconds timeout) {
    // One deadline covers all the skipped events, which are lost to later calls. With a zero
    // timeout the queue is not even looked at.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Rounds up, so that 0.4 ms left waits 1 ms rather than 0.
        auto event = next(std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!event) return std::nullopt;
        if (event->name == name) return event;
    }
    return std::nullopt;
}

bool EventReader::ended_within(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [this] { return ended_; });
}

}  // namespace lumo_sim::test
