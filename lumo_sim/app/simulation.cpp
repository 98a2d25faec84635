#include "app/simulation.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <variant>

#include "server/protocol.h"

namespace lumo_sim {

namespace {

constexpr std::chrono::milliseconds kPoseTracePeriod{100};
constexpr std::chrono::milliseconds kFloorPublishPeriod{100};
// After this many ignored lines the console only counts them.
constexpr std::size_t kIgnoredLinesShown = 20;

}  // namespace

Simulation::Simulation(Map map, SimulationConfig config, std::ostream* console, TraceWriter* trace)
    : config_(config),
      world_(std::move(map), config.world),
      server_(config.port),
      console_(console),
      trace_(trace) {
    board_.publish_room(epoch_, config_.map_name, std::make_shared<const Map>(world_.map()),
                        world_.floor());
    board_.publish({world_.snapshot(), false, false, counts_, reactions_.stats(), epoch_, 0});
}

void Simulation::request_stop() noexcept {
    stop_.store(true);
    server_.wake();
}

void Simulation::press_button(bool on) {
    {
        const std::lock_guard lock(requests_mutex_);
        requests_.emplace_back(ButtonPress{on});
    }
    server_.wake();
}

void Simulation::request_restart(std::optional<NamedMap> map) {
    {
        const std::lock_guard lock(requests_mutex_);
        requests_.emplace_back(Restart{std::move(map)});
    }
    server_.wake();
}

Summary Simulation::run() {
    start_ = Clock::now();
    world_start_ = start_;
    next_report_ = start_ + config_.report_period;
    next_floor_publish_ = start_;
    const auto never = Clock::time_point::max();
    const auto end = config_.duration ? start_ + *config_.duration : never;
    auto give_up_waiting = never;

    while (!stop_.load()) {
        auto now = Clock::now();
        if (!frozen_ && now >= end) {
            // The run is over: freeze the world, switch the robot off, and give the controller
            // a moment to answer an interrupt still pending.
            frozen_ = true;
            if (power_on_) press(false);
            give_up_waiting = now + config_.final_answer_wait;
        }
        if (frozen_ &&
            (reactions_.pending() == 0 || !server_.connected() || now >= give_up_waiting)) {
            break;
        }

        const auto next_step = frozen_ ? never : world_start_ + world_.elapsed() + World::kStep;
        const auto wake_at = std::min({next_step, next_report_, frozen_ ? give_up_waiting : end});
        server_.wait(wake_at - now, *this);
        handle_requests();

        now = Clock::now();
        advance_to(now);
        if (now >= next_report_) {
            if (server_.connected()) send(sensors_line(world_.readings()));
            next_report_ += config_.report_period;
            if (next_report_ <= now) next_report_ = now + config_.report_period;
        }
        publish(now);
    }
    server_.disconnect(*this, "the simulation has ended");
    if (trace_) trace_->flush();
    publish(Clock::now());
    return summary();
}

void Simulation::advance_to(Clock::time_point now) {
    if (frozen_) return;
    while (world_start_ + world_.elapsed() + World::kStep <= now) {
        const StepEvents events = world_.step();
        if (events.interrupt) {
            const Readings& r = world_.readings();
            if (send(interrupt_line())) {
                ++counts_.interrupts_sent;
                reactions_.interrupt_sent(Clock::now());
            }
            note("interrupt: front " + std::to_string(r.front) + " cm" +
                 (world_.blocked() ? ", bumped" : ""));
        }
        if (trace_ && world_.elapsed() >= next_pose_trace_) {
            trace_->pose(static_cast<double>(world_.elapsed().count()) / 1000.0, world_.pose());
            next_pose_trace_ += kPoseTracePeriod;
        }
    }
}

void Simulation::handle_requests() {
    std::vector<Request> requests;
    {
        const std::lock_guard lock(requests_mutex_);
        requests.swap(requests_);
    }
    for (Request& request : requests) {
        if (const auto* button = std::get_if<ButtonPress>(&request)) {
            press(button->on);
        } else {
            restart(std::move(std::get<Restart>(request).map));
        }
    }
}

void Simulation::press(bool on) {
    if (send(button_line(on))) {
        power_on_ = on;
        note(on ? "power ON" : "power OFF");
    } else {
        note(std::string(on ? "power ON" : "power OFF") +
             " not delivered: no controller connected");
    }
}

void Simulation::restart(std::optional<NamedMap> map) {
    if (frozen_) return;
    const std::string name = map ? map->name : config_.map_name;
    try {
        World next(map ? std::move(map->map) : world_.map(), config_.world);
        next.set_motion(world_.motion());
        next.set_suction(world_.suction());
        world_ = std::move(next);
    } catch (const MapError& e) {
        note("map " + name + " refused: " + e.what());
        return;
    }
    config_.map_name = name;
    ++epoch_;
    const auto now = Clock::now();
    world_start_ = now;
    next_pose_trace_ = World::Duration{0};
    board_.publish_room(epoch_, name, std::make_shared<const Map>(world_.map()), world_.floor());
    next_floor_publish_ = now + kFloorPublishPeriod;
    note("room started again: " + name);
}

void Simulation::on_connected() {
    ++counts_.connections;
    // A controller that reconnects often would flood the console; the trace keeps every one.
    note("controller connected", !std::exchange(replacing_, false));
    if (config_.autostart && !autostarted_) {
        autostarted_ = true;
        press(true);
    }
}

void Simulation::on_disconnected(std::string_view why) {
    replacing_ = why == WireServer::kReplaced;
    note("controller disconnected: " + std::string(why), !replacing_);
}

void Simulation::on_line(std::string_view line) {
    const auto now = Clock::now();
    advance_to(now);
    ++counts_.lines_in;
    if (trace_) trace_->wire(ms_since_start(now), Direction::In, line);

    const Incoming incoming = parse_incoming(line);
    if (const auto* bad = std::get_if<InvalidLine>(&incoming)) {
        note_ignored(line, bad->reason);
        return;
    }
    wire_log_.add(ms_since_start(now), Direction::In, line);
    if (std::holds_alternative<SensorRequest>(incoming)) {
        ++counts_.sensor_requests;
        send(sensors_line(world_.readings()));
        return;
    }
    const auto& command = std::get<ControlCommand>(incoming);
    ++counts_.commands;
    if (command.motion) {
        if (*command.motion == Motion::Stop) reactions_.stop_received(now);
        if (*command.motion != world_.motion()) {
            world_.set_motion(*command.motion);
            note("motion " + std::string(to_string(*command.motion)));
        }
    }
    if (command.suction && *command.suction != world_.suction()) {
        world_.set_suction(*command.suction);
        note("suction " + std::string(to_string(*command.suction)));
    }
}

void Simulation::on_overlong_line() {
    note_ignored("", "line longer than 64 KiB");
}

void Simulation::note_ignored(std::string_view line, std::string_view reason) {
    ++counts_.invalid_lines;
    const double t = ms_since_start(Clock::now());
    wire_log_.add(t, Direction::In, line, reason);
    if (trace_) trace_->note(t, "ignored line: " + std::string(reason));
    if (console_ && ignored_shown_ < kIgnoredLinesShown) {
        ++ignored_shown_;
        note("ignored line (" + std::string(reason) + ")" +
             (ignored_shown_ == kIgnoredLinesShown ? "; further ones are only counted" : ""));
    }
}

bool Simulation::send(const std::string& line) {
    if (!server_.connected()) return false;
    server_.send_line(line);
    ++counts_.lines_out;
    const double t = ms_since_start(Clock::now());
    if (trace_) trace_->wire(t, Direction::Out, line);
    wire_log_.add(t, Direction::Out, line);
    return true;
}

void Simulation::note(const std::string& text, bool console) {
    const double t = ms_since_start(Clock::now());
    if (trace_) trace_->note(t, text);
    if (!console_ || !console) return;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%9.3f] ", t / 1000.0);
    *console_ << stamp << text << std::endl;
}

void Simulation::publish(Clock::time_point now) {
    if (now >= next_floor_publish_) {
        board_.publish_floor(world_.floor(), world_.revision());
        next_floor_publish_ = now + kFloorPublishPeriod;
    }
    board_.publish({world_.snapshot(), server_.connected(), power_on_, counts_, reactions_.stats(),
                    epoch_, 0});
}

double Simulation::ms_since_start(Clock::time_point t) const {
    return std::chrono::duration<double, std::milli>(t - start_).count();
}

Summary Simulation::summary() const {
    return {static_cast<double>(world_.elapsed().count()) / 1e6, world_.figures(), counts_,
            reactions_.stats()};
}

}  // namespace lumo_sim
