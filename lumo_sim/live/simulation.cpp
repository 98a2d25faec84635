/*
 * Runs a controller against a simulated world in one loop: run() works out the next moment that
 * matters, waits for it or for bytes on the wire, steps the world up to the present, then handles
 * requests, power changes, repeated presses and reports. Calls from outside queue a request under
 * requests_mutex_ and wake the server; the loop applies it. The server is handed this object in
 * its waits and reports connections and lines through the on_ methods. Events go through record()
 * to both the recorder and the ledger. On a virtual clock, time moves only once the controller
 * waits and its output has been taken.
 */
#include "live/simulation.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>
#include <variant>

#include "server/protocol.h"
#include "vclock/shared_clock.h"

namespace lumo_sim {

namespace {

constexpr std::chrono::milliseconds kPoseTracePeriod{100};
constexpr std::chrono::milliseconds kFloorPublishPeriod{100};
// The controller's console lines kept to show with a self power-off, its likely reason.
constexpr std::size_t kConsoleTail = 6;

// When the run starts, as the calendar says: on the virtual clock, the one its controller reads.
std::string utc_start(bool virtual_clock) {
    const std::time_t now = virtual_clock
                                ? static_cast<std::time_t>(vclock::kCalendarStartNs / 1'000'000'000)
                                : std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Where the virtual clock's start stands on the steady clock's scale; only differences are used.
constexpr std::chrono::seconds kVirtualOrigin{100};
// Rounds of looking for bytes the controller wrote that are still in the loopback.
constexpr int kMostRoundsInFlight = 5000;

double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

Simulation::Simulation(Map map, SimulationConfig config, std::ostream* console, TraceWriter* trace)
    : config_(config),
      world_(std::move(map), config.world),
      server_(config.port),
      trace_(trace),
      recorder_(wire_log_, console, trace),
      ledger_(config_.map_name, !config_.run.app.empty()),
      clock_(config_.virtual_clock) {
    // The run's description takes over the world's settings, so that the trace header and the
    // summary name the values the world was built with.
    config_.run.seed = config_.world.seed;
    config_.run.noise = config_.world.noise;
    config_.run.beam_deg = config_.world.beam_deg;
    config_.run.sensor_noise_cm = config_.world.sensor_noise_cm;
    board_.publish_run(config_.run);
    board_.publish_room(ledger_.epoch(), config_.map_name,
                        std::make_shared<const Map>(world_.map()), world_.start(), world_.floor());
    board_.publish(ledger_.state(world_));
}

void Simulation::request_stop() noexcept {
    // Set before the wake, so that the loop finds it when its wait returns.
    stop_.store(true);
    server_.wake();
}

void Simulation::press_button(bool on) {
    {
        // The lock ends before the wake, because the loop takes the same mutex soon after it gets
        // up.
        const lumo::Lock lock(requests_mutex_);
        requests_.emplace_back(ButtonPress{on});
    }
    server_.wake();
}

void Simulation::controller_console(Clock::time_point at, ConsoleStream stream, std::string text) {
    {
        const lumo::Lock lock(requests_mutex_);
        requests_.emplace_back(ConsoleLine{at, stream, std::move(text)});
    }
    server_.wake();
}

void Simulation::controller_ended(Clock::time_point at, std::string how) {
    {
        const lumo::Lock lock(requests_mutex_);
        requests_.emplace_back(ControllerEnded{at, std::move(how)});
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
    start_ = now();
    wall_start_ = std::chrono::steady_clock::now();
    recorder_.start(start_);
    recorder_.start_room(start_);
    world_start_ = start_;
    next_report_ = start_ + config_.report_period;
    next_floor_publish_ = start_;
    ledger_.observe(world_);
    if (trace_) {
        TraceHeader header;
        header.run = config_.run;
        header.started_utc = utc_start(clock_ != nullptr);
        header.map_name = config_.map_name;
        header.map_text = world_.map().to_text();
        header.start = world_.start();
        header.pose_period_ms = std::chrono::duration<double, std::milli>(kPoseTracePeriod).count();
        trace_->header(header);
    }
    const auto never = Clock::time_point::max();
    // Without a duration the limit is the largest time point, which never wins the std::min below;
    // the loop then runs until request_stop() or a failure of the virtual clock.
    const auto end = config_.duration ? start_ + *config_.duration : never;
    auto give_up_waiting = never;
    // The controller program is starting: it holds the run until it first waits.
    if (clock_ != nullptr) {
        if (auto stuck = clock_->run_controller([this] { return read_controller(); })) {
            fail_clock(*stuck);
        }
    }

    while (!stop_.load()) {
        auto now = this->now();
        if (!frozen_ && now >= end) {
            // The run is over: freeze the world, switch the robot off, and give the controller
            // a moment to answer an interrupt still pending.
            frozen_ = true;
            // From here on the ledger takes a lost connection for part of the run's end, not for a
            // drop.
            record(now, TimeUp{});
            if (ledger_.power_on()) press(false, now);
            give_up_waiting = now + config_.final_answer_wait;
        }
        if (frozen_ &&
            (ledger_.reactions_pending() == 0 || !server_.connected() || now >= give_up_waiting)) {
            break;
        }

        const auto press_again =
            unanswered_press_ ? unanswered_press_->at + config_.press_again_after : never;
        // next_report_ is finite, so the wait is too. Once frozen, `end` is past and would make
        // each wait return at once, so give_up_waiting takes its place.
        auto wake_at = std::min({next_report_, power_watch_.next_check(), press_again,
                                 frozen_ ? give_up_waiting : end});
        if (!frozen_) wake_at = std::min(wake_at, next_interrupt(wake_at));
        if (clock_ != nullptr) {
            wait_virtual(wake_at);
        } else {
            server_.wait(wake_at - now, *this);
        }
        now = this->now();
        // Up to date first, so that a request (a restart ends the room) takes effect at now.
        advance_to(now);
        handle_requests(now);
        watch_power(now);
        press_again_if_unanswered(now);
        if (now >= next_report_) {
            if (server_.connected()) send_sensors(now);
            // Reports stay on a fixed grid unless the loop is late by a period or more. With a
            // period of 200 ms and a report due at 1000, waking at 1050 sets 1200, while waking at
            // 1450 skips what was missed and sets 1650.
            next_report_ += config_.report_period;
            if (next_report_ <= now) next_report_ = now + config_.report_period;
        }
        publish(now);
    }
    if (config_.loop_ended) config_.loop_ended();
    server_.disconnect(*this, "the simulation has ended");
    // Comes after the disconnect, so that the ledger clears the mark of a connection lumo_sim
    // itself has closed and does not count it as dropped.
    record(now(), RunEnd{world_step()});
    publish(now());
    return ledger_.summary(world_, config_.run);
}

Summary Simulation::controller_ended_after_run(Clock::time_point at, std::string how) {
    // On the virtual clock the run's time stopped with it.
    if (clock_ != nullptr) at = now();
    // RunEnd has already closed the ledger's run, so the exit is named in the new summary without
    // becoming the reason the run ended.
    record(now(), ControllerExit{std::move(how), at - start_});
    return ledger_.summary(world_, config_.run);
}

Simulation::Clock::time_point Simulation::now() const {
    if (clock_ == nullptr) return Clock::now();
    // At 2.5 s on the virtual clock this gives 102.5 s; times handed back to clock_ have the
    // origin taken off again.
    return Clock::time_point(kVirtualOrigin) + clock_->now();
}

bool Simulation::read_controller() {
    return !config_.read_controller || config_.read_controller(now());
}

void Simulation::fail_clock(std::string why) {
    recorder_.note(now(), "the virtual clock cannot go on: " + why);
    clock_failure_ = std::move(why);
    stop_.store(true);
}

void Simulation::wait_virtual(Clock::time_point wake_at) {
    // The clock first learns how much has been sent to the controller, then the controller runs
    // until it waits again. If it wrote something, or a request is queued, time stays put and the
    // loop handles that at the same instant. Otherwise the clock moves to wake_at or to the
    // controller's own next deadline, whichever is earlier.
    clock_->wrote(server_.bytes_out());
    if (auto stuck = clock_->run_controller([this] { return read_controller(); })) {
        fail_clock(*stuck);
        return;
    }
    if (take_what_was_written() || stop_.load()) return;
    {
        const lumo::Lock lock(requests_mutex_);
        if (!requests_.empty()) return;
    }
    auto to = wake_at;
    if (const auto next = clock_->next_deadline()) {
        to = std::min(to, Clock::time_point(kVirtualOrigin) + *next);
    }
    if (config_.live_view) pace(to);
    // A wake_at that is already past must not turn the clock back.
    clock_->advance_to(std::max(to, now()) - Clock::time_point(kVirtualOrigin));
}

bool Simulation::take_what_was_written() {
    const std::uint64_t heard_before = heard_;
    // Connections and bytes are counted at both ends, by the clock as the controller makes them
    // and by the server as they arrive; the two must agree before time may move.
    for (int round = 0;; ++round) {
        // The counts tell whether anything came: most instants nothing did.
        const bool more =
            server_.accepted() != clock_->connects() ||
            (server_.connected() && (server_.bytes_in() != clock_->bytes_from_controller() ||
                                     clock_->closed_by_controller()));
        if (more) {
            server_.wait(std::chrono::nanoseconds::zero(), *this);
        }
        if (server_.accepted() > clock_->connects()) {
            fail_clock("a program that is not on the virtual clock connected");
            return true;
        }
        const bool all_taken =
            server_.accepted() == clock_->connects() &&
            (!server_.connected() || (server_.bytes_in() == clock_->bytes_from_controller() &&
                                      !clock_->closed_by_controller()));
        if (all_taken) break;
        // That is up to 5000 waits of a millisecond each, so about five seconds of real time
        // before the run is given up.
        if (round == kMostRoundsInFlight) {
            fail_clock("what the controller wrote on the wire never arrived");
            return true;
        }
        // Still in the loopback, for microseconds.
        server_.wait(std::chrono::milliseconds(1), *this);
    }
    if (!read_controller()) clock_->program_ended();
    // True if a server callback ran, in which case the loop must act on it before the clock moves.
    // The failures above return true as well, having set stop_.
    return heard_ != heard_before;
}

// A live view's clock keeps to the wall clock: it waits to move until the wall clock has come as
// far, and a press from the page meanwhile takes effect at the instant it came.
void Simulation::pace(Clock::time_point& to) {
    for (;;) {
        const auto wall = std::chrono::steady_clock::now();
        // `to` lies as far from wall_start_ on the wall clock as it does from start_ on the
        // virtual one.
        const auto wall_to = wall_start_ + (to - start_);
        if (wall >= wall_to || stop_.load()) return;
        server_.wait(wall_to - wall, *this);
        const lumo::Lock lock(requests_mutex_);
        if (!requests_.empty()) {
            // If `to` is 5 s into the run and a press comes when 3.2 s of wall time have passed,
            // the clock moves only to 3.2 s.
            to = std::min(to, start_ + (std::chrono::steady_clock::now() - wall_start_));
            return;
        }
    }
}

// The world is stepped up to the present whenever the loop wakes or a line arrives; between those
// nothing outside can see it, except an interrupt, so the loop sleeps until the step that raises
// one rather than waking at every step. Hundreds of runs share a machine more easily that way.
Simulation::Clock::time_point Simulation::next_interrupt(Clock::time_point until) const {
    constexpr long long kMostSteps = 200;  // looked ahead at once: a second of driving
    const auto next_step = world_start_ + world_.elapsed() + World::kStep;
    if (next_step > until) return Clock::time_point::max();
    // Counts the steps due no later than `until`, the next one included: with 2.5 steps between
    // next_step and `until`, the division gives 2 and wanted is 3.
    const long long wanted = (until - next_step) / World::kStep + 1;
    const auto steps = static_cast<int>(std::min(wanted, kMostSteps));
    if (const std::optional<int> in = world_.steps_to_interrupt(steps)) {
        // An answer of 1 means the next step itself, hence the minus one.
        return next_step + (*in - 1) * World::kStep;
    }
    // A shortened look-ahead that finds nothing leaves the rest open: if 500 steps were wanted,
    // the loop wakes at the 200th and looks again.
    return steps < wanted ? next_step + (steps - 1) * World::kStep : Clock::time_point::max();
}

void Simulation::advance_to(Clock::time_point now) {
    if (frozen_) return;
    while (world_start_ + world_.elapsed() + World::kStep <= now) {
        const StepEvents events = world_.step();
        ledger_.observe(world_);
        if (events.interrupt) {
            const Readings& r = world_.readings();
            const std::string what = "interrupt: front " + std::to_string(r.front) + " cm" +
                                     (world_.blocked() ? ", bumped" : "");
            const bool delivered = send(interrupt_line(), now);
            record(now, InterruptRaised{world_step(), r.front, world_.blocked(), delivered});
            if (delivered) power_watch_.interrupt(now, r.front, world_.blocked());
            if (delivered) {
                recorder_.note(now, what);
            } else {
                recorder_.note(now, what + "; not delivered: no controller to take it");
            }
        }
        if (trace_ && world_.elapsed() >= next_pose_trace_) {
            trace_->pose(recorder_.ms_since_start(world_start_ + world_.elapsed()), world_.pose());
            // next_pose_trace_ counts in the room's time, not the run's, so restart() sets it back
            // to zero.
            next_pose_trace_ += kPoseTracePeriod;
        }
    }
}

void Simulation::handle_requests(Clock::time_point now) {
    std::vector<Request> requests;
    {
        const lumo::Lock lock(requests_mutex_);
        // Taking the whole queue at once lets the requests run without the lock; what is queued
        // meanwhile waits for the next pass.
        requests.swap(requests_);
    }
    for (Request& request : requests) {
        if (const auto* button = std::get_if<ButtonPress>(&request)) {
            press(button->on, now);
        } else if (auto* restart_request = std::get_if<Restart>(&request)) {
            restart(std::move(restart_request->map), now);
        } else if (const auto* line = std::get_if<ConsoleLine>(&request)) {
            console_line(line->at, line->stream, line->text);
        } else {
            const auto& ended = std::get<ControllerEnded>(request);
            // The event is recorded at the moment the loop learns of the exit, and carries the
            // time of the exit itself.
            record(now, ControllerExit{ended.how, ended.at - start_});
            recorder_.note(ended.at, "the controller program " + ended.how);
        }
    }
}

void Simulation::press(bool on, Clock::time_point now) {
    const std::string what = on ? "power ON" : "power OFF";
    // Only a press that was sent changes the ledger's power state; one with no controller to take
    // it leaves just a note.
    if (send(button_line(on), now)) {
        record(now, PowerPress{on});
        power_watch_.button(on, now);
        if (on) {
            unanswered_press_ = UnansweredPress{now, 1};
        } else {
            unanswered_press_.reset();
        }
        recorder_.note(now, what);
    } else {
        recorder_.note(now, what + " not delivered: no controller to take it");
    }
}

void Simulation::restart(std::optional<NamedMap> map, Clock::time_point now) {
    if (frozen_) return;
    const std::string name = map ? map->name : config_.map_name;
    // A start given for the first room stays with it; another map starts at its own 'R'.
    WorldConfig world_config = config_.world;
    if (map) world_config.start.reset();
    std::optional<World> next;
    try {
        // The new world is built aside, so a map that is refused leaves the running room
        // untouched.
        next.emplace(map ? std::move(map->map) : world_.map(), world_config);
    } catch (const MapError& e) {
        recorder_.note(now, "map " + name + " refused: " + e.what());
        return;
    }
    // Recorded while world_ is still the old room's: the ledger closes that room with it, and
    // world_step() gives its last step.
    record(now, RoomStart{world_step(), name, next->map().to_text(), next->start()});
    next->set_motion(world_.motion());
    next->set_suction(world_.suction());
    world_ = std::move(*next);
    // Kept for later restarts: once the map has changed, the start given for the first room no
    // longer applies, even when the next restart names no map.
    config_.world = world_config;
    ledger_.observe(world_);
    config_.map_name = name;
    world_start_ = now;
    recorder_.start_room(now);
    next_pose_trace_ = World::Duration{0};
    board_.publish_room(ledger_.epoch(), name, std::make_shared<const Map>(world_.map()),
                        world_.start(), world_.floor());
    next_floor_publish_ = now + kFloorPublishPeriod;
    recorder_.note(now, "room started again: " + name);
}

void Simulation::watch_power(Clock::time_point now) {
    const std::optional<PowerWatch::SwitchOff> off = power_watch_.check(now);
    if (power_watch_.state() != ledger_.controller().state) {
        record(now, ControllerPowerChange{power_watch_.state()});
    }
    if (!off) return;
    SelfPowerOffView view;
    view.t_s = seconds_between(world_start_, off->at);
    view.pose = world_.pose();
    view.after = off->after;
    view.last_commands.assign(off->last_commands.begin(), off->last_commands.end());
    view.console.assign(console_tail_.begin(), console_tail_.end());
    view.why = off->why(world_start_);
    // The view is moved into the event on the next line, so its text is used first.
    recorder_.note(now, view.why);
    record(now, SelfPowerOff{std::move(view)});
}

// A controller may take a press that comes before it is ready to act on it (its button handler
// not yet in place) and do nothing; a person would press again.
void Simulation::press_again_if_unanswered(Clock::time_point now) {
    if (!unanswered_press_ || now - unanswered_press_->at < config_.press_again_after) return;
    const int tries = unanswered_press_->tries;
    // With power_on_tries at 3, the first press and two repeats are sent; when the third has
    // waited press_again_after without an answer, this note ends the attempts.
    if (tries >= config_.power_on_tries) {
        recorder_.note(
            now, "the controller answered none of " + std::to_string(tries) + " POWER ON presses");
    }
    if (frozen_ || !ledger_.power_on() || tries >= config_.power_on_tries) {
        unanswered_press_.reset();
        return;
    }
    if (send(button_line(true), now)) {
        record(now, PowerPress{true, true});
        power_watch_.button(true, now);
        unanswered_press_ = UnansweredPress{now, tries + 1};
        recorder_.note(now, "power ON again: the controller did not answer the last press");
    } else {
        unanswered_press_.reset();
    }
}

void Simulation::console_line(Clock::time_point at, ConsoleStream stream, const std::string& text) {
    recorder_.console(at, stream, text);
    console_tail_.push_back(text);
    if (console_tail_.size() > kConsoleTail) console_tail_.pop_front();
}

void Simulation::on_connected() {
    ++heard_;
    const auto now = this->now();
    if (clock_ != nullptr) clock_->took_connection(server_.accepted());
    if (config_.connected) config_.connected();
    record(now, ConnectionChange{true});
    // A controller that reconnects often would flood the console; the trace keeps every one.
    if (std::exchange(replacing_, false)) {
        recorder_.detail(now, "controller connected");
    } else {
        recorder_.note(now, "controller connected");
    }
    // Once in the simulation's life: neither a reconnection nor a new room brings another
    // automatic press.
    if (config_.autostart && !autostarted_) {
        autostarted_ = true;
        press(true, now);
    }
}

void Simulation::on_disconnected(std::string_view why) {
    ++heard_;
    const auto now = this->now();
    // Remembered for the on_connected() that follows, so that both halves of a replacement go to
    // the trace alone.
    replacing_ = why == WireServer::kReplaced;
    if (clock_ != nullptr) clock_->closed_connection(server_.accepted());
    record(now, ConnectionChange{false});
    const std::string what = "controller disconnected: " + std::string(why);
    if (replacing_) {
        recorder_.detail(now, what);
    } else {
        recorder_.note(now, what);
    }
}

void Simulation::on_line(std::string_view line) {
    ++heard_;
    const auto now = this->now();
    // The world first covers the time up to now with the old motion and suction; otherwise the new
    // command would act on steps that lie before it.
    advance_to(now);
    unanswered_press_.reset();  // any line at all answers a press

    const Incoming incoming = parse_incoming(line);
    record(now, LineReceived{std::string(line), incoming});
    if (std::holds_alternative<InvalidLine>(incoming)) return;
    if (std::holds_alternative<SensorRequest>(incoming)) {
        power_watch_.sensor_request(now);
        send_sensors(now);
        return;
    }
    const auto& command = std::get<ControlCommand>(incoming);
    power_watch_.command(command, line, now);
    // A repeated command leaves no MotionChange, though the ledger has already counted it through
    // LineReceived.
    if (command.motion && *command.motion != world_.motion()) {
        world_.set_motion(*command.motion);
        record(now, MotionChange{world_step(), *command.motion});
        recorder_.note(now, "motion " + std::string(to_string(*command.motion)));
    }
    if (command.suction && *command.suction != world_.suction()) {
        world_.set_suction(*command.suction);
        record(now, SuctionChange{world_step(), *command.suction});
        recorder_.note(now, "suction " + std::string(to_string(*command.suction)));
    }
}

void Simulation::on_overlong_line() {
    const std::string reason =
        "line longer than " + std::to_string(WireServer::kMaxLineBytes / 1024) + " KiB";
    ++heard_;
    record(now(), LineReceived{{}, InvalidLine{reason}});
}

std::int64_t Simulation::world_step() const {
    // Dividing one duration by another gives a plain number, here the steps this room has made.
    return world_.elapsed() / World::kStep;
}

void Simulation::send_sensors(Clock::time_point now) {
    const Readings readings = world_.readings();
    if (send(sensors_line(readings), now)) power_watch_.sensors_sent(now, readings);
}

bool Simulation::send(const std::string& line, Clock::time_point now) {
    if (!server_.send_line(line)) return false;
    // LineSent goes in before the caller's own event, so the trace shows a press or an interrupt
    // after the line that carried it.
    record(now, LineSent{line});
    return true;
}

void Simulation::record(Clock::time_point at, const RunEvent& event) {
    recorder_.event(at, event);
    // The ledger gets the time since the run's start, in later rooms too, and world_ must still be
    // the world of the room the event belongs to.
    ledger_.apply(at - start_, event, world_);
}

void Simulation::publish(Clock::time_point now) {
    if (!config_.live_view) return;
    // The floor goes out at most once in kFloorPublishPeriod, while the state below goes out on
    // every pass of the loop.
    if (now >= next_floor_publish_) {
        board_.publish_floor(world_.floor(), world_.revision());
        next_floor_publish_ = now + kFloorPublishPeriod;
    }
    board_.publish(ledger_.state(world_));
}

}  // namespace lumo_sim
