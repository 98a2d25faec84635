// Where the recorder sends the run's story: the trace (read back as a replay reads it), the
// viewer's wire log, lumo_sim's console and the controller's console log, each on its clock.
#include "live/recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "replay/trace_reader.h"
#include "support/temp_folder.h"

namespace lumo_sim {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using Clock = Recorder::Clock;

// A newline at the end adds no empty line, and empty text gives an empty vector, so comparing with
// an empty vector means that nothing was printed.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A recorder and everything it writes to, for a run that started at `start` and whose room
// started 5 s later.
class Rig {
  public:
    // The trace gets its header before any event, and load_trace returns it apart from the
    // entries, so a test that records one event finds exactly one entry. The two starts are 5 s
    // apart to tell the clocks from each other: a stamp taken from the wrong one is off by 5000
    // ms.
    Rig() : trace_writer_(folder_ / "trace.jsonl") {
        trace_writer_.header(TraceHeader{});
        recorder_.start(kStart);
        recorder_.start_room(kStart + 5s);
        recorder_.log_console_to(&console_log_);
    }

    Recorder& recorder() { return recorder_; }
    static Clock::time_point at(std::chrono::milliseconds since_start) {
        return kStart + since_start;
    }

    // The writer still has the file open here, so its buffered lines must be flushed before the
    // file is read back. The result is a fresh copy of all that was recorded so far.
    std::vector<replay::TraceEntry> trace() {
        trace_writer_.flush();
        return replay::load_trace(folder_ / "trace.jsonl").entries;
    }
    std::vector<WireRecord> wire() const { return wire_log_.since(0); }
    std::vector<std::string> console() const { return lines_of(console_.str()); }
    std::vector<std::string> console_log() const { return lines_of(console_log_.str()); }

  private:
    // Far from the clock's zero on purpose of the checks: a stamp that forgot to subtract the
    // start would read 360006250 ms instead of 6250 ms.
    static constexpr Clock::time_point kStart{std::chrono::hours(100)};

