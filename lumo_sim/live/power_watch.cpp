/*
 * Follows a controller's commands and sensor requests and decides when it has switched the robot
 * off by itself. The event methods record the latest state, and check() compares the time since
 * the controller's last line with kSilence once suction is off and motion stopped. It then freezes
 * what was recorded into a SwitchOff, which why() turns into a sentence. Events must be fed in
 * time order, and next_check() tells the caller when silence alone could change the verdict.
 */
#include "live/power_watch.h"

#include <cstdio>

namespace lumo_sim {

namespace {

std::string describe(Motion motion) {
    switch (motion) {
        case Motion::TurnLeft:
            return "after an escape to the left";
        case Motion::TurnRight:
            return "after an escape to the right";
        case Motion::Backward:
            return "after backing up";
        case Motion::Forward:
            return "while driving forward";
        case Motion::Stop:
            break;
    }
    return "after stopping";
}

double seconds_after(PowerWatch::Clock::time_point from, PowerWatch::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string format(const char* pattern, auto... values) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// What the side the robot turned away from read: LUMO's controller switches off when it reads
// clear, as the escape should have left that side at the obstacle.
std::string side_reading(Motion escape, const Readings& r) {
    // An escape to the left turns away from the right side, so r.right is the reading that counts:
    // 45 cm is told as blocked, 61 cm as not blocked.
    const bool left_escape = escape == Motion::TurnLeft;
    const int cm = left_escape ? r.right : r.left;
    return format(": its %s side then read %d cm, %s (a side reads blocked at %d cm or less)",
                  left_escape ? "right" : "left", cm,
                  cm <= PowerWatch::kSideBlockedCm ? "blocked" : "not blocked",
                  PowerWatch::kSideBlockedCm);
}

}  // namespace

std::string PowerWatch::SwitchOff::why(Clock::time_point room_start) const {
    std::string text =
        format("The controller switched the robot off at %.1f s", seconds_after(room_start, at));
    // A press from before room_start would give a negative time in this room, so only the time
    // elapsed since it is told.
    if (power_on_at && *power_on_at >= room_start) {
        text += format(", %.1f s after POWER ON at %.1f s", seconds_after(*power_on_at, at),
                       seconds_after(room_start, *power_on_at));
    } else if (power_on_at) {
        text +=
            format(", %.1f s after POWER ON in the room before", seconds_after(*power_on_at, at));
    }
    text += ", " + after;
    const bool side_escape = escape == Motion::TurnLeft || escape == Motion::TurnRight;
    if (side_escape && reading_after_escape) {
        text += side_reading(*escape, *reading_after_escape);
    } else if (reading_after_escape) {
        const Readings& r = *reading_after_escape;
        text += format(": its last readings were front %d cm, left %d cm, right %d cm", r.front,
                       r.left, r.right);
    } else if (escape) {
        text += ": it asked for no reading after the escape began";
    }
    text += '.';
    if (escape_interrupt && escape_interrupt->at >= room_start) {
        text += format(" The escape began with an interrupt at %.1f s: front %d cm, %s.",
                       seconds_after(room_start, escape_interrupt->at), escape_interrupt->front_cm,
                       escape_interrupt->bumped ? "bumped" : "no bump");
    }
    return text;
}

// Either press forgets the controller's earlier commands, so a new verdict needs a fresh STOP and
// suction OFF. An off press keeps switched_off_ and power_on_at_, which the next on press
// replaces.
void PowerWatch::button(bool on, Clock::time_point at) {
    state_ = on ? State::On : State::Off;
    motion_.reset();
    suction_.reset();
    last_move_.reset();
    last_escape_.reset();
    last_commands_.clear();
    last_interrupt_.reset();
    last_sent_.reset();
    before_last_command_.reset();
    last_request_.reset();
    last_line_ = at;
    if (on) {
        switched_off_.reset();
        power_on_at_ = at;
    }
}

void PowerWatch::command(const ControlCommand& command, std::string_view line,
                         Clock::time_point at) {
    // Frozen at each command, so sensor lines sent after the closing command cannot pass for what
    // it was decided on.
    before_last_command_ = last_sent_;
    if (command.motion) {
        motion_ = command.motion;
        if (*command.motion != Motion::Stop) {
            // The interrupt is copied into the move, so a later one does not change what this move
            // is said to have answered.
            last_move_ = Move{*command.motion, at, last_interrupt_};
        }
        if (*command.motion != Motion::Stop && *command.motion != Motion::Forward) {
            last_escape_ = last_move_;
        }
    }
    // A command without a suction part leaves the last known suction standing, just as one without
    // a motion leaves motion_.
    if (command.suction) suction_ = command.suction;
    last_commands_.emplace_back(line);
    if (last_commands_.size() > kCommandsKept) last_commands_.pop_front();
    last_line_ = at;
    // A controller that talks again after it seemed to have stopped is back on.
    if (state_ == State::SwitchedOff) state_ = State::On;
}

void PowerWatch::sensors_sent(Clock::time_point, const Readings& sent) {
    // last_line_ is left alone: this line comes from the simulator and must not break the
    // controller's silence.
    last_sent_ = sent;
}

void PowerWatch::sensor_request(Clock::time_point at) {
    last_request_ = at;
    last_line_ = at;
    if (state_ == State::SwitchedOff) state_ = State::On;
}

void PowerWatch::interrupt(Clock::time_point at, int front_cm, bool bumped) {
    last_interrupt_ = Interrupt{at, front_cm, bumped};
}

bool PowerWatch::quiet_and_off() const {
    // An empty optional equals neither value, so a controller that has not yet sent both commands
    // since the press is not judged.
    return state_ == State::On && motion_ == Motion::Stop && suction_ == Suction::Off;
}

std::optional<PowerWatch::SwitchOff> PowerWatch::check(Clock::time_point now) {
    // Exactly kSilence is not yet enough. Changing state_ below makes quiet_and_off() false, so
    // one silence is reported once.
    if (!quiet_and_off() || now - last_line_ <= kSilence) return std::nullopt;
    state_ = State::SwitchedOff;
    // Age is measured to the last line, not to `now`. With a turn at 10 s, a forward drive at 12 s
    // and a last line at 14 s, the turn is named; with a last line at 16 s, the forward drive is.
    const std::optional<Move>& before =
        last_escape_ && last_line_ - last_escape_->at <= kEscapeRecent ? last_escape_ : last_move_;
    SwitchOff off;
    off.at = last_line_;
    off.after = before ? describe(before->motion) : "before it moved";
    off.last_commands = last_commands_;
    off.power_on_at = power_on_at_;
    if (before && before->motion != Motion::Forward) {
        off.escape = before->motion;
        off.escape_interrupt = before->after_interrupt;
        // Without a request since the escape began, the stored readings may describe the robot
        // before it turned, so they are left out.
        if (last_request_ && *last_request_ >= before->at) {
            off.reading_after_escape = before_last_command_;
        }
    }
    // Kept for switched_off() until the next POWER ON, even if the controller talks again.
    switched_off_ = std::move(off);
    return switched_off_;
}

PowerWatch::Clock::time_point PowerWatch::next_check() const {
    // The extra millisecond gets past the strict comparison in check(), which would still find
    // nothing at exactly kSilence.
    return quiet_and_off() ? last_line_ + kSilence + std::chrono::milliseconds(1)
                           : Clock::time_point::max();
}

std::string_view to_string(PowerWatch::State state) {
    switch (state) {
        case PowerWatch::State::Off:
            return "off";
        case PowerWatch::State::On:
            return "on";
        case PowerWatch::State::SwitchedOff:
            return "switched_off";
    }
    return "?";
}

}  // namespace lumo_sim
