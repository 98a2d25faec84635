/*
 * Rebuilds a run by stepping a fresh world through the changes its trace recorded, gathering
 * frames, wire lines, events and figures on the way. The Replayer first sorts the entries by time
 * and plans the rooms, then goes through the entries once: it steps the world to an entry's
 * instant and hands the entry to take and show. A new room replaces the world but keeps the motion
 * and suction. The plan has to be complete before the first room starts, because it holds the step
 * at which each room's world stops.
 */
#include "replay/replay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "live/run_ledger.h"
#include "world/world.h"

namespace lumo_sim::replay {

namespace {

constexpr double kStepMs = std::chrono::duration<double, std::milli>(World::kStep).count();
// Recorded poses are rounded to a thousandth of a centimetre; anything more is another path.
constexpr double kPoseToleranceCm = 0.01;
// Counted over all rooms together, so a map that comes back in ten rooms counts ten times.
constexpr std::size_t kMaxMapBytes = 64u * 1024u * 1024u;

// What the trace says of one room before it is stepped.
struct RoomPlan {
    // The room's start on the run's clock; the room's steps are counted from here.
    double t0_ms = 0.0;
    std::string name;
    std::string map_text;
    Pose start;
    // The last step the room's world takes, counted from the room's start.
    std::int64_t ended_step = 0;
    // Set once a RoomStart or RunEnd line has given ended_step. Until then ended_step is the
    // furthest step seen so far.
    bool ended_known = false;
};

// The step the world had reached at `t_ms` of a room that started at `t0_ms`: it steps whenever
// a whole step has passed. The small allowance covers the trace's rounding of times.
std::int64_t step_at(double t_ms, double t0_ms) {
    // Far past any run that can be replayed, and still a number a step count holds.
    constexpr double kFarSteps = 1e15;
    // If a step were 10 ms, 29.999995 ms after the start would come to 2.9999995 steps, which the
    // allowance lifts to 3, while 29.9 ms stays at 2. A time before the room's start is clamped to
    // step 0.
    const double steps = std::floor((t_ms - t0_ms) / kStepMs + 1e-6);
    return static_cast<std::int64_t>(std::clamp(steps, 0.0, kFarSteps));
}

const RunEvent* event_of(const TraceLine& line) {
    return std::get_if<RunEvent>(&line);
}

// A RunEvent is itself a variant inside the line's variant, so two lookups are needed; null if
// either misses. The pointer leads into the line and is valid only as long as the line is.
template <typename Event>
const Event* event_of(const TraceLine& line) {
    const RunEvent* event = event_of(line);
    return event ? std::get_if<Event>(event) : nullptr;
}

// Changes of motion and suction steer the world, so they go by their recorded step: applied a step
// early or late, they would lead to another path. For other lines the callers fall back on
// step_at.
std::optional<std::int64_t> world_step_of(const TraceLine& line) {
    if (const auto* m = event_of<MotionChange>(line)) return m->step;
    if (const auto* s = event_of<SuctionChange>(line)) return s->step;
    return std::nullopt;
}

// Serves one replay: run moves the result out at its end. Once start_room has returned, world_ is
// the world of plans_[room_], and the other methods rely on that pairing.
class Replayer {
  public:
    // frame_steps_ is the frame period in whole steps, rounded down: 100 ms over a 30 ms step
    // would give 3. It is at least 1, since a period shorter than a step would give 0 and the
    // remainders taken with it would divide by zero.
    Replayer(const Trace& trace, std::chrono::milliseconds frame_period)
        : trace_(trace),
          frame_steps_(std::max<std::int64_t>(1, frame_period / World::kStep)),
          order_(trace.entries.size()),
          ledger_(trace.header.map_name, !trace.header.run.app.empty()) {
        // Indices are sorted in place of the entries, which belong to the caller and are const.
        // The sort is stable, so lines of the same time keep the order of the file.
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        // Console lines are stamped when read and recorded a little later; the run's order is
        // that of their times.
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            return trace.entries[a].t_ms < trace.entries[b].t_ms;
        });
        plan_rooms();
    }

