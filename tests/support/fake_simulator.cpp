/*
 * Runs a small TCP server on a thread of its own, while test threads steer it and look at what it
 * has recorded. One mutex guards the settings, the connections, the queued replies and the
 * received lines. Each pass of the server loop polls the sockets without the mutex, turns received
 * bytes into lines, sends what is due and then notifies the waiting tests. An eventfd ends a poll
 * early when a change cannot wait. While the server thread runs, it alone closes connection
 * descriptors.
 */
#include "fake_simulator.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace lumo::test {

namespace {
// Compared byte for byte with a whole line, so other spacing or a trailing carriage return gets no
// reply.
constexpr std::string_view kSensorRequest = R"({"type": "GET_SENSORS"})";
}

std::string sensorReport(int front, int left, int right, int dust) {
    return R"({"type": "SENSORS", "front": )" + std::to_string(front) + R"(, "left": )" +
           std::to_string(left) + R"(, "right": )" + std::to_string(right) + R"(, "dust": )" +
           std::to_string(dust) + "}";
}

FakeSimulator::FakeSimulator(std::uint16_t port) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a new server bind the port while connections of an earlier one linger in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        // The text is taken first because close() may overwrite errno. The destructor does not run
        // after a throwing constructor, so the socket is closed here.
        const std::string why = std::strerror(errno);
        ::close(listenFd_);
        throw std::runtime_error("fake simulator: cannot listen on port " + std::to_string(port) +
                                 ": " + why);
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, since serve() uses both descriptors from its first pass.
    server_ = std::thread([this] { serve(); });
}

// The join comes before the closes, so that no descriptor is closed while the server thread still
// polls it.
FakeSimulator::~FakeSimulator() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    server_.join();
    for (const auto& connection : connections_) ::close(connection.fd);
    ::close(listenFd_);
    ::close(wakeFd_);
}

// Adds one to the eventfd counter. Calls made before the loop reads it merge: two wakes leave 2,
// and a single read resets that to 0.
void FakeSimulator::wake() {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

void FakeSimulator::serve() {
    std::vector<pollfd> fds;
    std::vector<int> ids;
    for (;;) {
        int timeoutMs = -1;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            fds.assign({{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}});
            // Runs parallel to `fds`. The listening socket and the eventfd take slots 0 and 1, and
            // connection ids start at 1, so 0 matches no connection.
            ids.assign({0, 0});
            for (const auto& connection : connections_) {
                if (!reading_) break;  // a hung simulator: what arrives stays in the sockets
                fds.push_back({connection.fd, POLLIN, 0});
                ids.push_back(connection.id);
            }
            std::optional<Clock::time_point> due;
            for (const auto& reply : replies_) {
                if (!due || reply.due < *due) due = reply.due;
            }
            if (heartbeat_ > Clock::duration::zero() && (!due || nextHeartbeat_ < *due)) {
                due = nextHeartbeat_;
            }
            if (due) {
                // Rounded up, because 0.4 ms cut to 0 would make the loop spin until the reply is
                // due. An overdue time is raised to 0, as a negative timeout would make poll wait
                // without limit.
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
                timeoutMs = static_cast<int>(std::max<std::int64_t>(0, wait.count()));
            }
        }
        ::poll(fds.data(), fds.size(), timeoutMs);
        // Taken before any lock: a test thread holding the lock must not delay the stamp.
        const auto woke = Clock::now();

        // The counter has to be drained, or every later poll would return at once.
        if (fds[1].revents != 0) {
            std::uint64_t count = 0;
            (void)!::read(wakeFd_, &count, sizeof count);
        }
        if (fds[0].revents & POLLIN) acceptOne();
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            std::lock_guard lock(mutex_);
            // Found by id and not by position or pointer, since acceptOne() may just have grown
            // the vector and moved its elements.
            const auto it = std::find_if(connections_.begin(), connections_.end(),
                                         [&](const Connection& c) { return c.id == ids[i]; });
            if (it != connections_.end()) receiveFrom(*it, woke);
        }
        std::lock_guard lock(mutex_);
        // Closed connections are dropped only after the loop above, so receiveFrom() never loses
        // the element it refers to.
        connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                          [](const Connection& c) { return c.fd < 0; }),
                           connections_.end());
        // Comes after the reads, so a request read in this pass with a zero reply delay is
        // answered in the same pass.
        sendDueReplies();
        sendHeartbeat();
        changed_.notify_all();
    }
}

