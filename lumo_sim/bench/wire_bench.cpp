// Round trip of a sensor request over loopback: the answer is due within a millisecond.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

#include "catalog/shipped_maps.h"
#include "live/simulation.h"

namespace lumo_sim {
namespace {

// Runs the simulator on a second thread and talks to it as a client over one blocking connection,
// so each iteration times one request and its answer.
void BM_SensorRequestRoundTrip(benchmark::State& state) {
    SimulationConfig config;
    // Port 0 takes any free port; sim.port() tells which one to connect to.
    config.port = 0;
    // Puts reports an hour apart, keeping them out of the lines read as answers.
    config.report_period = std::chrono::hours(1);
    Simulation sim(Map::parse(default_map_text()), config);
    auto done = std::async(std::launch::async, [&] { return sim.run(); });

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(sim.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        state.SkipWithError("cannot connect");
    }
    // Otherwise Nagle's algorithm could hold small requests back and distort the timing.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    const std::string request = "{\"type\": \"GET_SENSORS\"}\n";
    char buffer[512];
    for (auto _ : state) {
        if (::send(fd, request.data(), request.size(), 0) < 0) break;
        // An answer is one short line; read until its line feed.
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // Testing n first keeps buffer[n - 1] within the buffer when the connection ends or
            // fails.
            if (n <= 0 || buffer[n - 1] == '\n') break;
        }
    }
    ::close(fd);
    // The stop must come before get(), which waits until run() returns.
    sim.request_stop();
    done.get();
}
BENCHMARK(BM_SensorRequestRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumo_sim
