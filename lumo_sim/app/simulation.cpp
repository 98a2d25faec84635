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

}  // namespace

Simulation::Simulation(Map map, SimulationConfig config, std::ostream* console, TraceWriter* trace)
    : config_(config),
      world_(std::move(map), config.world),
      server_(config.port),
      trace_(trace),
      recorder_(wire_log_, console, trace) {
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
        const lumo::Lock lock(requests_mutex_);
        requests_.emplace_back(ButtonPress{on});
    }
    server_.wake();
}

void Simulation::request_restart(std::optional<NamedMap> map) {
    {
        const lumo::Lock lock(requests_mutex_);
        requests_.emplace_back(Restart{std::move(map)});
    }
    server_.wake();
}

Summary Simulation::run() {
    start_ = Clock::now();
    recorder_.start(start_);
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
            if (power_on_) press(false, now);
            give_up_waiting = now + config_.final_answer_wait;
        }
        if (frozen_ &&
            (reactions_.pending() == 0 || !server_.connected() || now >= give_up_waiting)) {
            break;
        }

        const auto next_step = frozen_ ? never : world_start_ + world_.elapsed() + World::kStep;
        const auto wake_at = std::min({next_step, next_report_, frozen_ ? give_up_waiting : end});
        server_.wait(wake_at - now, *this);
        now = Clock::now();
        handle_requests(now);
        advance_to(now);
        if (now >= next_report_) {
            if (server_.connected()) send(sensors_line(world_.readings()), now);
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
            const std::string what = "interrupt: front " + std::to_string(r.front) + " cm" +
                                     (world_.blocked() ? ", bumped" : "");
            if (send(interrupt_line(), now)) {
                ++counts_.interrupts_sent;
                reactions_.interrupt_sent(now);
                recorder_.note(now, what);
            } else {
                recorder_.note(now, what + "; not delivered: no controller to take it");
            }
        }
        if (trace_ && world_.elapsed() >= next_pose_trace_) {
            trace_->pose(static_cast<double>(world_.elapsed().count()) / 1000.0, world_.pose());
            next_pose_trace_ += kPoseTracePeriod;
        }
    }
}

void Simulation::handle_requests(Clock::time_point now) {
    std::vector<Request> requests;
    {
        const lumo::Lock lock(requests_mutex_);
        requests.swap(requests_);
    }
    for (Request& request : requests) {
        if (const auto* button = std::get_if<ButtonPress>(&request)) {
            press(button->on, now);
        } else {
            restart(std::move(std::get<Restart>(request).map), now);
        }
    }
}

void Simulation::press(bool on, Clock::time_point now) {
    const std::string what = on ? "power ON" : "power OFF";
    if (send(button_line(on), now)) {
        power_on_ = on;
        recorder_.note(now, what);
    } else {
        recorder_.note(now, what + " not delivered: no controller to take it");
    }
}

void Simulation::restart(std::optional<NamedMap> map, Clock::time_point now) {
    if (frozen_) return;
    const std::string name = map ? map->name : config_.map_name;
    try {
        World next(map ? std::move(map->map) : world_.map(), config_.world);
        next.set_motion(world_.motion());
        next.set_suction(world_.suction());
        world_ = std::move(next);
    } catch (const MapError& e) {
        recorder_.note(now, "map " + name + " refused: " + e.what());
        return;
    }
    config_.map_name = name;
    ++epoch_;
    world_start_ = now;
    next_pose_trace_ = World::Duration{0};
    board_.publish_room(epoch_, name, std::make_shared<const Map>(world_.map()), world_.floor());
    next_floor_publish_ = now + kFloorPublishPeriod;
    recorder_.note(now, "room started again: " + name);
}

void Simulation::on_connected() {
    const auto now = Clock::now();
    ++counts_.connections;
    // A controller that reconnects often would flood the console; the trace keeps every one.
    if (std::exchange(replacing_, false)) {
        recorder_.detail(now, "controller connected");
    } else {
        recorder_.note(now, "controller connected");
    }
    if (config_.autostart && !autostarted_) {
        autostarted_ = true;
        press(true, now);
    }
}

void Simulation::on_disconnected(std::string_view why) {
    const auto now = Clock::now();
    replacing_ = why == WireServer::kReplaced;
    const std::string what = "controller disconnected: " + std::string(why);
    if (replacing_) {
        recorder_.detail(now, what);
    } else {
        recorder_.note(now, what);
    }
}

void Simulation::on_line(std::string_view line) {
    const auto now = Clock::now();
    advance_to(now);
    ++counts_.lines_in;

    const Incoming incoming = parse_incoming(line);
    if (const auto* bad = std::get_if<InvalidLine>(&incoming)) {
        ++counts_.invalid_lines;
        recorder_.ignored(now, line, bad->reason);
        return;
    }
    recorder_.wire(now, Direction::In, line);
    if (std::holds_alternative<SensorRequest>(incoming)) {
        ++counts_.sensor_requests;
        send(sensors_line(world_.readings()), now);
        return;
    }
    const auto& command = std::get<ControlCommand>(incoming);
    ++counts_.commands;
    if (command.motion) {
        if (*command.motion == Motion::Stop) reactions_.stop_received(now);
        if (*command.motion != world_.motion()) {
            world_.set_motion(*command.motion);
            recorder_.note(now, "motion " + std::string(to_string(*command.motion)));
        }
    }
    if (command.suction && *command.suction != world_.suction()) {
        world_.set_suction(*command.suction);
        recorder_.note(now, "suction " + std::string(to_string(*command.suction)));
    }
}

void Simulation::on_overlong_line() {
    ++counts_.invalid_lines;
    recorder_.ignored(
        Clock::now(), {},
        "line longer than " + std::to_string(WireServer::kMaxLineBytes / 1024) + " KiB");
}

bool Simulation::send(const std::string& line, Clock::time_point now) {
    if (!server_.send_line(line)) return false;
    ++counts_.lines_out;
    recorder_.wire(now, Direction::Out, line);
    return true;
}

void Simulation::publish(Clock::time_point now) {
    if (now >= next_floor_publish_) {
        board_.publish_floor(world_.floor(), world_.revision());
        next_floor_publish_ = now + kFloorPublishPeriod;
    }
    board_.publish({world_.snapshot(), server_.connected(), power_on_, counts_, reactions_.stats(),
                    epoch_, 0});
}

Summary Simulation::summary() const {
    return {static_cast<double>(world_.elapsed().count()) / 1e6, world_.figures(), counts_,
            reactions_.stats()};
}

}  // namespace lumo_sim
