#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/map_catalog.h"
#include "app/reaction_times.h"
#include "app/recorder.h"
#include "app/state_board.h"
#include "app/summary.h"
#include "app/trace_writer.h"
#include "server/wire_log.h"
#include "server/wire_server.h"
#include "thread_annotations.h"
#include "world/world.h"

namespace lumo_sim {

struct SimulationConfig {
    WorldConfig world;
    std::string map_name = "map";  // what viewers call the map
    std::uint16_t port = 12345;    // 0 picks a free port
    bool autostart = false;        // press POWER ON when the first controller connects
    // Run this long, then press POWER OFF, wait briefly for the answer to the last interrupt,
    // and end. Without it the run ends only on request_stop().
    std::optional<std::chrono::milliseconds> duration;
    std::chrono::milliseconds report_period{50};
    std::chrono::milliseconds final_answer_wait{500};
};

// Runs the world in real time against a controller on the wire: steps it every 5 ms, applies
// the commands that arrive, answers sensor requests at once, sends a sensor report every
// report_period and an INTERRUPT whenever the world raises one.
class Simulation : private WireServer::Handler {
  public:
    using Clock = std::chrono::steady_clock;

    // Binds the port at once; throws std::system_error when it cannot, MapError when the robot
    // does not fit on the map. `console` gets a line per state change, `trace` every wire line.
    Simulation(Map map, SimulationConfig config, std::ostream* console = nullptr,
               TraceWriter* trace = nullptr);

    std::uint16_t port() const { return server_.port(); }

    // Runs until request_stop() or the end of the configured duration.
    Summary run();

    // Safe from any thread and from a signal handler.
    void request_stop() noexcept;
    // Presses the power button; safe from any thread.
    void press_button(bool on);
    // Starts the room again, with `map` when given: the floor as the map has it, the robot at its
    // start, the figures at zero. The motion and suction carry over, so that a controller in the
    // middle of cleaning goes on. Safe from any thread; ignored once the run is ending.
    void request_restart(std::optional<NamedMap> map = std::nullopt);

    const StateBoard& board() const { return board_; }
    const WireLog& wire_log() const { return wire_log_; }

  private:
    void on_connected() override;
    void on_disconnected(std::string_view why) override;
    void on_line(std::string_view line) override;
    void on_overlong_line() override;

    void advance_to(Clock::time_point now);
    void handle_requests(Clock::time_point now);
    void press(bool on, Clock::time_point now);
    void restart(std::optional<NamedMap> map, Clock::time_point now);
    // Queues `line` for the controller and records it; false, recording nothing, when it could
    // not be queued (no controller, or one that stopped reading).
    bool send(const std::string& line, Clock::time_point now);
    void publish(Clock::time_point now);
    Summary summary() const;

    SimulationConfig config_;
    World world_;
    WireServer server_;
    TraceWriter* trace_;

    StateBoard board_;
    WireLog wire_log_;
    Recorder recorder_;
    std::atomic<bool> stop_{false};
    struct ButtonPress {
        bool on;
    };
    struct Restart {
        std::optional<NamedMap> map;
    };
    using Request = std::variant<ButtonPress, Restart>;
    lumo::Mutex requests_mutex_;
    std::vector<Request> requests_ LUMO_GUARDED_BY(requests_mutex_);

    // Owned by the thread in run().
    Clock::time_point start_;
    Clock::time_point world_start_;  // when the current room's clock was at zero
    std::uint64_t epoch_ = 1;
    Clock::time_point next_report_;
    Clock::time_point next_floor_publish_;
    World::Duration next_pose_trace_{0};
    bool frozen_ = false;
    bool power_on_ = false;
    bool autostarted_ = false;
    bool replacing_ = false;
    WireCounts counts_;
    ReactionTimes reactions_;
};

}  // namespace lumo_sim
