#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumo_sim::test {

// A controller stand-in for tests: a plain TCP client on 127.0.0.1 that reads with deadlines.
class TestClient {
  public:
    explicit TestClient(std::uint16_t port);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    void send_raw(std::string_view bytes);
    // Like send_raw(), but false instead of an exception once the peer has gone.
    bool try_send_raw(std::string_view bytes);
    void send_line(std::string_view line) { send_raw(std::string(line) + "\n"); }

    // The next whole line, or nothing if none arrives within `timeout` or the peer closed.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Reads lines until one satisfies `wanted`; nothing if the deadline passes first.
    std::optional<std::string> read_until(const std::function<bool(const std::string&)>& wanted,
                                          std::chrono::milliseconds timeout);
    // True when the peer closes the connection within `timeout` (lines on the way are dropped).
    bool closed_by_peer(std::chrono::milliseconds timeout);
    // True when the peer has shut its end within `timeout`, reading nothing: for a test that
    // has stopped reading on purpose.
    bool hung_up_unread(std::chrono::milliseconds timeout);

  private:
    int fd_ = -1;
    std::string buffer_;
    bool eof_ = false;
};

bool has_type(const std::string& line, std::string_view type);

}  // namespace lumo_sim::test
