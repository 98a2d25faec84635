#include "replay/replay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "app/coverage_timeline.h"
#include "app/reaction_times.h"
#include "server/protocol.h"
#include "world/world.h"

namespace lumo_sim::replay {

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kStepMs = std::chrono::duration<double, std::milli>(World::kStep).count();
// Recorded poses are rounded to a thousandth of a centimetre; anything more is another path.
constexpr double kPoseToleranceCm = 0.01;
constexpr std::size_t kMaxMapBytes = 64u * 1024u * 1024u;

Clock::time_point clock_at(double t_ms) {
    return Clock::time_point{} +
           std::chrono::round<Clock::duration>(std::chrono::duration<double, std::milli>(t_ms));
}

// What the trace says of one room before it is stepped.
struct RoomPlan {
    double t0_ms = 0.0;
    std::string name;
    std::string map_text;
    Pose start;
    std::int64_t ended_step = 0;
    bool ended_known = false;
};

// The step the world had reached at `t_ms` of a room that started at `t0_ms`: it steps whenever
// a whole step has passed. The small allowance covers the trace's rounding of times.
std::int64_t step_at(double t_ms, double t0_ms) {
    // Far past any run that can be replayed, and still a number a step count holds.
    constexpr double kFarSteps = 1e15;
    const double steps = std::floor((t_ms - t0_ms) / kStepMs + 1e-6);
    return static_cast<std::int64_t>(std::clamp(steps, 0.0, kFarSteps));
}

std::optional<std::int64_t> world_step_of(const TraceLine& line) {
    if (const auto* m = std::get_if<MotionChange>(&line)) return m->step;
    if (const auto* s = std::get_if<SuctionChange>(&line)) return s->step;
    return std::nullopt;
}

class Replayer {
  public:
    Replayer(const Trace& trace, std::chrono::milliseconds frame_period)
        : trace_(trace),
          frame_steps_(std::max<std::int64_t>(1, frame_period / World::kStep)),
          order_(trace.entries.size()) {
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        // Console lines are stamped when read and recorded a little later; the run's order is
        // that of their times.
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            return trace.entries[a].t_ms < trace.entries[b].t_ms;
        });
        plan_rooms();
        controller_.run_here = !trace.header.app.empty();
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
            out_.end_s = std::max(out_.end_s, entry.t_ms / 1000.0);
            if (std::holds_alternative<RoomStart>(entry.line)) {
                finish_room();
                start_room(room_ + 1);
                continue;
            }
            const RoomPlan& plan = plans_[room_];
            const std::optional<std::int64_t> step = world_step_of(entry.line);
            std::int64_t target = step ? *step : step_at(entry.t_ms, plan.t0_ms);
            if (step && *step < world_->elapsed() / World::kStep) {
                warn_once(diverged_, "a change of motion or suction at " + seconds(entry.t_ms) +
                                         " came after the step it was recorded at; the replay "
                                         "may leave the run's path from there");
            }
            advance_to(std::min(target, plan.ended_step));
            handle(entry);
        }
        finish_room();
        std::stable_sort(
            out_.events.begin(), out_.events.end(),
            [](const ReplayEvent& a, const ReplayEvent& b) { return a.at_s < b.at_s; });
        if (out_.largest_pose_gap_cm > kPoseToleranceCm) {
            out_.warnings.push_back("the replayed robot leaves the recorded path by up to " +
                                    centimetres(out_.largest_pose_gap_cm) +
                                    ": the run may not have been recorded whole");
        }
        out_.summary.run = {trace_.header.lumo_sim,
                            trace_.header.seed,
                            trace_.header.noise,
                            trace_.header.beam_deg,
                            trace_.header.sensor_noise_cm,
                            trace_.header.duration_s,
                            trace_.header.app};
        if (!controller_.ended.empty()) out_.summary.controller_exit = controller_.ended;
        out_.summary.controller_ended_s = controller_ended_s_;
        return std::move(out_);
    }

  private:
    void plan_rooms() {
        const TraceHeader& h = trace_.header;
        plans_.push_back({0.0, h.map_name, h.map_text, h.start, 0, false});
        for (const std::size_t index : order_) {
            const TraceEntry& entry = trace_.entries[index];
            RoomPlan& current = plans_.back();
            if (const auto* room = std::get_if<RoomStart>(&entry.line)) {
                current.ended_step = room->ended_step;
                current.ended_known = true;
                plans_.push_back(
                    {entry.t_ms, room->map_name, room->map_text, room->start, 0, false});
            } else if (const auto* end = std::get_if<TraceEnd>(&entry.line)) {
                current.ended_step = end->step;
                current.ended_known = true;
            } else if (!current.ended_known) {
                // A run that did not end cleanly stepped its world up to its last line.
                const std::int64_t reached =
                    world_step_of(entry.line).value_or(step_at(entry.t_ms, current.t0_ms));
                current.ended_step = std::max(current.ended_step, reached);
            }
        }
        constexpr double kMaxSteps = kMaxReplayHours * 3600.0 * 1000.0 / kStepMs;
        double total = 0.0;
        std::size_t map_bytes = 0;
        for (const RoomPlan& plan : plans_) {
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
        config.seed = trace_.header.seed;
        config.noise = trace_.header.noise;
        config.beam_deg = trace_.header.beam_deg;
        config.sensor_noise_cm = trace_.header.sensor_noise_cm;
        config.start = plan.start;
        const Motion motion = world_ ? world_->motion() : Motion::Stop;
        const Suction suction = world_ ? world_->suction() : Suction::Off;
        try {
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
        room.map = std::make_shared<const Map>(world_->map());
        room.start = world_->start();
        room.reachable = world_->floor().reachable_rows();
        out_.rooms.push_back(std::move(room));
        if (index > 0)
            event(plan.t0_ms, ReplayEvent::Kind::Room, "room started again: " + plan.name);

        counts_ = {};
        started_ = false;
        coverage_ = {};
        coverage_.observe(world_->elapsed(), world_->figures().reachable_coverage_percent());
        reactions_ = {};
        controller_.self_power_off.reset();
        last_revision_ = 0;
        frame();
    }

    void finish_room() {
        advance_to(plans_[room_].ended_step);
        if (world_->elapsed() / World::kStep % frame_steps_ != 0) frame();
        out_.rooms.back().end_s = (plans_[room_].t0_ms + elapsed_ms()) / 1000.0;

        RoomSummary room = summarise_room(plans_[room_].name, *world_, started_, coverage_,
                                          controller_.self_power_off.get(), counts_, reactions_);
        if (recorded_interrupts_ != room.figures.interrupts) {
            warn_once(diverged_, "the trace records " + std::to_string(recorded_interrupts_) +
                                     " interrupts in room " + std::to_string(room_ + 1) +
                                     ", its replay raises " +
                                     std::to_string(room.figures.interrupts));
        }
        recorded_interrupts_ = 0;
        if (room_ + 1 < plans_.size()) {
            out_.summary.earlier_rooms.push_back(std::move(room));
        } else {
            static_cast<RoomSummary&>(out_.summary) = std::move(room);
        }
    }

    double elapsed_ms() const {
        return std::chrono::duration<double, std::milli>(world_->elapsed()).count();
    }

    void advance_to(std::int64_t step) {
        const double t0_ms = plans_[room_].t0_ms;
        while (world_->elapsed() / World::kStep < step) {
            const StepEvents events = world_->step();
            coverage_.observe(world_->elapsed(), world_->figures().reachable_coverage_percent());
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
        f.state = {world_->snapshot(), connected_, power_on_, controller_, counts_,
                   reactions_.stats(), room_ + 1,  0};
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

    void take(double t_ms, const WireEntry& wire) {
        WireRecord record{++seq_, t_ms - plans_[room_].t0_ms, wire.direction, wire.text, {}};
        if (wire.direction == Direction::Out) {
            ++counts_.lines_out;
            if (wire.text == interrupt_line()) {
                ++counts_.interrupts_sent;
                reactions_.interrupt_sent(clock_at(t_ms));
            } else if (wire.text == button_line(true)) {
                ++counts_.power_on_presses;
            }
        } else if (wire.direction == Direction::In) {
            ++counts_.lines_in;
            const Incoming incoming = parse_incoming(wire.text);
            if (const auto* bad = std::get_if<InvalidLine>(&incoming)) {
                ++counts_.invalid_lines;
                record.note = bad->reason;
            } else if (std::holds_alternative<SensorRequest>(incoming)) {
                ++counts_.sensor_requests;
            } else {
                const auto& command = std::get<ControlCommand>(incoming);
                ++counts_.commands;
                if (power_on_ && ((command.motion && *command.motion != Motion::Stop) ||
                                  (command.suction && *command.suction != Suction::Off))) {
                    started_ = true;
                }
                if (command.motion == Motion::Stop) reactions_.stop_received(clock_at(t_ms));
            }
        }
        out_.lines.push_back({t_ms / 1000.0, std::move(record)});
    }

    void take(double t_ms, const PoseSample& sample) {
        // The pose was written as the world reached this very step.
        if (world_->elapsed() / World::kStep != step_at(t_ms, plans_[room_].t0_ms)) return;
        const Pose& p = world_->pose();
        out_.largest_pose_gap_cm =
            std::max(out_.largest_pose_gap_cm,
                     std::hypot(p.x_cm - sample.pose.x_cm, p.y_cm - sample.pose.y_cm));
    }

    void take(double t_ms, const Note& note) {
        static constexpr std::string_view kIgnored = "ignored line: ";
        static constexpr std::string_view kPressedAgain = "power ON again";
        if (note.text.starts_with(kPressedAgain)) ++counts_.power_on_repeats;
        if (!note.text.starts_with(kIgnored)) return;
        // A line too long to keep leaves only its note.
        const bool kept = !out_.lines.empty() && out_.lines.back().at_s == t_ms / 1000.0 &&
                          out_.lines.back().record.direction == Direction::In;
        if (!kept) {
            ++counts_.invalid_lines;
            out_.lines.push_back({t_ms / 1000.0,
                                  {++seq_,
                                   t_ms - plans_[room_].t0_ms,
                                   Direction::In,
                                   {},
                                   note.text.substr(kIgnored.size())}});
        }
    }

    void take(double, const MotionChange& change) { world_->set_motion(change.motion); }

    void take(double t_ms, const SuctionChange& change) {
        if (change.suction == Suction::Up && world_->suction() != Suction::Up) {
            event(t_ms, ReplayEvent::Kind::Boost, "boost");
        }
        world_->set_suction(change.suction);
    }

    void take(double t_ms, const PowerChange& change) {
        power_on_ = change.on;
        event(t_ms, change.on ? ReplayEvent::Kind::PowerOn : ReplayEvent::Kind::PowerOff,
              change.on ? "POWER ON" : "POWER OFF");
    }

    void take(double, const ConnectionChange& change) {
        connected_ = change.connected;
        if (change.connected) ++counts_.connections;
    }

    void take(double, const ControllerStateChange& change) { controller_.state = change.state; }

    void take(double t_ms, const ControllerEnded& ended) {
        controller_.ended = ended.how;
        if (!end_seen_) controller_ended_s_ = (t_ms - plans_[room_].t0_ms) / 1000.0;
    }

    void take(double, const InterruptRecord&) { ++recorded_interrupts_; }

    // Seen live only once the controller had stayed silent a while; the replay knows when it
    // fell silent, the moment the banner names.
    void take(double, const SelfPowerOffRecord& record) {
        controller_.self_power_off = std::make_shared<SelfPowerOffView>(record.view);
        const double at_ms = plans_[room_].t0_ms + record.view.t_s * 1000.0;
        out_.self_power_offs.push_back({room_ + 1, at_ms / 1000.0, record.view});
        event(at_ms, ReplayEvent::Kind::SelfPowerOff,
              "the controller switched the robot off, " + record.view.after);
    }

    void take(double, const RoomStart&) {}
    void take(double, const TraceEnd&) { end_seen_ = true; }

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

    const Trace& trace_;
    const std::int64_t frame_steps_;
    std::vector<std::size_t> order_;
    std::vector<RoomPlan> plans_;
    Replay out_;

    std::size_t room_ = 0;
    std::optional<World> world_;
    std::uint64_t last_revision_ = 0;
    std::uint64_t seq_ = 0;
    WireCounts counts_;
    bool started_ = false;
    CoverageTimeline coverage_;
    ReactionTimes reactions_;
    bool power_on_ = false;
    bool connected_ = false;
    ControllerView controller_;
    std::optional<double> controller_ended_s_;
    int recorded_interrupts_ = 0;
    bool end_seen_ = false;
    bool diverged_ = false;
};

}  // namespace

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