// Takes the mutex itself, so the caller must not hold it. Ids count up and are not reused, and the
// newest connection is always last in the vector.
void FakeSimulator::acceptOne() {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const int noDelay = 1;  // as the real simulator: no line waits for an ACK
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    std::lock_guard lock(mutex_);
    connections_.push_back({fd, ++accepted_, {}});
}

// The caller holds the mutex. One call reads at most 65536 bytes; if more is waiting, the next
// poll returns at once and reading goes on.
void FakeSimulator::receiveFrom(Connection& connection, Clock::time_point now) {
    std::array<char, 65536> chunk{};
    const ssize_t received = ::recv(connection.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
    // Zero is the end of the stream, and an error other than EAGAIN or EINTR is treated the same
    // way.
    if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR)) {
        if (!connection.pending.empty()) {
            lines_.push_back({std::move(connection.pending), now, connection.id, true});
            connection.pending.clear();
        }
        ::close(connection.fd);
        // Marks the entry for serve() to remove.
        connection.fd = -1;
        return;
    }
    if (received < 0) return;
    connection.pending.append(chunk.data(), static_cast<std::size_t>(received));
    std::size_t newline;
    // One read may hold several lines or part of one: "A\nB" records "A" and keeps "B" until its
    // line feed arrives.
    while ((newline = connection.pending.find('\n')) != std::string::npos) {
        std::string text = connection.pending.substr(0, newline);
        connection.pending.erase(0, newline + 1);
        // The report and the delay are fixed here, so later setter calls do not alter a reply
        // already queued.
        if (text == kSensorRequest && replying_) {
            replies_.push_back({now + replyDelay_, connection.id, sensorReport_ + "\n"});
        }
        lines_.push_back({std::move(text), now, connection.id, false});
    }
}

void FakeSimulator::sendDueReplies() {
    const auto now = Clock::now();
    // Moves the due replies to the back and keeps both groups in order: with dues 5, 20, 7 at time
    // 10 the vector becomes 20, 5, 7, then 5 and 7 are sent. A reply whose connection has gone is
    // dropped.
    auto due = std::stable_partition(replies_.begin(), replies_.end(),
                                     [&](const Reply& r) { return r.due > now; });
    for (auto it = due; it != replies_.end(); ++it) sendLocked(it->connection, it->bytes);
    replies_.erase(due, replies_.end());
}

void FakeSimulator::sendHeartbeat() {
    if (heartbeat_ == Clock::duration::zero() || Clock::now() < nextHeartbeat_) return;
    // Counted from now and not from the missed time, so a late pass causes no burst: with a 50 ms
    // period, a beat due at 100 but sent at 130 is followed by one at 180. It moves on even
    // without a connection, or the loop would spin.
    nextHeartbeat_ = Clock::now() + heartbeat_;
    for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) {
        if (it->fd >= 0 && !it->closing) {
            sendLocked(it->id, sensorReport_ + "\n");
            return;
        }
    }
}

