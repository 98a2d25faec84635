#pragma once

// A stand-in for the simulator process: a TCP server on 127.0.0.1 that records every line the
// link writes and answers sensor requests as a test tells it to.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct ReceivedLine {
    std::string text;      // without its line feed
    Clock::time_point at;  // when the peer woke to read the line feed
    int connection;        // 1 for the first accepted connection, and so on
    /// The connection ended before a line feed came: `text` is what arrived of the line, and
    /// `at` when the end of the stream was read. A simulator acts on no such line.
    bool torn = false;
};

/// Builds a sensor report line as the simulator sends it.
std::string sensorReport(int front, int left, int right, int dust);

class FakeSimulator {
  public:
    static constexpr std::uint16_t kPort = 12345;

    /// Starts listening at once; accepts any number of successive connections.
    explicit FakeSimulator(std::uint16_t port = kPort);
    ~FakeSimulator();
    FakeSimulator(const FakeSimulator&) = delete;
    FakeSimulator& operator=(const FakeSimulator&) = delete;

    /// The report sent (with a line feed) for every sensor request.
    void setSensors(int front, int left, int right, int dust);
    void setSensorReport(std::string line);
    /// Answer sensor requests after `delay` (zero: at once).
    void setReplyDelay(std::chrono::milliseconds delay);
    /// false: leave sensor requests unanswered (the peer falls silent).
    void setReplying(bool replying);
    /// Also send the report on its own every `period` to the newest connection, as the real
    /// simulator does so that the link never sits 100 ms without a byte (zero: never).
    void setHeartbeat(std::chrono::milliseconds period);
    /// false: stop reading from the connections (their lines pile up in the sockets), as a
    /// simulator that hangs; true: read on, and take what piled up.
    void setReading(bool reading);

    /// Writes raw bytes to the newest open connection; false when there is none.
    bool send(std::string_view bytes);
    /// As send(); on success, the time the write began (after any wait for another sender's
    /// write): what a reaction to these bytes is measured from.
    std::optional<Clock::time_point> sendStamped(std::string_view bytes);
    /// Closes every open connection (the peer hangs up).
    void closeConnections();

    /// Every line received, in order, torn ones included.
    std::vector<ReceivedLine> lines() const;
    /// Texts of the received lines, in order, torn ones included.
    std::vector<std::string> texts() const;
    /// Whole lines received with this text; a torn line is not counted.
    std::size_t count(std::string_view text) const;
    std::size_t connectionsAccepted() const;
    bool connected() const;
    void clearLines();

    /// Waits until `predicate(lines())` holds; false on time-out.
    bool waitFor(const std::function<bool(const std::vector<ReceivedLine>&)>& predicate,
                 Clock::duration timeout = 3s) const;
    /// Waits until `text` has been received whole `times` times in all.
    bool waitForLine(std::string_view text, Clock::duration timeout = 3s,
                     std::size_t times = 1) const;
    /// Waits until an open connection exists and at least `accepted` were accepted in all.
    bool waitForConnection(Clock::duration timeout = 3s, std::size_t accepted = 1) const;

  private:
    struct Connection {
        int fd;
        int id;
        std::string pending;
        bool closing = false;
    };
    struct Reply {
        Clock::time_point due;
        int connection;
        std::string bytes;
    };

    void serve();
    void acceptOne();
    void receiveFrom(Connection& connection, Clock::time_point now);
    void sendDueReplies();
    void sendHeartbeat();
    bool sendLocked(int connection, std::string_view bytes);
    void wake();

    int listenFd_ = -1;
    int wakeFd_ = -1;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<Connection> connections_;
    std::vector<Reply> replies_;
    std::vector<ReceivedLine> lines_;
    int accepted_ = 0;
    std::string sensorReport_ = sensorReport(127, 127, 127, 0);
    std::chrono::milliseconds replyDelay_{0};
    bool replying_ = true;
    bool reading_ = true;
    std::chrono::milliseconds heartbeat_{0};
    Clock::time_point nextHeartbeat_{};
    std::thread server_;
};

}  // namespace lumo::test