    Replay run() {
        out_.header = trace_.header;
        if (trace_.truncated) {
            out_.warnings.push_back(
                "the trace ends in the middle of a line, as when lumo_sim did not end cleanly; "
                "it is replayed up to its last whole line");
        }
        if (trace_.unknown_lines > 0) {
            out_.warnings.push_back(std::to_string(trace_.unknown_lines) +
                                    " lines of a kind this lumo_sim does not know were left out");
        }
        start_room(0);
        for (const std::size_t index : order_) {
            const TraceEntry& entry = trace_.entries[index];
            // Covers lines stamped after the world stopped too, so it can lie past the last room's
            // end.
            out_.end_s = std::max(out_.end_s, entry.t_ms / 1000.0);
            if (const RunEvent* room = event_of(entry.line);
                room && std::holds_alternative<RoomStart>(*room)) {
                // The order matters: the old room is stepped to its end, the ledger takes the
                // event while world_ is still the old one, and only then does start_room replace
                // that world.
                finish_room();
                ledger_.apply(run_time(entry.t_ms), *room, *world_);
                start_room(room_ + 1);
                continue;
            }
            const RoomPlan& plan = plans_[room_];
            const std::optional<std::int64_t> step = world_step_of(entry.line);
            // A recorded step is exact; one worked out from the time is only as good as the time's
            // rounding.
            std::int64_t target = step ? *step : step_at(entry.t_ms, plan.t0_ms);
            if (step && *step < world_->elapsed() / World::kStep) {
                warn_once(diverged_, "a change of motion or suction at " + seconds(entry.t_ms) +
                                         " came after the step it was recorded at; the replay "
                                         "may leave the run's path from there");
            }
            // A line stamped after the room's last step is still handled, but does not step the
            // world any further.
            advance_to(std::min(target, plan.ended_step));
            handle(entry);
        }
        // No RoomStart follows the last room, so it is finished here.
        finish_room();
        // A self power-off is dated back to the moment of silence, earlier than the line that
        // reports it, so events are not gathered in order of time.
        std::stable_sort(
            out_.events.begin(), out_.events.end(),
            [](const ReplayEvent& a, const ReplayEvent& b) { return a.at_s < b.at_s; });
        if (out_.largest_pose_gap_cm > kPoseToleranceCm) {
            out_.warnings.push_back("the replayed robot leaves the recorded path by up to " +
                                    centimetres(out_.largest_pose_gap_cm) +
                                    ": the run may not have been recorded whole");
        }
        out_.summary = ledger_.summary(*world_, trace_.header.run);
        return std::move(out_);
    }

  private:
    // Works out each room's start and last step before anything is stepped, so a trace too large
    // or too long is refused at once.
    void plan_rooms() {
        const TraceHeader& h = trace_.header;
        plans_.push_back({0.0, h.map_name, h.map_text, h.start, 0, false});
        for (const std::size_t index : order_) {
            const TraceEntry& entry = trace_.entries[index];
            RoomPlan& current = plans_.back();
            if (const auto* room = event_of<RoomStart>(entry.line)) {
                // A RoomStart carries the step at which the room before it ended, so it completes
                // the current plan and then opens the next. current must not be used after the
                // push_back, which may move the plans elsewhere.
                current.ended_step = room->ended_step;
                current.ended_known = true;
                plans_.push_back(
                    {entry.t_ms, room->map_name, room->map_text, room->start, 0, false});
            } else if (const auto* end = event_of<RunEnd>(entry.line)) {
                current.ended_step = end->step;
                current.ended_known = true;
            } else if (!current.ended_known) {
                // A run that did not end cleanly stepped its world up to its last line.
                const std::int64_t reached =
                    world_step_of(entry.line).value_or(step_at(entry.t_ms, current.t0_ms));
                // Steps taken from lines need not rise evenly, so the largest is kept: 120
                // followed by 118 stays 120.
                current.ended_step = std::max(current.ended_step, reached);
            }
        }
        // 4 hours are 14,400,000 ms, divided by the length of a step. The limit holds for the
        // rooms together, not for each.
        constexpr double kMaxSteps = kMaxReplayHours * 3600.0 * 1000.0 / kStepMs;
        double total = 0.0;
        std::size_t map_bytes = 0;
        for (const RoomPlan& plan : plans_) {
            // Added up as doubles, because step counts read from a damaged trace could overflow an
            // integer sum.
            total += static_cast<double>(plan.ended_step);
            map_bytes += plan.map_text.size();
        }
        // Each room keeps its map and floor; a run reset a thousand times in a large house
        // still fits.
        if (map_bytes > kMaxMapBytes) {
            throw TraceError("the trace's rooms hold more than " +
                             std::to_string(kMaxMapBytes >> 20) +
                             " MiB of maps, too many to replay");
        }
        if (total > kMaxSteps) {
            char hours[16];
            std::snprintf(hours, sizeof hours, "%g", kMaxReplayHours);
            throw TraceError("the run lasts longer than " + std::string(hours) +
                             " hours, too long to replay");
        }
    }

