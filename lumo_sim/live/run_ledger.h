#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "live/progress_watch.h"
#include "live/reaction_times.h"
#include "live/run_events.h"
#include "live/state_board.h"
#include "results/coverage_timeline.h"
#include "results/run_ending.h"
#include "results/summary.h"

namespace lumo_sim {

class World;

// The run's figures, kept from the events that change them and from the world they happen in.
// The live simulation and the replay of its trace feed it the same events, so that both come to
// the same summary.
class RunLedger {
  public:
    // On the run's clock: since the simulation started, as the trace counts.
    using Time = std::chrono::nanoseconds;

    // The first room is `map_name`; `run_here`: lumo_sim runs the controller program.
    RunLedger(std::string map_name, bool run_here);

    // The room's world at its start and after every step.
    void observe(const World& world);
    // `event` at `at`, in the room whose world is `world`. A RoomStart closes that room; observe()
    // the new room's world next.
    void apply(Time at, const RunEvent& event, const World& world);

    bool connected() const { return connected_; }
    bool power_on() const { return power_on_; }
    const ControllerView& controller() const { return controller_; }
    std::size_t reactions_pending() const { return reactions_.pending(); }
    std::uint64_t epoch() const { return epoch_; }

    // The state a viewer shows, with the world as `world` has it.
    LiveState state(const World& world) const;
    // The run so far, its room at the end being `world`'s.
    Summary summary(const World& world, const RunInfo& run) const;

  private:
    void take(Time at, const LineSent&, const World&);
    void take(Time at, const LineReceived& received, const World&);
    void take(Time at, const ConnectionChange& change, const World&);
    void take(Time at, const PowerPress& press, const World&);
    void take(Time at, const ControllerPowerChange& change, const World&);
    void take(Time at, const InterruptRaised& interrupt, const World&);
    void take(Time at, const SelfPowerOff& off, const World&);
    void take(Time, const MotionChange&, const World&) {}  // the world's alone
    void take(Time, const SuctionChange&, const World&) {}
    void take(Time at, const ControllerExit& exit, const World&);
    void take(Time at, const TimeUp&, const World&);
    void take(Time at, const RoomStart& room, const World& ended);
    void take(Time at, const RunEnd&, const World&);
    RoomSummary room(const World& world) const;
    RunEnding ending(const Summary& run) const;
    void count_dropped_connection();

    // The run's.
    bool connected_ = false;
    bool power_on_ = false;
    bool over_ = false;  // the run's time is up, or it has ended
    // A connection ended while the run and the controller program went on, not yet known to be
    // dropped: it was unless the run's end (lumo_sim ended it) or the program's end (which closed
    // it) comes next.
    bool ended_connection_ = false;
    std::optional<double> controller_ended_s_;
    std::vector<RoomSummary> earlier_rooms_;
    ControllerView controller_;  // its self power-off this room's

    // This room's.
    std::uint64_t epoch_ = 1;
    std::string map_name_;
    Time room_start_{0};
    WireCounts counts_;
    bool started_ = false;  // the controller has cleaned or driven after a POWER ON
    CoverageTimeline coverage_;
    ProgressWatch progress_;
    PerSecond dust_;
    ReactionTimes reactions_;
};

}  // namespace lumo_sim