    // The order of these members matters. The folder must exist before the writer opens a file in
    // it, and the recorder comes last because it is given the wire log, the console and the
    // writer. Destruction runs the other way, so the recorder goes first and the folder last.
    const test::TempFolder folder_{"lumo_recorder"};
    TraceWriter trace_writer_;
    WireLog wire_log_;
    std::ostringstream console_;
    std::ostringstream console_log_;
    Recorder recorder_{wire_log_, &console_, &trace_writer_};
};

// An event 6.25 s into the run, 1.25 s into its room.
struct Routed {
    const char* what;
    RunEvent event;
    // When empty, the test demands that the wire log stays empty, and the text and note below are
    // not looked at.
    std::optional<Direction> wire;  // the wire log's record of it, if it has one
    std::string wire_text;
    std::string wire_note;
    std::string console;  // lumo_sim's console, if it shows it
};

TEST(Recorder, SendsEachEventWhereItBelongsStampedOnItsClock) {
    const std::vector<Routed> cases = {
        {"sent", LineSent{R"({"type": "SENSORS"})"}, Direction::Out, R"({"type": "SENSORS"})", "",
         ""},
        {"sensor request", LineReceived{"get", SensorRequest{}}, Direction::In, "get", "", ""},
        {"command", LineReceived{"drive", ControlCommand{Motion::Forward, std::nullopt}},
         Direction::In, "drive", "", ""},
        {"ignored", LineReceived{"junk", InvalidLine{"not JSON"}}, Direction::In, "junk",
         "not JSON", "[    1.250] ignored line (not JSON)"},
        {"power press", PowerPress{true}, std::nullopt, "", "", ""},
        {"motion change", MotionChange{2, Motion::Forward}, std::nullopt, "", "", ""},
        {"interrupt", InterruptRaised{7, 12, false, true}, std::nullopt, "", "", ""},
        {"run end", RunEnd{9}, std::nullopt, "", "", ""},
    };
    for (const Routed& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each case keeps the counts at one record and starts the tally of ignored
        // lines afresh.
        Rig rig;
        rig.recorder().event(Rig::at(6250ms), c.event);

        const auto trace = rig.trace();
        ASSERT_EQ(trace.size(), 1u);
        EXPECT_EQ(trace[0].t_ms, 6250.0) << "the trace counts from the run's start";
        ASSERT_TRUE(std::holds_alternative<RunEvent>(trace[0].line));
        // Only the kind of event is compared, as the index of the variant's alternative; the
        // fields of the event are not checked here.
        EXPECT_EQ(std::get<RunEvent>(trace[0].line).index(), c.event.index());

        const auto wire = rig.wire();
        if (c.wire) {
            ASSERT_EQ(wire.size(), 1u);
            // The event comes 6250 ms into the run and the room began at 5000 ms, which leaves
            // 1250 ms. The console shows the same moment in seconds, as 1.250.
            EXPECT_EQ(wire[0].t_ms, 1250.0) << "the wire log counts from the room's start";
            EXPECT_EQ(wire[0].direction, *c.wire);
            EXPECT_EQ(wire[0].text, c.wire_text);
            EXPECT_EQ(wire[0].note, c.wire_note);
        } else {
            EXPECT_TRUE(wire.empty());
        }
        EXPECT_EQ(rig.console(),
                  c.console.empty() ? std::vector<std::string>{} : std::vector{c.console});
        EXPECT_TRUE(rig.console_log().empty());
    }
}

TEST(Recorder, ShowsAtMostItsLimitOfIgnoredLinesAndKeepsThemAll) {
    Rig rig;
    // Five lines past the limit, so that the console has to fall silent while the wire log and the
    // trace go on recording.
    const std::size_t ignored = Recorder::kIgnoredLinesShown + 5;
    for (std::size_t i = 0; i < ignored; ++i) {
        const auto at = Rig::at(6000ms + std::chrono::milliseconds(i));
        rig.recorder().event(at,
                             LineReceived{"junk " + std::to_string(i), InvalidLine{"not JSON"}});
        // Lines acted on in between count for nothing.
        rig.recorder().event(at, LineReceived{"get", SensorRequest{}});
    }
    const auto console = rig.console();
    ASSERT_EQ(console.size(), Recorder::kIgnoredLinesShown);
    // The last line shown is the one that announces the silence. The line before it must still
    // have the plain ending, so the announcement comes neither early nor twice.
    EXPECT_THAT(console[console.size() - 2], EndsWith("] ignored line (not JSON)"));
    EXPECT_THAT(console.back(),
                EndsWith("] ignored line (not JSON); further ones are only counted"));

    const auto wire = rig.wire();
    // Each turn of the loop records two lines, one ignored and one sensor request, and neither the
    // wire log nor the trace drops any.
    EXPECT_EQ(wire.size(), 2 * ignored);
    EXPECT_EQ(std::count_if(wire.begin(), wire.end(),
                            [](const WireRecord& r) { return r.note == "not JSON"; }),
              static_cast<std::ptrdiff_t>(ignored))
        << "the wire log keeps every ignored line with why";
    EXPECT_EQ(rig.trace().size(), 2 * ignored);
}

// A line of the controller's console 7.5 s into the run, 2.5 s into its room.
struct ConsoleCase {
    ConsoleStream stream;
    Direction direction;
    std::string logged;  // in the console log
    std::string shown;   // on lumo_sim's console, if at all
};

TEST(Recorder, ConsoleLinesGoToTheLogAndOnlyErrorsToLumoSimsConsole) {
    const std::vector<ConsoleCase> cases = {
        {ConsoleStream::Out, Direction::AppOut, "[    2.500] battery low", ""},
        {ConsoleStream::Err, Direction::AppErr, "[    2.500] stderr: battery low",
         "[    2.500] controller: battery low"},
    };
    for (const ConsoleCase& c : cases) {
        SCOPED_TRACE(to_string(c.direction));
        Rig rig;
        // At 7500 ms of the run the room is 2500 ms old. The trace and the wire log keep the bare
        // text; the prefixes that tell errors apart are added only for readers, "stderr: " in the
        // console log and "controller: " on lumo_sim's console.
        rig.recorder().console(Rig::at(7500ms), c.stream, "battery low");

        const auto trace = rig.trace();
        ASSERT_EQ(trace.size(), 1u);
        EXPECT_EQ(trace[0].t_ms, 7500.0);
        // Asking for the wrong alternative throws, so an entry that was read back as something
        // other than console output fails the test here.
        const auto& entry = std::get<replay::ConsoleEntry>(trace[0].line);
        EXPECT_EQ(entry.stream, c.direction);
        EXPECT_EQ(entry.text, "battery low");

        const auto wire = rig.wire();
        ASSERT_EQ(wire.size(), 1u);
        EXPECT_EQ(wire[0].t_ms, 2500.0);
        EXPECT_EQ(wire[0].direction, c.direction);
        EXPECT_EQ(wire[0].text, "battery low");

        EXPECT_EQ(rig.console_log(), std::vector{c.logged});
        EXPECT_EQ(rig.console(),
                  c.shown.empty() ? std::vector<std::string>{} : std::vector{c.shown});
    }
}

TEST(Recorder, NotesGoToTheConsoleAndDetailsOnlyToTheTrace) {
    Rig rig;
    rig.recorder().note(Rig::at(6000ms), "power on pressed");
    rig.recorder().detail(Rig::at(6500ms), "controller reconnected");

    const auto trace = rig.trace();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].t_ms, 6000.0);
    EXPECT_EQ(std::get<replay::Note>(trace[0].line).text, "power on pressed");
    EXPECT_EQ(trace[1].t_ms, 6500.0);
    EXPECT_EQ(std::get<replay::Note>(trace[1].line).text, "controller reconnected");
    // Stamped on the room's clock, 6000 - 5000 = 1000 ms, while the trace has 6000 ms for the same
    // note. The detail at 6500 ms must leave no line here.
    EXPECT_EQ(rig.console(), std::vector<std::string>{"[    1.000] power on pressed"});
    EXPECT_TRUE(rig.wire().empty());
    EXPECT_TRUE(rig.console_log().empty());
}