    void start_room(std::size_t index) {
        room_ = index;
        const RoomPlan& plan = plans_[index];
        WorldConfig config;
        config.seed = trace_.header.run.seed;
        config.noise = trace_.header.run.noise;
        config.beam_deg = trace_.header.run.beam_deg;
        config.sensor_noise_cm = trace_.header.run.sensor_noise_cm;
        config.start = plan.start;
        // Read before emplace, which destroys the old world. The first room has none before it and
        // starts stopped with the suction off.
        const Motion motion = world_ ? world_->motion() : Motion::Stop;
        const Suction suction = world_ ? world_->suction() : Suction::Off;
        try {
            // Parsing the map and building the world from its start may both throw; either way the
            // caller gets a TraceError that names the map.
            world_.emplace(Map::parse(plan.map_text), config);
        } catch (const std::exception& e) {
            throw TraceError("the trace's map " + plan.name + " cannot be used: " + e.what());
        }
        // A new room keeps the motion and suction the controller had set.
        world_->set_motion(motion);
        world_->set_suction(suction);

        ReplayRoom room;
        room.epoch = index + 1;
        room.t0_s = plan.t0_ms / 1000.0;
        room.name = plan.name;
        // The result needs a map of its own, since world_ is replaced at the next room and gone
        // after the replay.
        room.map = std::make_shared<const Map>(world_->map());
        room.start = world_->start();
        room.reachable = world_->floor().reachable_rows();
        out_.rooms.push_back(std::move(room));
        // The first room is the run's own start and gets no marker.
        if (index > 0)
            event(plan.t0_ms, ReplayEvent::Kind::Room, "room started again: " + plan.name);

        // The ledger has to see the new world before frame asks it for the state. Revisions belong
        // to one world, so the count from the old room is dropped as well.
        ledger_.observe(*world_);
        last_revision_ = 0;
        frame();
    }

    void finish_room() {
        advance_to(plans_[room_].ended_step);
        // Adds a closing frame only if the last step did not already make one. With 10 steps to a
        // frame, a room ending at step 25 has frames at 0, 10, 20 and 25; one ending at step 20
        // gets no second frame there.
        if (world_->elapsed() / World::kStep % frame_steps_ != 0) frame();
        out_.rooms.back().end_s = (plans_[room_].t0_ms + elapsed_ms()) / 1000.0;

        const int raised = world_->figures().interrupts;
        // Both counts are for this room alone. If they differ, the stepped world did not meet what
        // the recorded one met.
        if (recorded_interrupts_ != raised) {
            warn_once(diverged_, "the trace records " + std::to_string(recorded_interrupts_) +
                                     " interrupts in room " + std::to_string(room_ + 1) +
                                     ", its replay raises " + std::to_string(raised));
        }
        recorded_interrupts_ = 0;
    }

    double elapsed_ms() const {
        return std::chrono::duration<double, std::milli>(world_->elapsed()).count();
    }

    // Steps one at a time so that the ledger sees each step and no bump or interrupt is passed
    // over. It does nothing if the world is already at the step or past it; the world cannot go
    // back.
    void advance_to(std::int64_t step) {
        const double t0_ms = plans_[room_].t0_ms;
        while (world_->elapsed() / World::kStep < step) {
            const StepEvents events = world_->step();
            ledger_.observe(*world_);
            const double t_ms = t0_ms + elapsed_ms();
            if (events.bumped) event(t_ms, ReplayEvent::Kind::Bump, "bump");
            if (events.interrupt) {
                event(t_ms, ReplayEvent::Kind::Interrupt,
                      "interrupt: front " + std::to_string(world_->readings().front) + " cm" +
                          (world_->blocked() ? ", bumped" : ""));
            }
            if (world_->elapsed() / World::kStep % frame_steps_ == 0) frame();
        }
    }

    void frame() {
        ReplayFrame f;
        f.at_s = (plans_[room_].t0_ms + elapsed_ms()) / 1000.0;
        f.state = ledger_.state(*world_);
        // Holds only the cells changed since the previous frame, so a floor is rebuilt by applying
        // a room's frames in order. The revision is stored right after, or the next frame would
        // repeat changes.
        f.cells = world_->floor().changes_since(last_revision_);
        last_revision_ = world_->revision();
        out_.frames.push_back(std::move(f));
    }

    void event(double t_ms, ReplayEvent::Kind kind, std::string text) {
        out_.events.push_back({t_ms / 1000.0, kind, std::move(text)});
    }

    void handle(const TraceEntry& entry) {
        const double t_ms = entry.t_ms;
        std::visit([&](const auto& line) { take(t_ms, line); }, entry.line);
    }

    // Each event changes the figures as it did in the run; some also the world or what is shown.
    void take(double t_ms, const RunEvent& event) {
        ledger_.apply(run_time(t_ms), event, *world_);
        std::visit([&](const auto& e) { show(t_ms, e); }, event);
    }

    void take(double t_ms, const ConsoleEntry& console) {
        line(t_ms, console.stream, console.text);
    }

