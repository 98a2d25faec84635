#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include "live/power_watch.h"
#include "live/state_board.h"
#include "server/protocol.h"
#include "world/geometry.h"
#include "world/robot.h"

namespace lumo_sim {

// What happened in a run that its figures depend on. The live simulation records each as it
// happens; its trace keeps each as a line, and its replay reads them back.

// A line that reached the controller.
struct LineSent {
    std::string line;
};
// A line from the controller, and what it was taken for. `line` is empty for one too long to keep.
struct LineReceived {
    std::string line;
    Incoming what;
};
struct ConnectionChange {
    bool connected;
};
// The power button pressed, and the press reached the controller. `again`: a POWER ON pressed
// again because the controller answered none of the last.
struct PowerPress {
    bool on;
    bool again = false;
};
// The controller's power as its commands show it.
struct ControllerPowerChange {
    PowerWatch::State state;
};
// The world raised an interrupt after `step` steps of its room; sent to the controller if
// `delivered`.
struct InterruptRaised {
    std::int64_t step;
    int front_cm;
    bool bumped;
    bool delivered;
};
struct SelfPowerOff {
    SelfPowerOffView view;
};
// Changes to the world, after `step` steps of its room.
struct MotionChange {
    std::int64_t step;
    Motion motion;
};
struct SuctionChange {
    std::int64_t step;
    Suction suction;
};
// The controller program ended, `how`, at `at` on the run's clock (recorded when the simulation
// learnt of it, a little later).
struct ControllerExit {
    std::string how;
    std::chrono::nanoseconds at;
};
// The run's duration is over: the world stops; the controller may still answer.
struct TimeUp {};
// A new room after `ended_step` steps of the last one.
struct RoomStart {
    std::int64_t ended_step;
    std::string map_name;
    std::string map_text;
    Pose start;
};
// The end of the run, after `step` steps of its last room.
struct RunEnd {
    std::int64_t step;
};

using RunEvent = std::variant<LineSent, LineReceived, ConnectionChange, PowerPress,
                              ControllerPowerChange, InterruptRaised, SelfPowerOff, MotionChange,
                              SuctionChange, ControllerExit, TimeUp, RoomStart, RunEnd>;

}  // namespace lumo_sim
