#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "server/protocol.h"
#include "world/sensors.h"

namespace lumo_sim {

// What the controller did with the power, judged from the wire alone, so that it holds for any
// controller: after a POWER ON, a controller whose last commands were suction OFF and STOP and
// that then sends nothing, neither a command nor a sensor request, for kSilence while the button
// is still on has switched the robot off by itself.
class PowerWatch {
  public:
    using Clock = std::chrono::steady_clock;
    // A cleaning controller asks for its sensors many times a second; one that says nothing for
    // this long has stopped.
    static constexpr std::chrono::milliseconds kSilence{1000};
    static constexpr std::size_t kCommandsKept = 6;
    // A turn or a reverse this recent is the escape the switch-off came after: an escape ends
    // with a stop, a short drive and two sensor checks, well within it.
    static constexpr std::chrono::seconds kEscapeRecent{5};

    // LUMO's controller takes a side reading this close or closer as blocked.
    static constexpr int kSideBlockedCm = 60;

    enum class State { Off, On, SwitchedOff };

    struct Interrupt {
        Clock::time_point at;
        int front_cm = 0;
        bool bumped = false;
    };

    struct SwitchOff {
        Clock::time_point at;                   // the controller's last line before it fell silent
        std::string after;                      // what it did last: "after an escape to the left"
        std::deque<std::string> last_commands;  // oldest first
        std::optional<Clock::time_point> power_on_at;  // the press it answered
        std::optional<Motion> escape;                  // the turn or reverse it came after
        std::optional<Interrupt> escape_interrupt;     // the interrupt that escape answered
        // The readings the controller last had before its closing command, if it asked for
        // readings after the escape began.
        std::optional<Readings> reading_after_escape;

        // The sentence a person reads: when, how long after POWER ON, after what, the readings
        // that decided it and the interrupt the escape began with. Times count from `room_start`.
        std::string why(Clock::time_point room_start) const;
    };

    // A press of the power button that reached the controller.
    void button(bool on, Clock::time_point at);
    void command(const ControlCommand& command, std::string_view line, Clock::time_point at);
    void sensor_request(Clock::time_point at);
    // A sensor line sent, in answer to a request or as the simulator's own report.
    void sensors_sent(Clock::time_point at, const Readings& sent);
    // An interrupt that reached the controller.
    void interrupt(Clock::time_point at, int front_cm, bool bumped);

    // The switch-off, once, when the silence has lasted long enough by `now`.
    std::optional<SwitchOff> check(Clock::time_point now);
    // When check() should next be called to judge in time; max() when nothing is pending.
    Clock::time_point next_check() const;

    State state() const { return state_; }
    const std::optional<SwitchOff>& switched_off() const { return switched_off_; }

  private:
    bool quiet_and_off() const;

    State state_ = State::Off;
    std::optional<Motion> motion_;    // the controller's last drive command since POWER ON
    std::optional<Suction> suction_;  // and its last suction command
    struct Move {
        Motion motion;
        Clock::time_point at;
        std::optional<Interrupt> after_interrupt;  // the last interrupt before it
    };
    std::optional<Move> last_move_;    // its last drive command other than STOP
    std::optional<Move> last_escape_;  // and its last turn or reverse
    std::optional<Clock::time_point> power_on_at_;
    std::optional<Interrupt> last_interrupt_;
    // A controller reads the latest line it has when it decides, which is the last one sent
    // before its next command, not the answer to its request.
    std::optional<Readings> last_sent_;
    std::optional<Readings> before_last_command_;
    std::optional<Clock::time_point> last_request_;
    Clock::time_point last_line_{};
    std::deque<std::string> last_commands_;
    std::optional<SwitchOff> switched_off_;
};

// "off", "on", "switched_off"
std::string_view to_string(PowerWatch::State state);

}  // namespace lumo_sim
