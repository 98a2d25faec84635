#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "live/state_board.h"
#include "replay/trace_reader.h"
#include "results/summary.h"
#include "server/wire_log.h"
#include "world/floor.h"
#include "world/map.h"

namespace lumo_sim::replay {

// One room of the run: from its start (or a reset, or a change of map) to the next.
struct ReplayRoom {
    std::uint64_t epoch = 1;
    double t0_s = 0.0;   // on the run's clock
    double end_s = 0.0;  // where its world stopped
    std::string name;
    std::shared_ptr<const Map> map;
    Pose start;
    std::vector<std::string> reachable;  // a row each, '1' where the inlet can reach
};

// The state shown at one instant.
struct ReplayFrame {
    double at_s = 0.0;  // on the run's clock; state.world.elapsed is on the room's
    LiveState state;
    std::vector<CellChange> cells;  // changed since the room's previous frame
};

struct ReplayLine {
    double at_s = 0.0;
    WireRecord record;  // t_ms on the room's clock, as the live wire log shows it
};

// A moment worth a marker on the timeline.
struct ReplayEvent {
    enum class Kind { Interrupt, Bump, Boost, SelfPowerOff, PowerOn, PowerOff, Room };
    double at_s = 0.0;
    Kind kind;
    std::string text;
};

struct ReplaySelfPowerOff {
    std::uint64_t epoch = 1;
    double at_s = 0.0;  // when it fell silent, which the live view learns a little later
    SelfPowerOffView view;
};

// A run rebuilt from its trace alone: the world stepped again from the same map, seed and start
// through the same changes at the same steps, beside what the trace recorded of the wire, the
// console and the controller's power.
struct Replay {
    TraceHeader header;
    std::vector<std::string> warnings;
    double end_s = 0.0;  // the trace's last instant
    std::vector<ReplayRoom> rooms;
    std::vector<ReplayFrame> frames;
    std::vector<ReplayLine> lines;
    std::vector<ReplayEvent> events;
    std::vector<ReplaySelfPowerOff> self_power_offs;
    Summary summary;  // as the run's own summary has it
    // How far the stepped robot ever stood from a pose the trace recorded.
    double largest_pose_gap_cm = 0.0;
};

std::string_view to_string(ReplayEvent::Kind kind);

// Runs longer than this are not replayed: their frames would not fit a browser.
inline constexpr double kMaxReplayHours = 4.0;

// Steps the trace's world again, keeping a frame every `frame_period` of each room's clock and
// one at its end. Throws TraceError when the trace's map or start cannot be used, or it runs
// longer than kMaxReplayHours.
Replay replay_trace(const Trace& trace,
                    std::chrono::milliseconds frame_period = std::chrono::milliseconds(100));

}  // namespace lumo_sim::replay
