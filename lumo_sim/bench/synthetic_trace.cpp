/*
 * Makes a long trace without waiting for real time: it steps a world in a loop and works out each
 * time stamp from the step number. A small built-in controller reacts to the world's readings and
 * interrupts, and its commands both change the world and go into the trace. The two must stay in
 * step, since a replay runs the same world again from the recorded changes. All the changes after
 * the setup go through one lambda for that reason.
 */
#include "bench/synthetic_trace.h"

#include <chrono>
#include <string>

#include "catalog/shipped_maps.h"
#include "live/trace_writer.h"
#include "server/protocol.h"
#include "world/world.h"

namespace lumo_sim::bench {

namespace {

constexpr int kReportEverySteps = 4;  // 20 ms
constexpr int kPoseEverySteps = 20;   // 100 ms
constexpr int kTurnSteps = 204;       // a right angle
constexpr double kAnswerMs = 0.3;     // the controller's reaction

// The wire line for a motion and suction: TurnLeft gives move false and turn -1, Forward gives
// move true and turn 0.
std::string command(Motion motion, Suction suction) {
    const bool move = motion == Motion::Forward || motion == Motion::Backward;
    const int turn = motion == Motion::TurnLeft ? -1 : motion == Motion::TurnRight ? 1 : 0;
    return R"({"type": "SET_CONTROL", "move": )" + std::string(move ? "true" : "false") +
           R"(, "backward": false, "turn": )" + std::to_string(turn) +
           R"(, "clean": true, "mode": ")" + std::string(to_string(suction)) + R"("})";
}

}  // namespace

void write_synthetic_trace(const std::filesystem::path& file, double minutes) {
    // Seed 3 and noise 0.02 are repeated in the header below; if they differed, a replay would
    // step another world.
    World world(Map::parse(default_map_text()), {3, 0.02});
    TraceWriter trace(file);
    TraceHeader header;
    header.run.version = "bench";
    header.run.seed = 3;
    header.run.noise = 0.02;
    header.run.beam_deg = robot::kBeamDeg;
    header.started_utc = "2026-01-01T00:00:00Z";
    header.map_name = "living_room";
    header.map_text = world.map().to_text();
    header.start = world.start();
    header.pose_period_ms = kPoseEverySteps * 5.0;
    trace.header(header);

    const double step_ms = std::chrono::duration<double, std::milli>(World::kStep).count();
    trace.event(0.0, ConnectionChange{true});
    trace.event(1.0, PowerPress{true});
    trace.event(1.0, LineSent{button_line(true)});
    trace.event(1.2, ControllerPowerChange{PowerWatch::State::On});
    trace.console(1.2, Direction::AppOut, "[System] POWER ON");

    Suction suction = Suction::Off;
    Motion motion = Motion::Stop;
    // Records the command line every time, but touches the world and writes a change only for what
    // differs from the current state. `step` is the number of steps done so far, after which the
    // change takes effect.
    const auto set = [&](std::int64_t step, double t_ms, Motion m, Suction s) {
        const std::string line = command(m, s);
        trace.event(t_ms, LineReceived{line, parse_incoming(line)});
        if (m != motion) {
            world.set_motion(m);
            trace.event(t_ms, MotionChange{step, m});
            motion = m;
        }
        if (s != suction) {
            world.set_suction(s);
            trace.event(t_ms, SuctionChange{step, s});
            suction = s;
        }
    };
    set(0, 1.3, Motion::Forward, Suction::On);

    // Ten minutes at 5 ms a step are 120000 steps; a fraction of a step is dropped.
    const auto steps = static_cast<std::int64_t>(minutes * 60.0 * 1000.0 / step_ms);
    int turning = 0;
    for (std::int64_t step = 1; step <= steps; ++step) {
        const StepEvents events = world.step();
        const double t_ms = static_cast<double>(step) * step_ms;
        if (step % kPoseEverySteps == 0) trace.pose(t_ms, world.pose());
        if (step % kReportEverySteps == 0) {
            trace.event(t_ms, LineSent{sensors_line(world.readings())});
        }
        if (events.interrupt) {
            trace.event(t_ms, LineSent{interrupt_line()});
            trace.event(t_ms, InterruptRaised{step, world.readings().front, world.blocked(), true});
            set(step, t_ms + kAnswerMs, Motion::Stop, suction);
            trace.event(t_ms + kAnswerMs,
                        LineReceived{R"({"type": "GET_SENSORS"})", SensorRequest{}});
            trace.event(t_ms + kAnswerMs, LineSent{sensors_line(world.readings())});
            trace.console(t_ms + kAnswerMs, Direction::AppOut, "[Obstacle] turning left");
            set(step, t_ms + 2 * kAnswerMs, Motion::TurnLeft, suction);
            turning = kTurnSteps;
        } else if (turning > 0 && --turning == 0) {
            set(step, t_ms + kAnswerMs, Motion::Forward, suction);
        }
        const Suction wanted = world.readings().dust > 0 ? Suction::Up : Suction::On;
        // Suction changes only on steps that send a report, so at most once every 20 ms, and the
        // motion is passed on unchanged.
        if (wanted != suction && step % kReportEverySteps == 0) {
            set(step, t_ms + kAnswerMs, motion, wanted);
        }
    }
    // The end time comes from the whole steps done, so it agrees with the last step even when
    // `minutes` is not a multiple of it.
    trace.event(static_cast<double>(steps) * step_ms, RunEnd{steps});
}

}  // namespace lumo_sim::bench
