/*
 * Sends each event of a run to up to three places: the wire log, the trace and the console, the
 * last two being optional. Times arrive as clock points and are written as milliseconds since the
 * start, so start() has to come before the first event. Wire lines stay off the console, notes go
 * to trace and console, and details to the trace alone.
 */
#include "app/recorder.h"

#include <cstdio>
#include <string>

namespace lumo_sim {

Recorder::Recorder(WireLog& wire_log, std::ostream* console, TraceWriter* trace)
    : wire_log_(wire_log), console_(console), trace_(trace) {}

double Recorder::ms_since_start(Clock::time_point at) const {
    return std::chrono::duration<double, std::milli>(at - start_).count();
}

void Recorder::wire(Clock::time_point at, Direction direction, std::string_view line) {
    const double t = ms_since_start(at);
    if (trace_) trace_->wire(t, direction, line);
    wire_log_.add(t, direction, line);
}

void Recorder::ignored(Clock::time_point at, std::string_view line, std::string_view reason) {
    const double t = ms_since_start(at);
    wire_log_.add(t, Direction::In, line, reason);
    if (trace_) {
        // An overlong line arrives here without its text, so there is nothing to trace but the
        // reason.
        if (!line.empty()) trace_->wire(t, Direction::In, line);
        trace_->note(t, "ignored line: " + std::string(reason));
    }
    // Keeps a controller that sends much rubbish from flooding the console; the last line shown
    // says so.
    if (ignored_shown_ < kIgnoredLinesShown) {
        ++ignored_shown_;
        print(t,
              "ignored line (" + std::string(reason) + ")" +
                  (ignored_shown_ == kIgnoredLinesShown ? "; further ones are only counted" : ""));
    }
}

void Recorder::note(Clock::time_point at, std::string_view text) {
    const double t = ms_since_start(at);
    if (trace_) trace_->note(t, text);
    print(t, text);
}

void Recorder::detail(Clock::time_point at, std::string_view text) {
    if (trace_) trace_->note(ms_since_start(at), text);
}

void Recorder::print(double t_ms, std::string_view text) {
    if (!console_) return;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%9.3f] ", t_ms / 1000.0);
    *console_ << stamp << text << std::endl;
}

}  // namespace lumo_sim
