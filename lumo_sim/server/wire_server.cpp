/*
 * Runs the controller's TCP connection from a single poll loop over three descriptors: an eventfd
 * for wake(), the listener and the current client. Input flows from read_client through the
 * splitter to the handler; output is queued in outbox_ and flushed at once, with the rest sent
 * when the socket takes more. A failed or stalled write only records its reason in broken_, and
 * wait() later closes the connection and tells the handler. Each accept and close changes
 * generation_, which lets read_client notice that a callback ended the connection it was reading.
 */
#include "server/wire_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "server/controller_port.h"

namespace lumo_sim {

namespace {

// Reads errno, so it must be called before anything else can overwrite the failed call's value.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

timespec to_timespec(std::chrono::nanoseconds d) {
    // ppoll() rejects a negative time, so a deadline already passed becomes a poll that does not
    // wait.
    if (d < std::chrono::nanoseconds::zero()) d = std::chrono::nanoseconds::zero();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
    return {static_cast<time_t>(s.count()), static_cast<long>((d - s).count())};
}

}  // namespace

WireServer::WireServer(std::uint16_t port) {
    const std::string where = "127.0.0.1:" + std::to_string(port);
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener_.valid()) fail("cannot open a socket");
    const int yes = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EADDRINUSE) {
            throw std::runtime_error(
                "cannot listen on " + where +
                ": the port is already in use, probably by another lumo_sim (a `make run` still "
                "running?); end that one, or give this run another port with --port (a LUMO "
                "controller dials " +
                std::to_string(kControllerPort) + " only)");
        }
        fail("cannot listen on " + where);
    }
    if (::listen(listener_.get(), 8) != 0) fail("cannot listen on " + where);

    // Asks for the bound address because with port 0 the kernel chose the number.
    socklen_t len = sizeof addr;
    if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        fail("cannot read the port of " + where);
    }
    port_ = ntohs(addr.sin_port);

    wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake_.valid()) fail("cannot create an eventfd");
}

// Adds one to the eventfd's counter, so a wake() made before wait() is not lost and several merge
// into one. Should the counter be full, the write fails, but the descriptor is readable already.
void WireServer::wake() noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
}

void WireServer::wait(std::chrono::nanoseconds timeout, Handler& handler) {
    // send_line() has no handler to notify, so a failure it recorded between two waits is reported
    // here, before polling.
    if (client_.valid() && !broken_.empty()) close_client(handler, broken_);

    std::array<pollfd, 3> fds{};
    fds[0] = {wake_.get(), POLLIN, 0};
    fds[1] = {listener_.get(), POLLIN, 0};
    nfds_t count = 2;
    if (client_.valid()) {
        // POLLOUT is asked for only while output is queued; an idle socket is nearly always
        // writable and would end every wait at once.
        const auto events = static_cast<short>(POLLIN | (outbox_.empty() ? 0 : POLLOUT));
        fds[2] = {client_.get(), events, 0};
        count = 3;
    }
    const timespec ts = to_timespec(timeout);
    if (::ppoll(fds.data(), count, &ts, nullptr) <= 0) return;  // timeout or EINTR

    if (fds[0].revents != 0) {
        std::uint64_t drained = 0;
        // One read resets the counter to zero, however many wakes it holds; left unread, it would
        // make each later ppoll() return immediately.
        [[maybe_unused]] const auto got = ::read(wake_.get(), &drained, sizeof drained);
    }
    // The current connection's lines come before a newer connection replaces it.
    if (count == 3 && fds[2].revents != 0) {
        if ((fds[2].revents & POLLOUT) != 0) flush();
        if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) read_client(handler);
    }
    if (fds[1].revents != 0) accept_all(handler);
    // Catches a write that failed during this round, in flush() above or in a send_line() made by
    // a callback.
    if (client_.valid() && !broken_.empty()) close_client(handler, broken_);
}

