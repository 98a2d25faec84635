// A minimal reflex controller, enough to drive lumo_sim in tests of the whole program:
// on POWER ON it cleans and drives forward; on INTERRUPT it stops, turns left for 1020 ms and
// drives on; on POWER OFF it stops. Ends when the simulator closes the connection. It says what
// it does with the power on its standard output, as a controller's console would.
//
// With --switch-off-after SECONDS it switches the robot off by itself after cleaning that long:
// suction off and stop, then silence, still connected, until the next POWER ON. With --no-turn
// it answers an interrupt with a stop and drives on at once: a controller that cleans clearly
// worse, pressing against the first obstacle it meets.
//
//   lumo_sim_mini_controller PORT [--switch-off-after SECONDS | --no-turn]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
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
const std::string kSuctionOn = R"({"type": "SET_CONTROL", "clean": true, "mode": "ON"})";
const std::string kSuctionOff = R"({"type": "SET_CONTROL", "clean": false, "mode": "OFF"})";

void say(const char* line) {
    std::cout << line << std::endl;  // flushed: the simulator shows it as it comes
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::chrono::milliseconds> switch_off_after;
    bool no_turn = false;
    if (argc == 4 && std::string_view(argv[2]) == "--switch-off-after") {
        switch_off_after = std::chrono::milliseconds(std::lround(std::atof(argv[3]) * 1000.0));
    } else if (argc == 3 && std::string_view(argv[2]) == "--no-turn") {
        no_turn = true;
    } else if (argc != 2) {
        std::cerr << "usage: lumo_sim_mini_controller PORT [--switch-off-after SECONDS | "
                     "--no-turn]\n";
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
    bool switched_off = false;          // by itself: deaf to all but POWER ON
    bool switch_off_due = false;        // and when it will: a plain pair, as
    Clock::time_point switch_off_at{};  // an optional trips -Wmaybe-uninitialized
    const auto wait_until = [](Clock::time_point at) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now());
        return std::max(0, static_cast<int>(left.count()));
    };
    for (;;) {
        int timeout_ms = 1000;
        if (turning) timeout_ms = std::min(timeout_ms, wait_until(turn_ends));
        if (switch_off_due) timeout_ms = std::min(timeout_ms, wait_until(switch_off_at));
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) > 0) {
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        if (switch_off_due && Clock::now() >= switch_off_at) {
            switch_off_due = false;
            turning = false;
            switched_off = true;
            send_line(fd, kSuctionOff);
            send_line(fd, kStop);
            say("[System] POWER OFF");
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
                switched_off = false;
                if (switch_off_after) {
                    switch_off_due = true;
                    switch_off_at = Clock::now() + *switch_off_after;
                }
                say("[System] POWER ON");
                send_line(fd, kSuctionOn);
                send_line(fd, kForward);
            } else if (switched_off) {
                continue;
            } else if (line.find("BUTTON_OFF") != std::string::npos) {
                turning = false;
                switch_off_due = false;
                send_line(fd, kStop);
                send_line(fd, kSuctionOff);
                say("[System] POWER OFF");
            } else if (line.find("INTERRUPT") != std::string::npos && no_turn) {
                send_line(fd, kStop);
                send_line(fd, kForward);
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
