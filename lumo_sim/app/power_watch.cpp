/*
 * Infers from the wire traffic alone that a controller has switched the robot off by itself: the
 * power is on, its last commands were stop and suction off, and then it falls silent. Button
 * presses, commands and sensor requests feed the state, and check() turns a long enough silence
 * into one SwitchOff. next_check() tells the caller when asking again is worthwhile.
 */
#include "app/power_watch.h"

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

}  // namespace

// Either press forgets the commands seen so far, so a controller must send stop and suction off
// anew before it can count as switched off. The last switch-off is dropped on ON and kept on OFF.
void PowerWatch::button(bool on, Clock::time_point at) {
    state_ = on ? State::On : State::Off;
    motion_.reset();
    suction_.reset();
    last_move_.reset();
    last_escape_.reset();
    last_commands_.clear();
    last_line_ = at;
    if (on) switched_off_.reset();
}

void PowerWatch::command(const ControlCommand& command, std::string_view line,
                         Clock::time_point at) {
    if (command.motion) {
        motion_ = command.motion;
        if (*command.motion != Motion::Stop) last_move_ = Move{*command.motion, at};
        if (*command.motion != Motion::Stop && *command.motion != Motion::Forward) {
            last_escape_ = Move{*command.motion, at};
        }
    }
    if (command.suction) suction_ = command.suction;
    last_commands_.emplace_back(line);
    if (last_commands_.size() > kCommandsKept) last_commands_.pop_front();
    last_line_ = at;
    // A controller that talks again after it seemed to have stopped is back on.
    if (state_ == State::SwitchedOff) state_ = State::On;
}

void PowerWatch::sensor_request(Clock::time_point at) {
    last_line_ = at;
    if (state_ == State::SwitchedOff) state_ = State::On;
}

// Motion and suction are empty until commanded, and empty equals neither value, so a controller
// that has said nothing yet does not match.
bool PowerWatch::quiet_and_off() const {
    return state_ == State::On && motion_ == Motion::Stop && suction_ == Suction::Off;
}

// Moving to SwitchedOff makes quiet_and_off() false, so one silence is reported once.
std::optional<PowerWatch::SwitchOff> PowerWatch::check(Clock::time_point now) {
    if (!quiet_and_off() || now - last_line_ <= kSilence) return std::nullopt;
    state_ = State::SwitchedOff;
    // A recent escape explains the stop better than a forward move that followed it.
    const std::optional<Move>& before =
        last_escape_ && last_line_ - last_escape_->at <= kEscapeRecent ? last_escape_ : last_move_;
    switched_off_ = SwitchOff{last_line_, before ? describe(before->motion) : "before it moved",
                              last_commands_};
    return switched_off_;
}

PowerWatch::Clock::time_point PowerWatch::next_check() const {
    // The extra millisecond is needed because check() wants the silence to be longer than
    // kSilence, not equal to it.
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