// Takes all waiting connections in turn. With several queued, each replaces the one before, with
// its own pair of callbacks, and the last one stays.
void WireServer::accept_all(Handler& handler) {
    for (;;) {
        Fd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) return;  // EAGAIN, or an aborted connection
        const int yes = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        if (client_.valid()) close_client(handler, kReplaced);
        client_ = std::move(fd);
        ++generation_;
        ++accepted_;
        bytes_in_ = 0;
        bytes_out_ = 0;
        // Called last, when the new client and its counters are in place, so the handler can
        // already send from it.
        handler.on_connected();
    }
}

void WireServer::read_client(Handler& handler) {
    // Bounded, so that a flooding peer cannot starve the world's clock.
    constexpr int kMaxReads = 16;
    std::array<char, 16 * 1024> buffer;
    std::vector<std::string> lines;
    const std::uint64_t generation = generation_;
    // A connection that broke is not listened to any further: it is closed after this read.
    const auto current = [&] {
        return client_.valid() && broken_.empty() && generation == generation_;
    };
    // At most 16 reads of 16 KiB, 256 KiB a call. What remains stays in the socket and makes the
    // next ppoll() return at once.
    for (int i = 0; i < kMaxReads && current(); ++i) {
        const ssize_t n = ::recv(client_.get(), buffer.data(), buffer.size(), 0);
        if (n == 0) {
            close_client(handler, "closed by the controller");
            return;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (errno == EINTR) continue;
            close_client(handler, std::string("read failed: ") + std::strerror(errno));
            return;
        }
        bytes_in_ += static_cast<std::uint64_t>(n);
        const std::size_t discarded_before = splitter_.discarded();
        splitter_.feed({buffer.data(), static_cast<std::size_t>(n)}, lines);
        // The splitter only keeps a running total, so the difference gives the number of
        // callbacks: 3 before and 5 after means two. They come before the lines completed by the
        // same read.
        for (std::size_t d = discarded_before; d < splitter_.discarded(); ++d) {
            handler.on_overlong_line();
        }
        for (const std::string& line : lines) {
            // A callback may have disconnected or broken the connection; the lines still left from
            // it are then dropped.
            if (!current()) return;
            handler.on_line(line);
        }
        lines.clear();
    }
}

bool WireServer::send_line(std::string_view line) {
    if (!connected()) return false;
    // The line feed counts too: with 1048570 bytes queued, a line of 5 still fits and one of 6
    // marks the connection broken. That line is not queued.
    if (outbox_.size() + line.size() + 1 > kMaxOutboxBytes) {
        broken_ = "the controller is not reading";
        return false;
    }
    outbox_.append(line);
    outbox_.push_back('\n');
    flush();
    return broken_.empty();
}

// Sends until the queue is empty or the socket is full. A partial send removes just the bytes
// taken, so the rest continues mid-line later. MSG_NOSIGNAL turns a write to a closed peer into an
// error instead of a SIGPIPE.
void WireServer::flush() {
    while (!outbox_.empty() && broken_.empty()) {
        const ssize_t n =
            ::send(client_.get(), outbox_.data(), outbox_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (errno == EINTR) continue;
            broken_ = std::string("write failed: ") + std::strerror(errno);
            return;
        }
        outbox_.erase(0, static_cast<std::size_t>(n));
        bytes_out_ += static_cast<std::uint64_t>(n);
    }
}

void WireServer::disconnect(Handler& handler, std::string_view why) {
    if (!client_.valid()) return;
    // One attempt only: output the socket does not take now is discarded by the close.
    flush();
    close_client(handler, why);
}

// All connection state is cleared before the callback, so the handler sees connected() as false.
// The byte counters are left alone and can still be read there, until the next accept resets them.
void WireServer::close_client(Handler& handler, std::string_view why) {
    const std::string reason(why);  // `why` may point into broken_
    client_.reset();
    splitter_.reset();
    outbox_.clear();
    broken_.clear();
    ++generation_;
    handler.on_disconnected(reason);
}

}  // namespace lumo_sim
