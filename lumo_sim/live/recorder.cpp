/*
 * Copies what happens in the run to up to four outputs: the trace, the wire log, the console and
 * the controller's console log. The trace is stamped from the run's start and the others from the
 * room's start, so start() and start_room() must be called before the first entry. An output whose
 * pointer is null is skipped; the wire log is a reference and has to outlive the recorder.
 */
#include "live/recorder.h"

#include <cstdio>
#include <string>

namespace lumo_sim {

Recorder::Recorder(WireLog& wire_log, std::ostream* console, TraceWriter* trace)
    : wire_log_(wire_log), console_(console), trace_(trace) {}

double Recorder::ms_since_start(Clock::time_point at) const {
    return std::chrono::duration<double, std::milli>(at - start_).count();
}

double Recorder::ms_since_room_start(Clock::time_point at) const {
    return std::chrono::duration<double, std::milli>(at - room_start_).count();
}

void Recorder::event(Clock::time_point at, const RunEvent& event) {
    if (trace_) trace_->event(ms_since_start(at), event);
    // The other kinds of event end at the trace.
    if (const auto* sent = std::get_if<LineSent>(&event)) {
        wire_log_.add(ms_since_room_start(at), Direction::Out, sent->line);
    } else if (const auto* received = std::get_if<LineReceived>(&event)) {
        if (const auto* bad = std::get_if<InvalidLine>(&received->what)) {
            ignored(at, received->line, bad->reason);
        } else {
            wire_log_.add(ms_since_room_start(at), Direction::In, received->line);
        }
    }
}

void Recorder::ignored(Clock::time_point at, std::string_view line, std::string_view reason) {
    wire_log_.add(ms_since_room_start(at), Direction::In, line, reason);
    // Lines are counted here only as they are shown: the twentieth brings ignored_shown_ up to the
    // limit and carries the closing notice, and the next one fails this test.
    if (ignored_shown_ < kIgnoredLinesShown && console_) {
        ++ignored_shown_;
        print(*console_, at,
              "ignored line (" + std::string(reason) + ")" +
                  (ignored_shown_ == kIgnoredLinesShown ? "; further ones are only counted" : ""));
    }
}

void Recorder::note(Clock::time_point at, std::string_view text) {
    if (trace_) trace_->note(ms_since_start(at), text);
    if (console_) print(*console_, at, text);
}

void Recorder::detail(Clock::time_point at, std::string_view text) {
    if (trace_) trace_->note(ms_since_start(at), text);
}

void Recorder::console(Clock::time_point at, ConsoleStream stream, std::string_view text) {
    const Direction direction =
        stream == ConsoleStream::Out ? Direction::AppOut : Direction::AppErr;
    if (trace_) trace_->console(ms_since_start(at), direction, text);
    wire_log_.add(ms_since_room_start(at), direction, text);
    if (console_log_) {
        print(*console_log_, at,
              stream == ConsoleStream::Err ? "stderr: " + std::string(text) : text);
    }
    if (console_ && stream == ConsoleStream::Err) {
        print(*console_, at, "controller: " + std::string(text));
    }
}

void Recorder::print(std::ostream& out, Clock::time_point at, std::string_view text) {
    char stamp[32];
    // 12345 ms into the room prints as "[   12.345] "; the fixed width keeps the texts aligned.
    std::snprintf(stamp, sizeof stamp, "[%9.3f] ", ms_since_room_start(at) / 1000.0);
    // endl flushes, so a line is out as soon as it is printed.
    out << stamp << text << std::endl;
}

}  // namespace lumo_sim
