// Reading traces back, from bytes: every kind of line the writer makes, and files that are cut
// short, damaged, newer or no trace at all.
#include "replay/trace_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "live/state_board.h"
#include "live/trace_writer.h"
#include "support/temp_folder.h"

namespace lumo_sim::replay {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Binary mode keeps the bytes exactly as the writer left them, with no newline translation. That
// matters because the tests cut the text by byte count and compare replaced UTF-8 bytes. A file
// that cannot be opened gives an empty string rather than an error.
std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// These values are shared by all the tests that start from a written trace. Several of them are
// also spelled out as text further down: "speed":20 and "seed":7 are searched for in the header
// line. Changing the seed or the speed here means changing those strings as well.
TraceHeader sample_header() {
    TraceHeader h;
    h.run.version = "9.9.9";
    h.run.seed = 7;
    h.run.noise = 0.05;
    h.run.beam_deg = 25.0;
    h.run.sensor_noise_cm = 1.5;
    h.run.duration_s = 30.0;
    h.run.app = "/bin/lumo_app";
    h.run.speed = 20;
    h.started_utc = "2026-12-16T09:00:00Z";
    h.map_name = "box";
    h.map_text = "#####\n#.R.#\n#####\n";
    h.start = {12.5, 7.5, 0.1 + 1e-15};  // a heading that degrees would not carry to the bit
    h.pose_period_ms = 100.0;
    return h;
}

// A trace as lumo_sim writes one, with every kind of line once.
std::string written_trace() {
    // The folder stays in scope until the text has been read, because the return value is built
    // before the locals are destroyed.
    const test::TempFolder folder("lumo_trace_reader");
    const std::filesystem::path file = folder / "every.jsonl";
    {
        // The writer lives in a block of its own so that it is destroyed before the file is read
        // back. Without the block the file would be read while the writer still had it open, and
        // lines it had not yet flushed could be absent from the text.
        TraceWriter trace(file);
        trace.header(sample_header());
        // The order of the calls from here on is the order of the entries: this event is entry 0
        // and the run's end is entry 19. The reading test picks entries by those numbers, so a
        // line added in the middle shifts every index after it, and the expected count of 20 with
        // them.
        trace.event(1.0, ConnectionChange{true});
        trace.event(2.0, PowerPress{true});
        trace.event(2.0, LineSent{R"({"type": "BUTTON_ON"})"});
        trace.event(2.5, ControllerPowerChange{PowerWatch::State::On});
        // The byte ff cannot occur in valid UTF-8, so this line shows what becomes of such input:
        // it comes back as ef bf bd, the replacement character. The time has more digits than a
        // trace keeps, so 3.123456789 ms is read back as 3.123457, which is six decimals of a
        // millisecond.
        trace.event(3.123456789, LineReceived{"not json \xff", InvalidLine{"not JSON"}});
        trace.note(3.123456789, "for people");
        trace.event(4.0, LineReceived{R"({"type": "GET_SENSORS"})", SensorRequest{}});
        trace.event(5.0, LineReceived{"drive", ControlCommand{Motion::Forward, Suction::Up}});
        trace.event(6.0, LineReceived{"suction", ControlCommand{std::nullopt, Suction::Off}});
        trace.event(10.0, MotionChange{2, Motion::Forward});
        trace.event(11.0, SuctionChange{2, Suction::Up});
        // A heading on a pose line is compared with a tolerance of 0.0001 rad later, while the
        // heading in the header and the one in the switch-off below are compared exactly.
        trace.pose(15.0, {20.0, 7.5, radians(90.0)});
        trace.console(16.0, Direction::AppOut, "[System] POWER ON");
        trace.event(20.0, InterruptRaised{4, 18, true, false});
        SelfPowerOff off;
        off.view.t_s = 4.2;
        off.view.pose = {105.4449, 7.5, 0.3};  // kept whole: the summary rounds it once, not twice
        off.view.after = "while driving forward";
        off.view.last_commands = {"a", "b"};
        off.view.console = {"bye"};
        trace.event(4200.0, off);
        trace.event(4300.0, PowerPress{true, true});
        trace.event(4900.0, TimeUp{});
        trace.event(5000.0, RoomStart{999, "other", "###\n#R#\n###\n", {7.5, 7.5, 0.0}});
        // The event's own time is 6000 ms, but the controller's end is 5999.123456 ms. The two
        // differ on purpose of the check: a reader that took the line's time for the moment of the
        // end would give the wrong count of nanoseconds.
        trace.event(6000.0, ControllerExit{"exited with status 0",
                                           std::chrono::nanoseconds(5'999'123'456)});
        // The run's end has to stay the last line, with the controller's exit just before it. The
        // test of a cut trace removes part of this line and expects the exit to be the last entry
        // left.
        trace.event(7000.0, RunEnd{400});
    }
    return read_file(file);
}

// Takes the first line with its newline and drops the speed from it, which leaves a header with no
// entries after it. The comma is part of what is erased so that the rest stays valid JSON, so
// "speed" must not become the last key of its object. If the text is not found, erase throws
// std::out_of_range instead of leaving the header unchanged.
std::string header_line_without_speed() {
    const std::string text = written_trace();
    std::string header = text.substr(0, text.find('\n') + 1);
    const std::string speed = "\"speed\":20,";
    header.erase(header.find(speed), speed.size());
    return header;
}

// An entry's line is a variant, and a RunEvent inside it is a variant again, hence the two
// std::get. An index past the end or a different kind of event throws, which fails the test rather
// than reading something wrong. The result refers into the trace, so the trace must outlive it.
template <typename Event>
const Event& event_at(const Trace& trace, std::size_t i) {
    return std::get<Event>(std::get<RunEvent>(trace.entries.at(i).line));
}

TEST(TraceReader, ReadsTheHeaderAndEveryKindOfLineTheWriterMakes) {
    const Trace trace = read_trace(written_trace());
    const TraceHeader& h = trace.header;
    EXPECT_EQ(h.format, TraceHeader::kFormat);
    EXPECT_EQ(h.run.version, "9.9.9");
    EXPECT_EQ(h.started_utc, "2026-12-16T09:00:00Z");
    EXPECT_EQ(h.map_name, "box");
    EXPECT_EQ(h.map_text, "#####\n#.R.#\n#####\n");
    EXPECT_EQ(h.run.seed, 7u);
    EXPECT_EQ(h.run.noise, 0.05);
    EXPECT_EQ(h.run.beam_deg, 25.0);
    EXPECT_EQ(h.run.sensor_noise_cm, 1.5);
    // An exact comparison, unlike the one for pose lines: the extra 1e-15 in the sample's heading
    // would be lost by a detour through degrees or by fewer printed digits.
    EXPECT_EQ(h.start.heading_rad, sample_header().start.heading_rad) << "to the bit";
    EXPECT_EQ(h.run.duration_s, 30.0);
    EXPECT_EQ(h.run.app, "/bin/lumo_app");
    EXPECT_EQ(h.run.speed, 20);
    EXPECT_EQ(read_trace(header_line_without_speed()).header.run.speed, 1)
        << "traces from before sped-up clocks ran in real time";
    EXPECT_FALSE(trace.truncated);
    EXPECT_EQ(trace.unknown_lines, 0u);

    // An ASSERT, because the checks below index entries by number, some of them with an unchecked
    // operator[]. With fewer entries they would read past the end of the vector.
    ASSERT_EQ(trace.entries.size(), 20u);
    EXPECT_TRUE(event_at<ConnectionChange>(trace, 0).connected);
    EXPECT_TRUE(event_at<PowerPress>(trace, 1).on);
    // Entry 1 was written without the second argument of PowerPress and entry 15 with it, so
    // between them they check that the flag is read both ways.
    EXPECT_FALSE(event_at<PowerPress>(trace, 1).again);
    EXPECT_EQ(event_at<LineSent>(trace, 2).line, R"({"type": "BUTTON_ON"})");
    EXPECT_EQ(event_at<ControllerPowerChange>(trace, 3).state, PowerWatch::State::On);
    EXPECT_EQ(trace.entries[4].t_ms, 3.123457) << "times are kept to the nanosecond";
    const auto& ignored = event_at<LineReceived>(trace, 4);
    EXPECT_EQ(ignored.line, "not json \xef\xbf\xbd")
        << "bytes that are not UTF-8 are replaced, not lost with the line";
    EXPECT_EQ(std::get<InvalidLine>(ignored.what).reason, "not JSON");
    EXPECT_EQ(std::get<Note>(trace.entries[5].line).text, "for people");
    EXPECT_TRUE(std::holds_alternative<SensorRequest>(event_at<LineReceived>(trace, 6).what));
    EXPECT_EQ(std::get<ControlCommand>(event_at<LineReceived>(trace, 7).what),
              (ControlCommand{Motion::Forward, Suction::Up}));
    EXPECT_EQ(std::get<ControlCommand>(event_at<LineReceived>(trace, 8).what),
              (ControlCommand{std::nullopt, Suction::Off}))
        << "what a command leaves as it was stays unset";
    EXPECT_EQ(event_at<MotionChange>(trace, 9).motion, Motion::Forward);
    EXPECT_EQ(event_at<MotionChange>(trace, 9).step, 2);
    EXPECT_EQ(event_at<SuctionChange>(trace, 10).suction, Suction::Up);
    EXPECT_NEAR(std::get<PoseSample>(trace.entries[11].line).pose.heading_rad, radians(90.0), 1e-4);
    EXPECT_EQ(std::get<ConsoleEntry>(trace.entries[12].line).stream, Direction::AppOut);
    const auto& interrupt = event_at<InterruptRaised>(trace, 13);
    EXPECT_EQ(interrupt.step, 4);
    EXPECT_EQ(interrupt.front_cm, 18);
    EXPECT_TRUE(interrupt.bumped);
    EXPECT_FALSE(interrupt.delivered);
    const SelfPowerOffView& off = event_at<SelfPowerOff>(trace, 14).view;
    EXPECT_EQ(off.t_s, 4.2);
    EXPECT_EQ(off.pose.x_cm, 105.4449);
    EXPECT_EQ(off.pose.heading_rad, 0.3);
    EXPECT_EQ(off.after, "while driving forward");
    EXPECT_THAT(off.last_commands, ElementsAre("a", "b"));
    EXPECT_THAT(off.console, ElementsAre("bye"));
    EXPECT_TRUE(event_at<PowerPress>(trace, 15).again);
    EXPECT_TRUE(std::holds_alternative<TimeUp>(std::get<RunEvent>(trace.entries[16].line)));
    const auto& room = event_at<RoomStart>(trace, 17);
    EXPECT_EQ(room.ended_step, 999);
    EXPECT_EQ(room.map_name, "other");
    EXPECT_EQ(room.map_text, "###\n#R#\n###\n");
    const auto& exit = event_at<ControllerExit>(trace, 18);
    EXPECT_EQ(exit.how, "exited with status 0");
    EXPECT_EQ(exit.at.count(), 5'999'123'456) << "when it ended, to the nanosecond";
    EXPECT_EQ(event_at<RunEnd>(trace, 19).step, 400);
}

// Taking off 20 bytes removes the final newline and the 19 characters before it. The cut falls
// inside the last line only while that line is longer than 19 characters; with a shorter one it
// would reach the controller's exit as well, and the expectation below would no longer hold.
TEST(TraceReader, ALastLineCutShortIsLeftOutAndSaidSo) {
    const std::string whole = written_trace();
    // Cut in the middle of the last line (the run's end), as a crash mid-write would.
    const std::string cut = whole.substr(0, whole.size() - 20);
    const Trace trace = read_trace(cut);
    EXPECT_TRUE(trace.truncated);
    ASSERT_FALSE(trace.entries.empty());
    EXPECT_TRUE(
        std::holds_alternative<ControllerExit>(std::get<RunEvent>(trace.entries.back().line)))
        << "everything up to the last whole line is kept";
}

// The added line is whole, valid JSON with a time, and only its key is strange. Such a line is
// counted and passed over, so the 20 written entries remain, whereas a line that is not JSON in
// the middle of a trace is refused, as the table below shows.
TEST(TraceReader, LinesOfAnUnknownKindAreCountedAndLeftOut) {
    const std::string text = written_trace() + R"({"t_ms": 8000, "weather": "sunny"})" + "\n";
    const Trace trace = read_trace(text);
    EXPECT_EQ(trace.unknown_lines, 1u);
    EXPECT_EQ(trace.entries.size(), 20u);
}

// One text that must not be read, and a part of the message it must give. The name becomes the end
// of the test's name, so it has to be unique in the table and made of letters and digits.
struct Refused {
    const char* name;
    std::string text;
    const char* says;
};

class TraceReaderRefuses : public ::testing::TestWithParam<Refused> {};

// Only a TraceError counts as a refusal; another type of exception escapes the catch and fails the
// test. FAIL is reached when the text was read after all.
TEST_P(TraceReaderRefuses, WithOneClearSentence) {
    try {
        read_trace(GetParam().text);
        FAIL() << "read";
    } catch (const TraceError& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().says));
    }
}

std::string header_line() {
    const std::string text = written_trace();
    return text.substr(0, text.find('\n') + 1);
}

// Replaces the first match only and leaves the rest of the header valid, so that each refusal has
// a single cause. A search text the header does not hold makes replace throw std::out_of_range, so
// a change in how the writer spells a key shows up at once.
std::string header_line(const std::string& replace_from, const std::string& replace_to) {
    std::string header = header_line();
    header.replace(header.find(replace_from), replace_from.size(), replace_to);
    return header;
}

INSTANTIATE_TEST_SUITE_P(
    Files, TraceReaderRefuses,
    ::testing::Values(
        Refused{"Empty", "", "empty"},
        Refused{"Text", "hello\nworld\n", "not a trace: its first line is not a JSON object"},
        Refused{"OtherJson", "{\"name\": \"x\"}\n",
                "not a trace: its first line is not a trace header"},
        Refused{"HeaderCutShort", "{\"lumo_trace\": 2, \"map\"", "first line is cut short"},
        Refused{"BeforeHeaders", "{\"t_ms\": 0.5, \"pose\": {}}\n", "has no header"},
        // What the live page's Download saved before it saved the trace.
        Refused{"WireLog", "{\"seq\": 1, \"t_ms\": 0.5, \"dir\": \"out\", \"text\": \"{}\"}\n",
                "the file is a wire log, as the live page saved it without a trace, not a trace"},
        Refused{"Newer", header_line("\"lumo_trace\":2", "\"lumo_trace\":3"),
                "format 3, newer than this lumo_sim reads (2)"},
        // Its figures came partly from notes for people, which no longer say what they did.
        Refused{"Older", header_line("\"lumo_trace\":2", "\"lumo_trace\":1"),
                "format 1, from an older lumo_sim whose traces do not record every event"},
        Refused{"FormatZero", header_line("\"lumo_trace\":2", "\"lumo_trace\":0"),
                "not one lumo_sim knows"},
        Refused{"SpeedZero", header_line("\"speed\":20", "\"speed\":0"),
                "the trace's header: \"speed\" is not from 1 to 100"},
        Refused{"SpeedNotWhole", header_line("\"speed\":20", "\"speed\":2.5"),
                "the trace's header: \"speed\" is not a whole number"},
        Refused{"HeaderWithoutMap", header_line("\"map\"", "\"mop\""),
                "the trace's header: \"map\" is missing"},
        Refused{"DamagedMiddle", header_line() + "{\"t_ms\": 1, \"dir\": \"in\"\n{}\n",
                "line 2 of the trace is not a JSON object"},
        Refused{"BadStep", header_line() + "{\"t_ms\": 1, \"step\": -3, \"motion\": \"STOP\"}\n",
                "line 2 of the trace: \"step\" is not a whole number of at least 0"},
        Refused{"BadMotion", header_line() + "{\"t_ms\": 1, \"step\": 3, \"motion\": \"FLY\"}\n",
                "not one this lumo_sim knows: FLY"},
        Refused{"NoTime", header_line() + "{\"note\": \"hi\"}\n",
                "line 2 of the trace: \"t_ms\" is missing"},
        Refused{"ReceivedLineNotTakenForAnything",
                header_line() + "{\"t_ms\": 1, \"dir\": \"in\", \"line\": \"x\"}\n",
                "line 2 of the trace: \"as\" is missing"},
        Refused{
            "ReceivedLineTakenForAnUnknownKind",
            header_line() + "{\"t_ms\": 1, \"dir\": \"in\", \"line\": \"x\", \"as\": \"guess\"}\n",
            "line 2 of the trace: \"as\" is not one this lumo_sim knows: guess"},
        Refused{"CommandOfAnUnknownMotion",
                header_line() +
                    "{\"t_ms\": 1, \"dir\": \"in\", \"line\": \"x\", \"as\": \"command\", "
                    "\"set\": {\"motion\": \"FLY\"}}\n",
                "not one this lumo_sim knows: FLY"},
        Refused{"PressAgainNotAFlag",
                header_line() + "{\"t_ms\": 1, \"power\": \"on\", \"again\": \"yes\"}\n",
                "line 2 of the trace: \"again\" is not true or false"},
        Refused{"ControllerEndWithoutItsTime",
                header_line() + "{\"t_ms\": 1, \"controller_ended\": {\"how\": \"x\"}}\n",
                "line 2 of the trace.controller_ended: \"at_ms\" is missing"},
        Refused{"SwitchOffCommandsNotText",
                header_line() +
                    "{\"t_ms\": 1, \"self_power_off\": {\"t_s\": 1, \"pose\": {\"x_cm\": 1, "
                    "\"y_cm\": 1, \"heading_rad\": 0}, \"after\": \"x\", \"last_commands\": [1], "
                    "\"console\": []}}\n",
                "line 2 of the trace.self_power_off: \"last_commands\" holds something other "
                "than a string"}),
    [](const auto& param) { return std::string(param.param.name); });

// The value is 2^64 - 1, the largest a 64-bit unsigned seed can hold. It fits neither a signed
// 64-bit integer nor a double, which would round it to 2^64, so it comes back whole only if it is
// read as an unsigned integer throughout.
TEST(TraceReader, ReadsEverySeedARunCanHave) {
    const Trace trace = read_trace(header_line("\"seed\":7", "\"seed\":18446744073709551615"));
    EXPECT_EQ(trace.header.run.seed, std::numeric_limits<std::uint64_t>::max());
}

// Nothing is ever written at this path, so opening it must fail. Unlike read_trace, which is given
// text, load_trace knows the file, and its message has to begin with the name for a user who
// passed several.
TEST(TraceReader, NamesTheFileAndRefusesOneThatIsMissing) {
    const test::TempFolder folder("lumo_trace_reader");
    const std::filesystem::path missing = folder / "gone.jsonl";
    try {
        load_trace(missing);
        FAIL() << "read";
    } catch (const TraceError& e) {
        EXPECT_THAT(e.what(), HasSubstr("gone.jsonl: cannot read the trace"));
    }
}

}  // namespace
}  // namespace lumo_sim::replay