// The caller must hold the mutex. Repeats until partial writes add up to all the bytes; false can
// also mean that only some of them went out. MSG_NOSIGNAL turns a vanished peer into an error
// instead of a SIGPIPE that would end the test program.
bool FakeSimulator::sendLocked(int connection, std::string_view bytes) {
    const auto it = std::find_if(
        connections_.begin(), connections_.end(),
        [&](const Connection& c) { return c.id == connection && c.fd >= 0 && !c.closing; });
    if (it == connections_.end()) return false;
    while (!bytes.empty()) {
        const ssize_t sent = ::send(it->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void FakeSimulator::setSensors(int front, int left, int right, int dust) {
    setSensorReport(sensorReport(front, left, right, dust));
}

void FakeSimulator::setSensorReport(std::string line) {
    std::lock_guard lock(mutex_);
    sensorReport_ = std::move(line);
}

void FakeSimulator::setReplyDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    replyDelay_ = delay;
}

// Making the next beat due now and waking the loop sends the first one at once, if a connection is
// open, instead of after a full period.
void FakeSimulator::setHeartbeat(std::chrono::milliseconds period) {
    {
        std::lock_guard lock(mutex_);
        heartbeat_ = period;
        nextHeartbeat_ = Clock::now();
    }
    wake();
}

// Replies already queued still go out.
void FakeSimulator::setReplying(bool replying) {
    std::lock_guard lock(mutex_);
    replying_ = replying;
}

void FakeSimulator::setReading(bool reading) {
    {
        std::lock_guard lock(mutex_);
        reading_ = reading;
    }
    // Makes the loop rebuild its poll list, which it may be waiting on without a time limit.
    wake();
}

bool FakeSimulator::send(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) {
        if (it->fd >= 0 && !it->closing) return sendLocked(it->id, bytes);
    }
    return false;
}

std::optional<Clock::time_point> FakeSimulator::sendStamped(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    // Read before the write, so no reaction to these bytes can carry an earlier time.
    const auto began = Clock::now();
    for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) {
        if (it->fd >= 0 && !it->closing) {
            if (!sendLocked(it->id, bytes)) return std::nullopt;
            return began;
        }
    }
    return std::nullopt;
}

void FakeSimulator::closeConnections() {
    std::lock_guard lock(mutex_);
    // shutdown, not close: the server thread may be polling the descriptor; it closes it when
    // it sees the end of the stream.
    for (auto& connection : connections_) {
        if (connection.fd >= 0 && !connection.closing) {
            ::shutdown(connection.fd, SHUT_RDWR);
            // Hides the connection from senders and from connected() at once, though its
            // descriptor stays open until the server thread reads the end of the stream.
            connection.closing = true;
        }
    }
}

std::vector<ReceivedLine> FakeSimulator::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> FakeSimulator::texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    texts.reserve(lines_.size());
    for (const auto& line : lines_) texts.push_back(line.text);
    return texts;
}

std::size_t FakeSimulator::count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(),
                      [&](const ReceivedLine& line) { return !line.torn && line.text == text; }));
}

std::size_t FakeSimulator::connectionsAccepted() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(accepted_);
}

bool FakeSimulator::connected() const {
    std::lock_guard lock(mutex_);
    return std::any_of(connections_.begin(), connections_.end(),
                       [](const Connection& c) { return c.fd >= 0 && !c.closing; });
}

// Bytes of an unfinished line stay pending, so that line is still recorded once it ends.
void FakeSimulator::clearLines() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

// The predicate runs with the mutex held, so it must not call this object's locking methods, such
// as lines() or count(). It is checked before any waiting, so a condition that already holds
// returns at once.
bool FakeSimulator::waitFor(const std::function<bool(const std::vector<ReceivedLine>&)>& predicate,
                            Clock::duration timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return predicate(lines_); });
}

// Counts lines since the last clearLines(), including those that came before this call.
bool FakeSimulator::waitForLine(std::string_view text, Clock::duration timeout,
                                std::size_t times) const {
    return waitFor(
        [&](const std::vector<ReceivedLine>& lines) {
            return static_cast<std::size_t>(
                       std::count_if(lines.begin(), lines.end(), [&](const ReceivedLine& line) {
                           return !line.torn && line.text == text;
                       })) >= times;
        },
        timeout);
}

// With `accepted` at 2 this waits for a reconnection: the first connection alone is not enough,
// and neither are two that have both closed.
bool FakeSimulator::waitForConnection(Clock::duration timeout, std::size_t accepted) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        const bool open = std::any_of(connections_.begin(), connections_.end(),
                                      [](const Connection& c) { return c.fd >= 0 && !c.closing; });
        return open && static_cast<std::size_t>(accepted_) >= accepted;
    });
}

}  // namespace lumo::test
