// A minimal reflex controller, enough to drive lumo_sim in tests of the whole program:
// on POWER ON it cleans and drives forward; on INTERRUPT it stops, turns left for 1020 ms and
// drives on; on POWER OFF it stops. Ends when the simulator closes the connection.
//
//   lumo_sim_mini_controller PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int connect_to(std::uint16_t port, std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
        ::close(fd);
        std::this_thread::sleep_for(50ms);
    }
    return -1;
}

void send_line(int fd, const std::string& line) {
    const std::string bytes = line + "\n";
    [[maybe_unused]] const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

const std::string kStop = R"({"type": "SET_CONTROL", "move": false, "backward": false, "turn": 0})";
const std::string kForward =
    R"({"type": "SET_CONTROL", "move": true, "backward": false, "turn": 0})";
const std::string kLeft =
    R"({"type": "SET_CONTROL", "move": false, "backward": false, "turn": -1})";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: lumo_sim_mini_controller PORT\n";
        return 2;
    }
    const int fd = connect_to(static_cast<std::uint16_t>(std::atoi(argv[1])), 10s);
    if (fd < 0) {
        std::cerr << "cannot connect\n";
        return 1;
    }
    std::string buffer;
    bool turning = false;
    Clock::time_point turn_ends;
    for (;;) {
        int timeout_ms = 1000;
        if (turning) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(turn_ends - Clock::now());
            timeout_ms = std::max(0, static_cast<int>(left.count()));
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) > 0) {
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        if (turning && Clock::now() >= turn_ends) {
            turning = false;
            send_line(fd, kStop);
            send_line(fd, kForward);
        }
        for (auto lf = buffer.find('\n'); lf != std::string::npos; lf = buffer.find('\n')) {
            const std::string line = buffer.substr(0, lf);
            buffer.erase(0, lf + 1);
            if (line.find("BUTTON_ON") != std::string::npos) {
                send_line(fd, R"({"type": "SET_CONTROL", "clean": true, "mode": "ON"})");
                send_line(fd, kForward);
            } else if (line.find("BUTTON_OFF") != std::string::npos) {
                turning = false;
                send_line(fd, kStop);
                send_line(fd, R"({"type": "SET_CONTROL", "clean": false, "mode": "OFF"})");
            } else if (line.find("INTERRUPT") != std::string::npos) {
                send_line(fd, kStop);
                send_line(fd, kLeft);
                turning = true;
                turn_ends = Clock::now() + 1020ms;
            }
        }
    }
    ::close(fd);
    return 0;
}
