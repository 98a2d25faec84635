#include "hostlink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "console.h"
#include "thread_annotations.h"
#include "wire.h"

namespace Simulator {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHost = "127.0.0.1";
constexpr std::uint16_t kPort = 12345;
constexpr auto kRetryPause = 1s;    // no connection could be had
constexpr auto kLossPause = 50ms;   // after closing a lost or silent connection
constexpr auto kSensorWait = 50ms;  // between a sensor request and reading the snapshot
constexpr suseconds_t kReceiveTimeoutUs = 100'000;
constexpr int kConnectTimeoutMs = 250;  // loopback connects in microseconds when it can
constexpr std::size_t kChunkSize = 4096;

using InterruptCallback = std::function<void()>;
using EventCallback = std::function<void(const std::string&)>;

// sock_mtx serialises opening, writing to and closing the connection; it is never held while
// receiving, and never together with sensor_mtx.
lumo::Mutex sock_mtx;
// The connection that commands go out on; -1 when there is none.
int sock LUMO_GUARDED_BY(sock_mtx) = -1;
// The descriptor the listener took for its current pass (-1 between passes). Only the listener
// closes it, since it may be inside recv() on it: a connection dropped under it is only shut
// down, and stays open, so that its number cannot be handed to another socket meanwhile.
int listener_sock LUMO_GUARDED_BY(sock_mtx) = -1;

std::atomic<bool> is_running{false};
lumo::Mutex lifecycle_mtx;  // serialises init and stop
std::thread listener_thread LUMO_GUARDED_BY(lifecycle_mtx);

// Lets stop() end the listener's one-second retry pause at once.
lumo::Mutex wake_mtx;
std::condition_variable wake_cv;

lumo::Mutex sensor_mtx;
SensorData current_sensor_data LUMO_GUARDED_BY(sensor_mtx){127, 127, 127, 0};

// The slots are swapped and copied under callback_mtx, never called under it: a callback may
// take as long as it likes, and may even register another.
lumo::Mutex callback_mtx;
std::shared_ptr<const InterruptCallback> on_obstacle_interrupt LUMO_GUARDED_BY(callback_mtx);
std::shared_ptr<const EventCallback> on_button_event LUMO_GUARDED_BY(callback_mtx);

std::shared_ptr<const InterruptCallback> interrupt_callback() {
    lumo::Lock lock(callback_mtx);
    return on_obstacle_interrupt;
}

std::shared_ptr<const EventCallback> event_callback() {
    lumo::Lock lock(callback_mtx);
    return on_button_event;
}

template <class Callback>
std::shared_ptr<const Callback> held(Callback callback) {
    return callback ? std::make_shared<const Callback>(std::move(callback)) : nullptr;
}

// Connects `fd` to the simulator within kConnectTimeoutMs. A blocking connect() to a simulator that
// listens but does not accept would wait for the kernel's SYN retries, minutes, with sock_mtx
// held and every command waiting behind it.
bool connect_within_timeout(int fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    ::inet_pton(AF_INET, kHost, &address.sin_addr);

    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        if (errno != EINPROGRESS) return false;
        pollfd writable{fd, POLLOUT, 0};
        if (::poll(&writable, 1, kConnectTimeoutMs) != 1) return false;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0 || error != 0) return false;
    }
    return ::fcntl(fd, F_SETFL, flags) == 0;  // blocking again, as the listener expects
}

// Opens the connection if there is none.
int open_sock_locked() LUMO_REQUIRES(sock_mtx) {
    if (sock == -1) {
        sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sock != -1 && !connect_within_timeout(sock)) {
            ::close(sock);
            sock = -1;
        } else if (sock != -1) {
            const timeval timeout{0, kReceiveTimeoutUs};
            ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            // Every line is a small write; without this a STOP can wait behind an unacknowledged
            // sensor request for the peer's delayed ACK, some 40 ms.
            const int noDelay = 1;
            ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        }
    }
    return sock;
}

// Ends a connection that can no longer be trusted to carry whole lines; the next command connects
// anew. The listener's descriptor is only shut down, which wakes a recv() on it; the listener
// closes it.
void drop_connection_locked() LUMO_REQUIRES(sock_mtx) {
    if (sock == listener_sock) {
        ::shutdown(sock, SHUT_RDWR);
    } else {
        ::close(sock);
    }
    sock = -1;
}