    // Compares positions, not headings. A gap of 0.03 cm in x and 0.04 cm in y makes 0.05 cm, over
    // the tolerance, and leads to the warning in run.
    void take(double t_ms, const PoseSample& sample) {
        // The pose was written as the world reached this very step.
        if (world_->elapsed() / World::kStep != step_at(t_ms, plans_[room_].t0_ms)) return;
        const Pose& p = world_->pose();
        out_.largest_pose_gap_cm =
            std::max(out_.largest_pose_gap_cm,
                     std::hypot(p.x_cm - sample.pose.x_cm, p.y_cm - sample.pose.y_cm));
    }

    void take(double, const Note&) {}

    // Keeps two clocks: a line at 65,000 ms in a room begun at 60,000 ms gets 65 s on the run's
    // clock and 5,000 ms on the room's. seq_ starts at 1 and runs on through the rooms.
    void line(double t_ms, Direction direction, std::string text, std::string note = {}) {
        out_.lines.push_back(
            {t_ms / 1000.0,
             {++seq_, t_ms - plans_[room_].t0_ms, direction, std::move(text), std::move(note)}});
    }

    void show(double t_ms, const LineSent& sent) { line(t_ms, Direction::Out, sent.line); }

    void show(double t_ms, const LineReceived& received) {
        const auto* bad = std::get_if<InvalidLine>(&received.what);
        line(t_ms, Direction::In, received.line, bad ? bad->reason : std::string());
    }

    void show(double, const MotionChange& change) { world_->set_motion(change.motion); }

    void show(double t_ms, const SuctionChange& change) {
        // Marks only the change into Up, so the old suction has to be looked at before it is
        // overwritten below.
        if (change.suction == Suction::Up && world_->suction() != Suction::Up) {
            event(t_ms, ReplayEvent::Kind::Boost, "boost");
        }
        world_->set_suction(change.suction);
    }

    void show(double t_ms, const PowerPress& press) {
        // A repeated press gets no marker, though the ledger has already taken it.
        if (press.again) return;
        event(t_ms, press.on ? ReplayEvent::Kind::PowerOn : ReplayEvent::Kind::PowerOff,
              press.on ? "POWER ON" : "POWER OFF");
    }

    // Counted for finish_room, which holds it against the interrupts the replayed world raised.
    void show(double, const InterruptRaised&) { ++recorded_interrupts_; }

    // Seen live only once the controller had stayed silent a while; the replay knows when it
    // fell silent, the moment the banner names.
    void show(double, const SelfPowerOff& off) {
        // t_s counts seconds on the room's clock: 12.5 s in a room begun at 60,000 ms is 72,500 ms
        // of the run.
        const double at_ms = plans_[room_].t0_ms + off.view.t_s * 1000.0;
        out_.self_power_offs.push_back({room_ + 1, at_ms / 1000.0, off.view});
        event(at_ms, ReplayEvent::Kind::SelfPowerOff,
              off.view.why.empty() ? "the controller switched the robot off, " + off.view.after
                                   : off.view.why);
    }

    // Takes the events that have no overload of their own; they reach the ledger but show nothing.
    // A new kind of event lands here without a compile error.
    template <typename Event>
    void show(double, const Event&) {}

    // The exchange sets the flag and gives its old value, so only the first text is kept. Late
    // changes and differing interrupt counts share one flag and so give one warning between them.
    void warn_once(bool& warned, std::string text) {
        if (std::exchange(warned, true)) return;
        out_.warnings.push_back(std::move(text));
    }

    static std::string seconds(double t_ms) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f s", t_ms / 1000.0);
        return text;
    }
    static std::string centimetres(double cm) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f cm", cm);
        return text;
    }

    // Refers to the caller's trace, which has to outlive the Replayer.
    const Trace& trace_;
    const std::int64_t frame_steps_;
    std::vector<std::size_t> order_;
    std::vector<RoomPlan> plans_;
    Replay out_;

    std::size_t room_ = 0;
    // Empty until the first start_room.
    std::optional<World> world_;
    std::uint64_t last_revision_ = 0;
    std::uint64_t seq_ = 0;
    RunLedger ledger_;
    int recorded_interrupts_ = 0;
    bool diverged_ = false;
};

}  // namespace

// Without a default label, compilers that warn about unhandled values can point out a kind added
// to the enum but not here.
std::string_view to_string(ReplayEvent::Kind kind) {
    switch (kind) {
        case ReplayEvent::Kind::Interrupt:
            return "interrupt";
        case ReplayEvent::Kind::Bump:
            return "bump";
        case ReplayEvent::Kind::Boost:
            return "boost";
        case ReplayEvent::Kind::SelfPowerOff:
            return "self_power_off";
        case ReplayEvent::Kind::PowerOn:
            return "power_on";
        case ReplayEvent::Kind::PowerOff:
            return "power_off";
        case ReplayEvent::Kind::Room:
            return "room";
    }
    return "?";
}

Replay replay_trace(const Trace& trace, std::chrono::milliseconds frame_period) {
    return Replayer(trace, frame_period).run();
}

}  // namespace lumo_sim::replay