TEST(Recorder, WithoutATraceOrAConsoleTheWireLogStillHasItsLines) {
    WireLog wire_log;
    // Both pointers are null and no console log is set, so each call below has to pass over the
    // missing outputs by itself.
    Recorder recorder(wire_log, nullptr, nullptr);
    const Clock::time_point start{std::chrono::hours(1)};
    recorder.start(start);
    recorder.start_room(start);
    recorder.event(start + 1ms, LineSent{"out"});
    // Runs one past the limit, so the line that would announce the silence and the first one after
    // it are both reached without a console to print on.
    for (std::size_t i = 0; i <= Recorder::kIgnoredLinesShown; ++i) {
        recorder.event(start + 2ms, LineReceived{"junk", InvalidLine{"not JSON"}});
    }
    recorder.event(start + 3ms, PowerPress{true});
    recorder.console(start + 4ms, ConsoleStream::Err, "oops");
    recorder.note(start + 5ms, "note");
    recorder.detail(start + 6ms, "detail");

    const auto wire = wire_log.since(0);
    // One line sent, kIgnoredLinesShown + 1 ignored lines and one line of stderr make the limit
    // plus 3. The power press, the note and the detail add nothing to the wire log.
    ASSERT_EQ(wire.size(), Recorder::kIgnoredLinesShown + 3);
    EXPECT_EQ(wire.front().text, "out");
    EXPECT_EQ(wire.back().direction, Direction::AppErr);
    EXPECT_EQ(wire.back().t_ms, 4.0);
}

}  // namespace
}  // namespace lumo_sim
