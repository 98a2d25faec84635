/*
 * Turns the run's events and observations of the world into counters, curves and a summary.
 * apply() hands an event to the take() for its type, which updates the members of the run or of
 * the current room; observe() feeds the coverage, progress and dust series. A RoomStart files the
 * current room in earlier_rooms_ and clears the room's members, so the old world must be passed
 * with it. state() and summary() only read, and can be asked for while the run goes on.
 */
#include "live/run_ledger.h"

#include <memory>
#include <utility>

#include "world/world.h"

namespace lumo_sim {

namespace {

// ReactionTimes only compares and subtracts its time points, so the run's clock can be laid on the
// steady clock's epoch.
ReactionTimes::Clock::time_point clock_at(RunLedger::Time at) {
    return ReactionTimes::Clock::time_point{} + at;
}

double seconds(RunLedger::Time t) {
    return std::chrono::duration<double>(t).count();
}

}  // namespace

RunLedger::RunLedger(std::string map_name, bool run_here) : map_name_(std::move(map_name)) {
    controller_.run_here = run_here;
}

void RunLedger::observe(const World& world) {
    const Figures figures = world.figures();
    coverage_.observe(world.elapsed(), figures.reachable_coverage_percent());
    progress_.observe(world.elapsed(), figures.swept_cells,
                      controller_.state == PowerWatch::State::On);
    dust_.observe(world.elapsed(), figures.dust_percent());
}

void RunLedger::apply(Time at, const RunEvent& event, const World& world) {
    // Overload resolution picks the take() for the event held; a kind added to RunEvent without
    // one does not compile.
    std::visit([&](const auto& e) { take(at, e, world); }, event);
}

void RunLedger::take(Time, const LineSent&, const World&) {
    ++counts_.lines_out;
}

void RunLedger::take(Time at, const LineReceived& received, const World&) {
    ++counts_.lines_in;
    if (std::holds_alternative<InvalidLine>(received.what)) {
        ++counts_.invalid_lines;
        return;
    }
    if (std::holds_alternative<SensorRequest>(received.what)) {
        ++counts_.sensor_requests;
        return;
    }
    const auto& command = std::get<ControlCommand>(received.what);
    ++counts_.commands;
    // Commands that come before the POWER ON, and those that only stop or switch the suction off,
    // do not count as a start.
    if (power_on_ && ((command.motion && *command.motion != Motion::Stop) ||
                      (command.suction && *command.suction != Suction::Off))) {
        started_ = true;
    }
    // An empty optional never equals Stop, so a command for the suction alone answers no
    // interrupt.
    if (command.motion == Motion::Stop) reactions_.stop_received(clock_at(at));
}

void RunLedger::take(Time, const ConnectionChange& change, const World&) {
    connected_ = change.connected;
    if (change.connected) {
        count_dropped_connection();
        ++counts_.connections;
    } else {
        ended_connection_ = !over_ && controller_.ended.empty();
        reactions_.connection_lost();
    }
}

// A new connection, or the run's time running out while none is open, shows that the one that
// ended before was dropped.
void RunLedger::count_dropped_connection() {
    // The exchange clears the mark, so one ended connection is counted once at most.
    if (std::exchange(ended_connection_, false)) ++counts_.dropped_connections;
}

void RunLedger::take(Time, const PowerPress& press, const World&) {
    power_on_ = press.on;
    if (!press.on) return;
    ++counts_.power_on_presses;
    if (press.again) ++counts_.power_on_repeats;
}

void RunLedger::take(Time, const ControllerPowerChange& change, const World&) {
    controller_.state = change.state;
}

void RunLedger::take(Time at, const InterruptRaised& interrupt, const World&) {
    if (!interrupt.delivered) return;
    ++counts_.interrupts_sent;
    reactions_.interrupt_sent(clock_at(at));
}

void RunLedger::take(Time, const SelfPowerOff& off, const World&) {
    controller_.self_power_off = std::make_shared<const SelfPowerOffView>(off.view);
}

void RunLedger::take(Time, const ControllerExit& exit, const World&) {
    ended_connection_ = false;
    controller_.ended = exit.how;
    // Counted from the room's start: an exit at 30 s of the run, in a room begun at 18 s, gives 12
    // s. Once the run is over the value stays as it was, so a late exit does not become the run's
    // ending.
    if (!over_) controller_ended_s_ = seconds(exit.at - room_start_);
}

void RunLedger::take(Time, const TimeUp&, const World&) {
    count_dropped_connection();
    over_ = true;
}

// The motion and suction carry over to the new room; its figures start at zero.
void RunLedger::take(Time at, const RoomStart& next, const World& ended) {
    // Must come before the resets below, which wipe what room() reads. Interrupts still waiting
    // are filed as unanswered in the room that ends.
    earlier_rooms_.push_back(room(ended));
    ++epoch_;
    map_name_ = next.map_name;
    room_start_ = at;
    counts_ = {};
    started_ = false;
    coverage_ = {};
    progress_ = {};
    dust_ = {};
    reactions_ = {};
    controller_.self_power_off.reset();
}

void RunLedger::take(Time, const RunEnd&, const World&) {
    ended_connection_ = false;
    over_ = true;
}

LiveState RunLedger::state(const World& world) const {
    return {world.snapshot(), connected_,         power_on_, controller_,
            counts_,          reactions_.stats(), epoch_,    0};
}

RunEnding RunLedger::ending(const Summary& run) const {
    // The first match wins: a run whose controller exited after two connections is
    // ControllerExited, not LostConnections.
    if (!run.started) return RunEnding::NeverStarted;
    if (run.controller_ended_s) return RunEnding::ControllerExited;
    if (run.self_power_off_s) return RunEnding::SelfPowerOff;
    if (progress_.stuck()) return RunEnding::Stuck;
    if (run.wire.connections > 1) return RunEnding::LostConnections;
    return RunEnding::RanFullTime;
}

RoomSummary RunLedger::room(const World& world) const {
    RoomSummary room;
    room.map = map_name_;
    room.start = world.start();
    room.seconds = std::chrono::duration<double>(world.elapsed()).count();
    room.figures = world.figures();
    room.started = started_;
    room.coverage_curve = coverage_.curve();
    room.time_to_coverage_s = coverage_.time_to();
    room.dust_curve = dust_.values();
    room.cleaned_cells = CleanedCells::of(world.floor());
    if (controller_.self_power_off) {
        room.self_power_off_s = controller_.self_power_off->t_s;
        room.self_power_off_at = controller_.self_power_off->pose;
        if (!controller_.self_power_off->why.empty()) {
            room.self_power_off_why = controller_.self_power_off->why;
        }
    }
    room.wire = counts_;
    room.reactions = reactions_.stats();
    room.reaction_samples_ms = reactions_.samples_ms();
    return room;
}

Summary RunLedger::summary(const World& world, const RunInfo& run) const {
    Summary summary;
    static_cast<RoomSummary&>(summary) = room(world);
    summary.run = run;
    if (!controller_.ended.empty()) summary.controller_exit = controller_.ended;
    summary.controller_ended_s = controller_ended_s_;
    summary.no_progress_s = seconds(progress_.without_progress());
    // Reads the start flag, the two end times and the connection count from `summary`, so these
    // must be filled in first.
    summary.end = ending(summary);
    summary.end_at = world.pose();
    summary.end_motion = std::string(to_string(world.motion()));
    summary.earlier_rooms = earlier_rooms_;
    if (run.virtual_clock) {
        // Only the summary's copies are changed; the ledger keeps its own samples.
        const auto unmeasured = [](RoomSummary& r) {
            r.reactions.measured = false;
            r.reaction_samples_ms.clear();
        };
        unmeasured(summary);
        for (RoomSummary& r : summary.earlier_rooms) unmeasured(r);
    }
    return summary;
}

}  // namespace lumo_sim
