/*
 * Runs the simulated room in real time against one controller on the wire. The loop in run()
 * sleeps in the server until the next deadline, a line or a wake, then steps the world up to the
 * present, works off the queued requests, watches the controller's power state and publishes a
 * snapshot to the board. Button presses, restarts and news of the controller program are queued
 * under a mutex and followed by a wake, so the loop alone changes the world and the counts. Each
 * event is also passed to the recorder or the trace.
 */
#include "app/simulation.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>
#include <variant>

#include "server/protocol.h"

namespace lumo_sim {

namespace {

constexpr std::chrono::milliseconds kPoseTracePeriod{100};
constexpr std::chrono::milliseconds kFloorPublishPeriod{100};
// The controller's console lines kept to show with a self power-off, its likely reason.
constexpr std::size_t kConsoleTail = 6;

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

double seconds_between(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// Publishes the run, the room and a first snapshot, so the board has something to show before
// run() is called. Seed and noise are copied from the world's configuration, which keeps the run's
// description in step with what is simulated.
Simulation::Simulation(Map map, SimulationConfig config, std::ostream* console, TraceWriter* trace)
    : config_(config),
      world_(std::move(map), config.world),
      server_(config.port),
      trace_(trace),
      recorder_(wire_log_, console, trace) {
    config_.run.seed = config_.world.seed;
    config_.run.noise = config_.world.noise;
    controller_.run_here = !config_.run.app.empty();
    board_.publish_run(config_.run);
    board_.publish_room(epoch_, config_.map_name, std::make_shared<const Map>(world_.map()),
                        world_.start(), world_.floor());
    board_.publish(
        {world_.snapshot(), false, false, controller_, counts_, reactions_.stats(), epoch_, 0});
}

// The flag is set before the wake, so the loop finds it when it tests its condition again.
void Simulation::request_stop() noexcept {
    stop_.store(true);
    server_.wake();
}

// The lock ends before the wake, so the loop does not wake up just to wait for the mutex. The
// other requests below do the same.
void Simulation::press_button(bool on) {
    {
        const lumo::Lock lock(requests_mutex_);
        requests_.emplace_back(ButtonPress{on});
    }
    server_.wake();
}

// The time is taken along because the loop gets to the line later; the record then shows when it
// was printed.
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

// Without a map the current one is started afresh.
void Simulation::request_restart(std::optional<NamedMap> map) {
    {
        const lumo::Lock lock(requests_mutex_);
        requests_.emplace_back(Restart{std::move(map)});
    }
    server_.wake();
}

// Ends when a stop is requested, or after the configured duration, once the pending interrupts are
// answered, the controller is gone or the final wait is over. The answer covers the last room,
// with the earlier ones listed in it.
Summary Simulation::run() {
    start_ = Clock::now();
    recorder_.start(start_);
    recorder_.start_room(start_);
    world_start_ = start_;
    next_report_ = start_ + config_.report_period;
    next_floor_publish_ = start_;
    // Gives the coverage curve its point at time zero, before the first step.
    coverage_.observe(world_.elapsed(), world_.figures().reachable_coverage_percent());
    if (trace_) {
        TraceHeader header;
        header.lumo_sim = config_.run.version;
        header.started_utc = utc_now();
        header.map_name = config_.map_name;
        header.map_text = world_.map().to_text();
        header.seed = config_.world.seed;
        header.noise = config_.world.noise;
        header.beam_deg = config_.world.beam_deg;
        header.sensor_noise_cm = config_.world.sensor_noise_cm;
        header.start = world_.start();
        header.pose_period_ms = std::chrono::duration<double, std::milli>(kPoseTracePeriod).count();
        header.duration_s = config_.run.duration_s;
        header.app = config_.run.app;
        trace_->header(header);
    }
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

        const auto press_again =
            unanswered_press_ ? unanswered_press_->at + config_.press_again_after : never;
        // Once frozen, the end lies in the past and would make each wait return at once, so the
        // final deadline takes its place.
        auto wake_at = std::min({next_report_, power_watch_.next_check(), press_again,
                                 frozen_ ? give_up_waiting : end});
        // Looks ahead no further than the wake already planned, which bounds the search. A frozen
        // world raises no interrupts.
        if (!frozen_) wake_at = std::min(wake_at, next_interrupt(wake_at));
        server_.wait(wake_at - now, *this);
        now = Clock::now();
        // Up to date first, so that a request (a restart ends the room) takes effect at now.
        advance_to(now);
        handle_requests(now);
        watch_power(now);
        press_again_if_unanswered(now);
        if (now >= next_report_) {
            if (server_.connected()) send(sensors_line(world_.readings()), now);
            // Counting on from the due time keeps the rhythm steady when the loop wakes a little
            // late. After a long delay the missed reports are dropped: with a period of 100 ms,
            // due at 1000 and now at 1250, 1100 has passed too, so the next one is due at 1350.
            next_report_ += config_.report_period;
            if (next_report_ <= now) next_report_ = now + config_.report_period;
        }
        publish(now);
    }
    server_.disconnect(*this, "the simulation has ended");
    if (trace_) trace_->end(recorder_.ms_since_start(Clock::now()), world_step());
    publish(Clock::now());
    return summary();
}

// The world is stepped up to the present whenever the loop wakes or a line arrives; between those
// nothing outside can see it, except an interrupt, so the loop sleeps until the step that raises
// one rather than waking at every step. Hundreds of runs share a machine more easily that way.
Simulation::Clock::time_point Simulation::next_interrupt(Clock::time_point until) const {
    constexpr long long kMostSteps = 200;  // looked ahead at once: a second of driving
    const auto next_step = world_start_ + world_.elapsed() + World::kStep;
    if (next_step > until) return Clock::time_point::max();
    // The step at next_step counts as well, hence the 1 added: if steps are 5 ms and until lies 23
    // ms after next_step, 23 / 5 + 1 gives 5 steps.
    const long long wanted = (until - next_step) / World::kStep + 1;
    const auto steps = static_cast<int>(std::min(wanted, kMostSteps));
    if (const std::optional<int> in = world_.steps_to_interrupt(steps)) {
        // Step 1 ends at next_step itself, so an interrupt in step 3 is due two steps after it.
        return next_step + (*in - 1) * World::kStep;
    }
    // If the look-ahead was cut short, wakes at the last step examined to look on from there: of
    // 500 wanted steps 200 are searched, and the wake comes 199 steps after next_step.
    return steps < wanted ? next_step + (steps - 1) * World::kStep : Clock::time_point::max();
}

// Takes whole steps only, and what is left of the time waits for the next call. With 5 ms steps
// and now 12 ms after the start, the world stands at 10 ms.
void Simulation::advance_to(Clock::time_point now) {
    if (frozen_) return;
    while (world_start_ + world_.elapsed() + World::kStep <= now) {
        const StepEvents events = world_.step();
        coverage_.observe(world_.elapsed(), world_.figures().reachable_coverage_percent());
        if (events.interrupt) {
            const Readings& r = world_.readings();
            const std::string what = "interrupt: front " + std::to_string(r.front) + " cm" +
                                     (world_.blocked() ? ", bumped" : "");
            // Stamped with the present and not with the step's own time, so that a late wake of
            // the loop is not charged to the controller's reaction.
            const bool delivered = send(interrupt_line(), now);
            if (trace_) {
                trace_->interrupt(recorder_.ms_since_start(now), world_step(), r.front,
                                  world_.blocked(), delivered);
            }
            // An interrupt nobody received cannot be answered, so it must not enter the reaction
            // times, where it would stay pending.
            if (delivered) {
                ++counts_.interrupts_sent;
                reactions_.interrupt_sent(now);
                recorder_.note(now, what);
            } else {
                recorder_.note(now, what + "; not delivered: no controller to take it");
            }
        }
        if (trace_ && world_.elapsed() >= next_pose_trace_) {
            // Uses the world's time, so poses keep their spacing when several steps are caught up
            // at once.
            trace_->pose(recorder_.ms_since_start(world_start_ + world_.elapsed()), world_.pose());
            next_pose_trace_ += kPoseTracePeriod;
        }
    }
}

void Simulation::handle_requests(Clock::time_point now) {
    std::vector<Request> requests;
    {
        const lumo::Lock lock(requests_mutex_);
        // Takes the whole queue in one go and handles it without the lock, so callers are not held
        // up by sending or by building a new room.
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
            controller_.ended = ended.how;
            if (trace_) trace_->controller_ended(recorder_.ms_since_start(ended.at), ended.how);
            // An exit after the world has frozen does not count as leaving early, so the time
            // stays unset.
            if (!frozen_) controller_ended_s_ = seconds_between(world_start_, ended.at);
            recorder_.note(ended.at, "the controller program " + ended.how);
        }
    }
}

// The power state, the counts and the power watch change only if the line went out, so power_on_
// tells what the controller was last told. A delivered ON also starts the wait for an answer, as
// try 1.
void Simulation::press(bool on, Clock::time_point now) {
    const std::string what = on ? "power ON" : "power OFF";
    if (send(button_line(on), now)) {
        power_on_ = on;
        if (trace_) trace_->power(recorder_.ms_since_start(now), on);
        power_watch_.button(on, now);
        if (on) {
            ++counts_.power_on_presses;
            unanswered_press_ = UnansweredPress{now, 1};
        } else {
            unanswered_press_.reset();
        }
        recorder_.note(now, what);
    } else {
        recorder_.note(now, what + " not delivered: no controller to take it");
    }
}

// Starts a new room while the connection and the power state carry on. The new world is built
// completely before anything is replaced, so a refused map leaves the current room running.
void Simulation::restart(std::optional<NamedMap> map, Clock::time_point now) {
    if (frozen_) return;
    const std::string name = map ? map->name : config_.map_name;
    // A start given for the first room stays with it; another map starts at its own 'R'.
    WorldConfig world_config = config_.world;
    if (map) world_config.start.reset();
    std::optional<World> next;
    try {
        next.emplace(map ? std::move(map->map) : world_.map(), world_config);
    } catch (const MapError& e) {
        recorder_.note(now, "map " + name + " refused: " + e.what());
        return;
    }
    // Has to come before the world, the counts, the reactions and the map's name are replaced,
    // since the summary reads them.
    earlier_rooms_.push_back(room_summary());
    if (trace_) {
        trace_->room(recorder_.ms_since_start(now), world_step(), name, next->map().to_text(),
                     next->start());
    }
    // The controller is not told of the restart, so what it last commanded has to hold in the new
    // room too.
    next->set_motion(world_.motion());
    next->set_suction(world_.suction());
    world_ = std::move(*next);
    config_.world = world_config;
    // From here on the figures that belong to one room start again; the power watch, the autostart
    // flag and an unanswered press are left as they are.
    counts_ = {};
    started_ = false;
    coverage_ = {};
    coverage_.observe(world_.elapsed(), world_.figures().reachable_coverage_percent());
    reactions_ = {};
    controller_.self_power_off.reset();
    config_.map_name = name;
    // Goes out with the room and with each snapshot, so the two can be matched.
    ++epoch_;
    // The new world's elapsed time is added to this when stepping, so it must begin now, or the
    // world would race through the time already gone. The pose trace below counts in the same
    // elapsed time and goes back to zero.
    world_start_ = now;
    recorder_.start_room(now);
    next_pose_trace_ = World::Duration{0};
    board_.publish_room(epoch_, name, std::make_shared<const Map>(world_.map()), world_.start(),
                        world_.floor());
    // The floor has just been published with the room, so the next one can wait a full period.
    next_floor_publish_ = now + kFloorPublishPeriod;
    recorder_.note(now, "room started again: " + name);
}

void Simulation::watch_power(Clock::time_point now) {
    const std::optional<PowerWatch::SwitchOff> off = power_watch_.check(now);
    // Compared before the state is copied below, so the trace gets a line for a change and not for
    // each pass of the loop.
    if (trace_ && power_watch_.state() != controller_.state) {
        trace_->controller_state(recorder_.ms_since_start(now), to_string(power_watch_.state()));
    }
    controller_.state = power_watch_.state();
    if (!off) return;
    // A new object each time: snapshots already published may share the old one, which therefore
    // must not change.
    auto view = std::make_shared<SelfPowerOffView>();
    // The moment of the last line heard, which lies before now by the silence it took to be sure.
    view->t_s = seconds_between(world_start_, off->at);
    view->pose = world_.pose();
    view->after = off->after;
    view->last_commands.assign(off->last_commands.begin(), off->last_commands.end());
    view->console.assign(console_tail_.begin(), console_tail_.end());
    char when[32];
    std::snprintf(when, sizeof when, "%.1f s", view->t_s);
    if (trace_) trace_->self_power_off(recorder_.ms_since_start(now), *view);
    controller_.self_power_off = std::move(view);
    recorder_.note(
        now, "the controller switched the robot off at " + std::string(when) + ", " + off->after);
}

// A controller may take a press that comes before it is ready to act on it (its button handler
// not yet in place) and do nothing; a person would press again.
void Simulation::press_again_if_unanswered(Clock::time_point now) {
    // With power_on_tries at 3, press() makes try 1 and this function tries 2 and 3; when the
    // third has waited in vain too, the failure is noted and the pressing ends. It also ends when
    // the run is frozen, the power is off or the line cannot be sent.
    if (!unanswered_press_ || now - unanswered_press_->at < config_.press_again_after) return;
    const int tries = unanswered_press_->tries;
    if (tries >= config_.power_on_tries) {
        recorder_.note(
            now, "the controller answered none of " + std::to_string(tries) + " POWER ON presses");
    }
    if (frozen_ || !power_on_ || tries >= config_.power_on_tries) {
        unanswered_press_.reset();
        return;
    }
    if (send(button_line(true), now)) {
        ++counts_.power_on_repeats;
        ++counts_.power_on_presses;
        power_watch_.button(true, now);
        unanswered_press_ = UnansweredPress{now, tries + 1};
        recorder_.note(now, "power ON again: the controller did not answer the last press");
    } else {
        unanswered_press_.reset();
    }
}

void Simulation::console_line(Clock::time_point at, ConsoleStream stream, const std::string& text) {
    recorder_.console(at, stream, text);
    // A short tail is kept so that a later self power-off can be shown with what the controller
    // printed before it.
    console_tail_.push_back(text);
    if (console_tail_.size() > kConsoleTail) console_tail_.pop_front();
}

void Simulation::on_connected() {
    const auto now = Clock::now();
    ++counts_.connections;
    if (trace_) trace_->connected(recorder_.ms_since_start(now), true);
    // A controller that reconnects often would flood the console; the trace keeps every one.
    if (std::exchange(replacing_, false)) {
        recorder_.detail(now, "controller connected");
    } else {
        recorder_.note(now, "controller connected");
    }
    if (config_.autostart && !autostarted_) {
        // Set whether or not the press gets through, so a controller that reconnects is not
        // switched on a second time.
        autostarted_ = true;
        press(true, now);
    }
}

void Simulation::on_disconnected(std::string_view why) {
    const auto now = Clock::now();
    replacing_ = why == WireServer::kReplaced;
    if (trace_) trace_->connected(recorder_.ms_since_start(now), false);
    const std::string what = "controller disconnected: " + std::string(why);
    if (replacing_) {
        recorder_.detail(now, what);
    } else {
        recorder_.note(now, what);
    }
}

void Simulation::on_line(std::string_view line) {
    const auto now = Clock::now();
    // Brings the world up to the line's arrival first, so that readings are current and a command
    // acts from this moment and not from an earlier step.
    advance_to(now);
    ++counts_.lines_in;
    unanswered_press_.reset();  // any line at all answers a press

    const Incoming incoming = parse_incoming(line);
    if (const auto* bad = std::get_if<InvalidLine>(&incoming)) {
        // An invalid line has already cleared the unanswered press, but it does not reach the
        // power watch, so it does not break a silence there.
        ++counts_.invalid_lines;
        recorder_.ignored(now, line, bad->reason);
        return;
    }
    recorder_.wire(now, Direction::In, line);
    if (std::holds_alternative<SensorRequest>(incoming)) {
        ++counts_.sensor_requests;
        power_watch_.sensor_request(now);
        send(sensors_line(world_.readings()), now);
        return;
    }
    const auto& command = std::get<ControlCommand>(incoming);
    ++counts_.commands;
    power_watch_.command(command, line, now);
    // The controller counts as started once it moves the robot or turns the suction on while the
    // power is on; a stop or suction off alone is not enough.
    if (power_on_ && ((command.motion && *command.motion != Motion::Stop) ||
                      (command.suction && *command.suction != Suction::Off))) {
        started_ = true;
    }
    if (command.motion) {
        // Comes before the test for a change, because a stop answers an interrupt even when the
        // robot already stands still.
        if (*command.motion == Motion::Stop) reactions_.stop_received(now);
        if (*command.motion != world_.motion()) {
            world_.set_motion(*command.motion);
            if (trace_) {
                trace_->motion(recorder_.ms_since_start(now), world_step(), *command.motion);
            }
            recorder_.note(now, "motion " + std::string(to_string(*command.motion)));
        }
    }
    // A repeated command is counted and seen by the power watch above, but it changes nothing and
    // so gets no note.
    if (command.suction && *command.suction != world_.suction()) {
        world_.set_suction(*command.suction);
        if (trace_) trace_->suction(recorder_.ms_since_start(now), world_step(), *command.suction);
        recorder_.note(now, "suction " + std::string(to_string(*command.suction)));
    }
}

void Simulation::on_overlong_line() {
    ++counts_.invalid_lines;
    // The line's text is not passed on here, so the recorder gets an empty one with the reason.
    recorder_.ignored(
        Clock::now(), {},
        "line longer than " + std::to_string(WireServer::kMaxLineBytes / 1024) + " KiB");
}

// Counts in the current world, so it starts over with each room.
std::int64_t Simulation::world_step() const {
    return world_.elapsed() / World::kStep;
}

// A line is counted and recorded only after the server has taken it, so log and trace hold no line
// that failed to go out.
bool Simulation::send(const std::string& line, Clock::time_point now) {
    if (!server_.send_line(line)) return false;
    ++counts_.lines_out;
    recorder_.wire(now, Direction::Out, line);
    return true;
}

void Simulation::publish(Clock::time_point now) {
    // The floor goes out at most once per period, while the snapshot below goes out on each call.
    if (now >= next_floor_publish_) {
        board_.publish_floor(world_.floor(), world_.revision());
        next_floor_publish_ = now + kFloorPublishPeriod;
    }
    board_.publish({world_.snapshot(), server_.connected(), power_on_, controller_, counts_,
                    reactions_.stats(), epoch_, 0});
}

RoomSummary Simulation::room_summary() const {
    return summarise_room(config_.map_name, world_, started_, coverage_,
                          controller_.self_power_off.get(), counts_, reactions_);
}

Summary Simulation::summary() const {
    Summary summary;
    // Fills the part that Summary inherits with the last room's figures; the fields after it
    // describe the whole run.
    static_cast<RoomSummary&>(summary) = room_summary();
    summary.run = config_.run;
    // Left unset while the controller program has not been reported as ended.
    if (!controller_.ended.empty()) summary.controller_exit = controller_.ended;
    summary.controller_ended_s = controller_ended_s_;
    summary.earlier_rooms = earlier_rooms_;
    return summary;
}

}  // namespace lumo_sim
