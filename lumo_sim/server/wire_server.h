#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/fd.h"
#include "server/line_splitter.h"

namespace lumo_sim {

// The TCP end of the wire: listens on 127.0.0.1, keeps one controller connection (the newest
// replaces the older), cuts what arrives into lines and queues lines to send. Not thread-safe,
// except wake(): one thread calls wait() in a loop and does everything else between the calls.
class WireServer {
  public:
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;
    // A controller that lets this much output pile up unread is dropped.
    static constexpr std::size_t kMaxOutboxBytes = 1024 * 1024;
    // Why on_disconnected() is called just before on_connected() for a newer connection.
    static constexpr std::string_view kReplaced = "replaced by a newer connection";

    class Handler {
      public:
        virtual ~Handler() = default;
        virtual void on_connected() = 0;
        virtual void on_disconnected(std::string_view why) = 0;
        virtual void on_line(std::string_view line) = 0;
        virtual void on_overlong_line() = 0;
    };

    // Port 0 picks a free port. Throws std::system_error when it cannot listen.
    explicit WireServer(std::uint16_t port);

    std::uint16_t port() const { return port_; }
    bool connected() const { return client_.valid() && broken_.empty(); }
    // Connections taken so far: the number of the newest.
    std::uint32_t accepted() const { return accepted_; }
    // Bytes read from, and written to, the newest connection.
    std::uint64_t bytes_in() const { return bytes_in_; }
    std::uint64_t bytes_out() const { return bytes_out_; }

    // Waits up to `timeout` for the network or wake(), then handles whatever is ready.
    void wait(std::chrono::nanoseconds timeout, Handler& handler);

    // Queues one line (the line feed is added). False when no controller is connected.
    bool send_line(std::string_view line);

    // Sends what it can of the queued output without waiting, then closes the connection.
    void disconnect(Handler& handler, std::string_view why);

    // Makes a wait() in progress return early. Safe from any thread and from a signal handler.
    void wake() noexcept;

  private:
    void accept_all(Handler& handler);
    void read_client(Handler& handler);
    void flush();
    void close_client(Handler& handler, std::string_view why);

    Fd listener_;
    Fd wake_;
    Fd client_;
    std::uint16_t port_ = 0;
    LineSplitter splitter_{kMaxLineBytes};
    std::string outbox_;
    std::string broken_;  // why the connection must be closed, once it failed
    std::uint64_t generation_ = 0;
    std::uint32_t accepted_ = 0;
    std::uint64_t bytes_in_ = 0;
    std::uint64_t bytes_out_ = 0;
};

}  // namespace lumo_sim
