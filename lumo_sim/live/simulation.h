#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "catalog/map_catalog.h"
#include "host/controller_process.h"
#include "live/power_watch.h"
#include "live/recorder.h"
#include "live/run_events.h"
#include "live/run_ledger.h"
#include "live/state_board.h"
#include "live/trace_writer.h"
#include "results/summary.h"
#include "server/controller_port.h"
#include "server/wire_log.h"
#include "server/wire_server.h"
#include "thread_annotations.h"
#include "vclock/virtual_clock.h"
#include "world/world.h"

namespace lumo_sim {

struct SimulationConfig {
    WorldConfig world;
    RunInfo run;  // for the summary and the trace; its seed, noise, beam and sensor noise are
                  // those of `world`
    std::string map_name = "map";          // what viewers call the map
    std::uint16_t port = kControllerPort;  // 0 picks a free port
    bool autostart = false;                // press POWER ON when the first controller connects
    // Run this long, then press POWER OFF, wait briefly for the answer to the last interrupt,
    // and end. Without it the run ends only on request_stop().
    std::optional<std::chrono::milliseconds> duration;
    // The controller drops a connection silent for 100 ms; reports this often keep a wide margin
    // when many runs share a machine.
    std::chrono::milliseconds report_period{20};
    // A POWER ON that the controller has not answered with any line this long after is pressed
    // again, as a person would, up to `power_on_tries` presses in all.
    std::chrono::milliseconds press_again_after{1000};
    int power_on_tries = 5;
    std::chrono::milliseconds final_answer_wait{500};
    // Whether a viewer reads the board: without one (headless) the loop posts nothing there, which
    // spares it a copy of the floor every 100 ms and of the robot's state at every wake.
    bool live_view = true;
    // Called on the loop's thread once the loop has ended, before the summary is made.
    std::function<void()> loop_ended;
    // Called on the loop's thread when a controller connects, before anything is sent to it.
    std::function<void()> connected;
    // The run's clock when it is the virtual one, which only the loop moves: the controller's
    // threads run one at a time, each until it waits, and time moves when all of them wait.
    // `read_controller` reads the controller program's console at the instant it is given, and
    // says whether the program still runs. A live view paces the clock so that it never runs
    // ahead of the wall clock.
    vclock::VirtualClock* virtual_clock = nullptr;
    std::function<bool(std::chrono::steady_clock::time_point)> read_controller;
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
    // Also writes the controller program's console lines to `log`; call before run().
    void log_console_to(std::ostream* log) { recorder_.log_console_to(log); }

    // Runs until request_stop() or the end of the configured duration.
    Summary run();
    // The controller program lumo_sim ran ended, `how`, after run() returned; the run's summary
    // with it. Call on the thread that called run().
    Summary controller_ended_after_run(Clock::time_point at, std::string how);

    // Safe from any thread and from a signal handler.
    void request_stop() noexcept;
    // Presses the power button; safe from any thread.
    void press_button(bool on);
    // A line the controller program wrote to its console, read at `at`; safe from any thread.
    void controller_console(Clock::time_point at, ConsoleStream stream, std::string text);
    // The controller program has ended, `how`; safe from any thread.
    void controller_ended(Clock::time_point at, std::string how);
    // Starts the room again, with `map` when given: the floor as the map has it, the robot at its
    // start, the figures at zero. The motion and suction carry over, so that a controller in the
    // middle of cleaning goes on. Safe from any thread; ignored once the run is ending.
    void request_restart(std::optional<NamedMap> map = std::nullopt);

    // Why the virtual clock could not go on, when it ended the run.
    const std::optional<std::string>& clock_failure() const { return clock_failure_; }

    const StateBoard& board() const { return board_; }
    const WireLog& wire_log() const { return wire_log_; }

  private:
    void on_connected() override;
    void on_disconnected(std::string_view why) override;
    void on_line(std::string_view line) override;
    void on_overlong_line() override;

    // The run's time: the virtual clock's, or the host's.
    Clock::time_point now() const;
    // On the virtual clock: lets the controller run until it waits, takes what it wrote, and when
    // it wrote nothing, moves the time to the next deadline of either side, not past `wake_at`.
    void wait_virtual(Clock::time_point wake_at);
    // The controller program's console, read at now(); false once it has ended.
    bool read_controller();
    void fail_clock(std::string why);
    // Reads what the controller wrote on the wire and its console; true when anything came.
    bool take_what_was_written();
    void pace(Clock::time_point& to);

    // When the world, left alone, raises its next interrupt, if before `until`.
    Clock::time_point next_interrupt(Clock::time_point until) const;
    void advance_to(Clock::time_point now);
    void handle_requests(Clock::time_point now);
    void press(bool on, Clock::time_point now);
    void restart(std::optional<NamedMap> map, Clock::time_point now);
    void watch_power(Clock::time_point now);
    void press_again_if_unanswered(Clock::time_point now);
    void console_line(Clock::time_point at, ConsoleStream stream, const std::string& text);
    // The trace takes `event` and the figures follow it.
    void record(Clock::time_point at, const RunEvent& event);
    // Queues `line` for the controller and records it; false, recording nothing, when it could
    // not be queued (no controller, or one that stopped reading).
    bool send(const std::string& line, Clock::time_point now);
    // The robot's readings as they are now, when a controller is there to take them.
    void send_sensors(Clock::time_point now);
    // How many steps the world has taken in this room: when a change to it takes effect.
    std::int64_t world_step() const;
    void publish(Clock::time_point now);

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
    struct ConsoleLine {
        Clock::time_point at;
        ConsoleStream stream;
        std::string text;
    };
    struct ControllerEnded {
        Clock::time_point at;
        std::string how;
    };
    using Request = std::variant<ButtonPress, Restart, ConsoleLine, ControllerEnded>;
    lumo::Mutex requests_mutex_;
    std::vector<Request> requests_ LUMO_GUARDED_BY(requests_mutex_);

    // Owned by the thread in run().
    Clock::time_point start_;
    Clock::time_point world_start_;  // when the current room's clock was at zero
    Clock::time_point next_report_;
    Clock::time_point next_floor_publish_;
    World::Duration next_pose_trace_{0};
    bool frozen_ = false;
    bool autostarted_ = false;
    // The POWER ON the controller has not answered yet: when it was pressed, and how many times.
    struct UnansweredPress {
        Clock::time_point at;
        int tries;
    };
    std::optional<UnansweredPress> unanswered_press_;
    bool replacing_ = false;
    RunLedger ledger_;
    PowerWatch power_watch_;
    std::deque<std::string> console_tail_;  // the controller's latest console lines
    vclock::VirtualClock* clock_ = nullptr;
    std::optional<std::string> clock_failure_;
    std::uint64_t heard_ = 0;  // lines and connections from the controller so far
    std::chrono::steady_clock::time_point wall_start_;
};

}  // namespace lumo_sim