void send_cmd(std::string_view cmd) {
    std::string line;
    line.reserve(cmd.size() + 1);
    line.append(cmd);
    line.push_back('\n');
    // The write happens under sock_mtx so that the listener cannot close the descriptor, and
    // the number be reused for another file, in the middle of it. It never blocks:
    // MSG_DONTWAIT gives up when a peer that stopped reading has filled the socket, and
    // MSG_NOSIGNAL keeps a peer that has hung up from raising SIGPIPE.
    lumo::Lock lock(sock_mtx);
    const int s = open_sock_locked();
    if (s == -1) return;
    const ssize_t sent = ::send(s, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // After a short write the connection is dropped, so that nothing is ever glued to the torn
    // line: its first part may still reach the peer, unterminated, as the last bytes of that
    // connection, which a reader that waits for the line feed never acts on. A full socket means
    // the peer has stopped reading; it is dropped too. The next command connects anew.
    const bool full = sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (full || (sent >= 0 && static_cast<std::size_t>(sent) < line.size())) {
        drop_connection_locked();
    }
}

template <class Call>
void run_callback(Call&& call) {
    // A throwing callback must not take the listener down with it.
    try {
        call();
    } catch (...) {
    }
}

void handle_line(std::string_view line) {
    const auto message = wire::parse_line(line);
    if (std::holds_alternative<wire::Interrupt>(message)) {
        if (const auto callback = interrupt_callback()) run_callback(*callback);
    } else if (const auto* event = std::get_if<wire::Event>(&message)) {
        const std::string name(event->name);
        lumo::printLine("[Simulator] Received Event: " + name);
        if (const auto callback = event_callback()) run_callback([&] { (*callback)(name); });
    } else {
        const auto& report = std::get<wire::SensorReport>(message);
        lumo::Lock lock(sensor_mtx);
        if (report.front) current_sensor_data.front = *report.front;
        if (report.left) current_sensor_data.left = *report.left;
        if (report.right) current_sensor_data.right = *report.right;
        if (report.dust) current_sensor_data.dust = *report.dust;
    }
}

void pause_while_running(std::chrono::milliseconds pause) {
    lumo::Lock lock(wake_mtx);
    lock.wait_for(wake_cv, pause, [] { return !is_running.load(); });
}

// Ends the listener's pass: its descriptor is closed if a command dropped it meanwhile, and left
// to commands if it still carries them.
void release_listener_sock_locked() LUMO_REQUIRES(sock_mtx) {
    if (listener_sock != -1 && listener_sock != sock) ::close(listener_sock);
    listener_sock = -1;
}

// The connection for the listener's next receive, opened if there is none.
int take_listener_sock() {
    lumo::Lock lock(sock_mtx);
    release_listener_sock_locked();  // dropped while a callback ran
    listener_sock = open_sock_locked();
    return listener_sock;
}

void close_lost_connection() {
    lumo::Lock lock(sock_mtx);
    if (listener_sock == sock) sock = -1;  // else a command has connected anew since a drop
    ::close(listener_sock);
    listener_sock = -1;
    // Held through the pause: a command issued now waits and then opens the new connection.
    std::this_thread::sleep_for(kLossPause);
}

void release_listener_sock() {
    lumo::Lock lock(sock_mtx);
    release_listener_sock_locked();
}

void background_listener() {
    lumo::printLine("[Simulator] Listening for Hardware Interrupts...");
    wire::LineBuffer buffer;
    std::array<char, kChunkSize> chunk{};
    while (is_running.load()) {
        const int current = take_listener_sock();
        if (current == -1) {
            pause_while_running(kRetryPause);
            continue;
        }
        chunk.fill('\0');
        // Returns within 100 ms (the receive time-out); silence counts as a lost connection.
        const ssize_t received = ::recv(current, chunk.data(), chunk.size(), 0);
        if (received <= 0) {
            close_lost_connection();
            continue;
        }
        buffer.append(std::string_view(chunk.data(), static_cast<std::size_t>(received)),
                      handle_line);
    }
    release_listener_sock();
}

}  // namespace

bool init() {
    lumo::Lock lock(lifecycle_mtx);
    if (listener_thread.joinable()) return true;
    is_running.store(true);
    try {
        listener_thread = std::thread(background_listener);
    } catch (...) {
        is_running.store(false);
        return false;
    }
    return true;
}

void stop() {
    lumo::Lock lock(lifecycle_mtx);
    {
        lumo::Lock wake(wake_mtx);
        is_running.store(false);
    }
    wake_cv.notify_all();
    if (listener_thread.joinable()) listener_thread.join();

    lumo::Lock sock_lock(sock_mtx);
    if (sock != -1) {
        ::close(sock);
        sock = -1;
    }
}

SensorData getSensorData() {
    send_cmd(wire::kSensorRequest);
    std::this_thread::sleep_for(kSensorWait);
    lumo::Lock lock(sensor_mtx);
    return current_sensor_data;
}

void sendDriveCommand(Driving state) {
    send_cmd(wire::drive_command(state));
}

void sendCleanerCommand(CleanerMode mode) {
    send_cmd(wire::cleaner_command(mode));
}

// The callback replaced is destroyed after the lock is let go.
void registerObstacleInterruptCallback(std::function<void()> callback) {
    auto fresh = held(std::move(callback));
    lumo::Lock lock(callback_mtx);
    on_obstacle_interrupt.swap(fresh);
}

void registerButtonEventCallback(std::function<void(const std::string&)> callback) {
    auto fresh = held(std::move(callback));
    lumo::Lock lock(callback_mtx);
    on_button_event.swap(fresh);
}

}  // namespace Simulator
