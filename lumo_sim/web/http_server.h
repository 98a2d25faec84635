#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include "catalog/map_catalog.h"
#include "live/simulation.h"
#include "web/event_stream.h"
#include "web/replay_library.h"

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace lumo_sim::web {

struct WebConfig {
    std::uint16_t port = 8080;  // 0 picks a free port
    std::chrono::milliseconds frame_period{33};
    std::size_t max_streams = 4;
    std::size_t max_body_bytes = 4096;
    // A trace sent to be replayed: hours of a run.
    std::size_t max_trace_bytes = 128u * 1024u * 1024u;
    // How long a reset or a change of map may take before the request fails.
    std::chrono::milliseconds restart_timeout{3000};
    // The trace the live run is recording, which /api/trace hands out.
    std::optional<std::filesystem::path> trace;
};

// The web view: serves the page and its JSON API on 127.0.0.1 from threads of its own. Live, it
// shows a running simulation and passes button presses and restarts to it; replaying, it offers
// recorded runs, which the page plays by itself.
//
//   GET  /                  the page (and the script modules and style it loads)
//   GET  /api/mode          {"mode": "live", "trace": FILE or null}, or
//                           {"mode": "replay", "traces": [...], ...}
//   POST /api/replay        a trace as the body: the replay document for it (both modes)
// Live:
//   GET  /api/state         the live state
//   GET  /api/map           the current room: map and floor
//   GET  /api/maps          the maps to choose from
//   GET  /api/wire?since=N  the kept wire and console lines numbered after N
//   GET  /api/log           all of them as JSON lines, to save
//   GET  /api/trace         the run's trace as recorded so far, to replay (404 without one)
//   GET  /api/events        the live state as Server-Sent Events
//   POST /api/button        {"button": "power_on" | "power_off"}
//   POST /api/reset         the room starts again
//   POST /api/map           {"name": MAP}: the room starts again with that map
// Replaying:
//   GET  /api/replay?trace=NAME   the replay document of one of the library's traces
//   GET  /report.html       the folder's sweep report, if it has one
class WebServer {
  public:
    // Binds 127.0.0.1:port at once and starts serving; throws std::system_error when it cannot.
    // `sim` and `maps` must outlive the server.
    WebServer(Simulation& sim, const MapCatalog& maps, WebConfig config);
    // Replaying the traces of `library`, which must outlive the server.
    WebServer(const ReplayLibrary& library, WebConfig config);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    std::uint16_t port() const { return port_; }

    // Ends the event streams and stops serving; returns once the server's threads are done.
    void stop();

  private:
    void listen();
    void add_routes();
    void add_live_routes();
    void add_view_routes();
    void add_log_routes();
    void add_control_routes();
    void add_replay_routes();
    // Streams frames to one viewer until it leaves or the server stops.
    void serve_events(httplib::Response& res);
    // Asks the simulation to start the room again and answers once it has.
    void restart(httplib::Response& res, std::optional<NamedMap> map);

    Simulation* sim_ = nullptr;
    const MapCatalog* maps_ = nullptr;
    const ReplayLibrary* library_ = nullptr;
    const WebConfig config_;
    StreamGate gate_;
    std::unique_ptr<httplib::Server> server_;
    std::uint16_t port_ = 0;
    std::future<void> serving_;
};

}  // namespace lumo_sim::web
