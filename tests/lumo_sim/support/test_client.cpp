/*
 * Wraps a blocking TCP socket on the loopback address so that a test can send bytes and wait for
 * replies without hanging. Received bytes gather in buffer_, and read_line() cuts whole lines off
 * its front; read_until() and closed_by_peer() loop over read_line(), so the three share buffer_
 * and eof_. hung_up_unread() asks the kernel about the socket and leaves both alone.
 */
#include "support/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

namespace lumo_sim::test {

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    // Rounded up, so that 0.3 ms left polls for 1 ms instead of spinning on a timeout of 0. A
    // deadline already past gives 0, since poll() would take a negative timeout as "wait for
    // ever".
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

TestClient::TestClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved first, because close() may overwrite errno.
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "connect");
    }
    const int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

TestClient::~TestClient() {
    ::close(fd_);
}

void TestClient::send_raw(std::string_view bytes) {
    if (!try_send_raw(bytes)) throw std::system_error(errno, std::generic_category(), "send");
}

bool TestClient::try_send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
        // SIGPIPE would end the whole test program.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> TestClient::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto lf = buffer_.find('\n');
        if (lf != std::string::npos) {
            std::string line = buffer_.substr(0, lf);
            buffer_.erase(0, lf + 1);
            return line;
        }
        // Checked after the buffer, so lines that came in before the peer closed are still handed
        // out, one per call. An unfinished last line is not.
        if (eof_) return std::nullopt;
        pollfd pfd{fd_, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, remaining_ms(deadline));
        if (ready == 0) return std::nullopt;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            eof_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> TestClient::read_until(
    const std::function<bool(const std::string&)>& wanted, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto line = read_line(left);
        if (!line) return std::nullopt;
        if (wanted(*line)) return line;
    }
    return std::nullopt;
}

bool TestClient::closed_by_peer(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!eof_ && Clock::now() < deadline) {
        // Buffered lines would make read_line() return without touching the socket, and the end of
        // the stream would go unnoticed.
        buffer_.clear();
        read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    }
    return eof_;
}

bool TestClient::hung_up_unread(std::chrono::milliseconds timeout) {
    // POLLIN is left out on purpose: unread data would otherwise wake the poll before the peer had
    // hung up.
    pollfd pfd{fd_, POLLRDHUP, 0};
    return ::poll(&pfd, 1, static_cast<int>(timeout.count())) == 1 &&
           (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool has_type(const std::string& line, std::string_view type) {
    // With exceptions off, malformed text parses to a discarded value, which is no object, so the
    // answer is false.
    const auto json = nlohmann::json::parse(line, nullptr, false);
    return json.is_object() && json.contains("type") && json["type"] == type;
}

}  // namespace lumo_sim::test
