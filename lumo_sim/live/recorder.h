#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string_view>

#include "host/controller_process.h"
#include "live/run_events.h"
#include "live/trace_writer.h"
#include "server/wire_log.h"

namespace lumo_sim {

// Where the run's story goes: every event, console line of the controller and note, stamped once,
// to the trace, the viewer's wire log and lumo_sim's console, each taking what it shows.
// The trace counts milliseconds from the start of the run; the wire log and the console from
// the start of the room, the clock a viewer sees everywhere.
class Recorder {
  public:
    using Clock = std::chrono::steady_clock;
    // After this many ignored lines the console only counts them.
    static constexpr std::size_t kIgnoredLinesShown = 20;

    // `console` and `trace` may be null.
    Recorder(WireLog& wire_log, std::ostream* console, TraceWriter* trace);

    // The controller's console lines also go to `log`, stamped on the room clock; may be null.
    void log_console_to(std::ostream* log) { console_log_ = log; }

    void start(Clock::time_point at) { start_ = at; }
    void start_room(Clock::time_point at) { room_start_ = at; }
    double ms_since_start(Clock::time_point at) const;
    double ms_since_room_start(Clock::time_point at) const;

    // An event: the trace; a line on the wire also the wire log, and an incoming line that was not
    // acted on the console too, with why, for the first kIgnoredLinesShown.
    void event(Clock::time_point at, const RunEvent& event);
    // A change a user watches for (power, motion, a new room): the trace and the console.
    void note(Clock::time_point at, std::string_view text);
    // A detail only worth keeping (a controller reconnecting every second): the trace alone.
    void detail(Clock::time_point at, std::string_view text);
    // A line of the controller program's console: the trace and the wire log, and lumo_sim's
    // console when it is an error.
    void console(Clock::time_point at, ConsoleStream stream, std::string_view text);

  private:
    void ignored(Clock::time_point at, std::string_view line, std::string_view reason);
    void print(std::ostream& out, Clock::time_point at, std::string_view text);

    WireLog& wire_log_;
    std::ostream* console_;
    std::ostream* console_log_ = nullptr;
    TraceWriter* trace_;
    Clock::time_point start_{};
    Clock::time_point room_start_{};
    std::size_t ignored_shown_ = 0;
};

}  // namespace lumo_sim
