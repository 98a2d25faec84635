// Reading traces back, from bytes: every kind of line the writer makes, and files that are cut
// short, damaged, newer or no trace at all.
#include "replay/trace_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/state_board.h"
#include "app/trace_writer.h"

namespace lumo_sim::replay {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TraceHeader sample_header() {
    TraceHeader h;
    h.lumo_sim = "9.9.9";
    h.started_utc = "2026-12-16T09:00:00Z";
    h.map_name = "box";
    h.map_text = "#####\n#.R.#\n#####\n";
    h.seed = 7;
    h.noise = 0.05;
    h.beam_deg = 25.0;
    h.sensor_noise_cm = 1.5;
    h.start = {12.5, 7.5, 0.1 + 1e-15};  // a heading that degrees would not carry to the bit
    h.pose_period_ms = 100.0;
    h.duration_s = 30.0;
    h.app = "/bin/lumo_app";
    return h;
}

// A trace as lumo_sim writes one, with every kind of line once.
std::string written_trace() {
    const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) /
                                       ("every_" + std::to_string(::getpid()) + ".jsonl");
    {
        TraceWriter trace(file);
        trace.header(sample_header());
        trace.connected(1.0, true);
        trace.power(2.0, true);
        trace.wire(2.0, Direction::Out, R"({"type": "BUTTON_ON"})");
        trace.controller_state(2.5, "on");
        trace.wire(3.123456789, Direction::In, "not json \xff");
        trace.note(3.123456789, "ignored line: not JSON");
        trace.motion(10.0, 2, Motion::Forward);
        trace.suction(11.0, 2, Suction::Up);
        trace.pose(15.0, {20.0, 7.5, radians(90.0)});
        trace.wire(16.0, Direction::AppOut, "[System] POWER ON");
        trace.interrupt(20.0, 4, 18, true, false);
        SelfPowerOffView off;
        off.t_s = 4.2;
        off.pose = {105.4449, 7.5, 0.3};  // kept whole: the summary rounds it once, not twice
        off.after = "while driving forward";
        off.last_commands = {"a", "b"};
        off.console = {"bye"};
        trace.self_power_off(4200.0, off);
        trace.room(5000.0, 999, "other", "###\n#R#\n###\n", {7.5, 7.5, 0.0});
        trace.controller_ended(6000.0, "exited with status 0");
        trace.end(7000.0, 400);
    }
    return read_file(file);
}

TEST(TraceReader, ReadsTheHeaderAndEveryKindOfLineTheWriterMakes) {
    const Trace trace = read_trace(written_trace());
    const TraceHeader& h = trace.header;
    EXPECT_EQ(h.format, TraceHeader::kFormat);
    EXPECT_EQ(h.lumo_sim, "9.9.9");
    EXPECT_EQ(h.started_utc, "2026-12-16T09:00:00Z");
    EXPECT_EQ(h.map_name, "box");
    EXPECT_EQ(h.map_text, "#####\n#.R.#\n#####\n");
    EXPECT_EQ(h.seed, 7u);
    EXPECT_EQ(h.noise, 0.05);
    EXPECT_EQ(h.sensor_noise_cm, 1.5);
    EXPECT_EQ(h.start.heading_rad, sample_header().start.heading_rad) << "to the bit";
    EXPECT_EQ(h.duration_s, 30.0);
    EXPECT_EQ(h.app, "/bin/lumo_app");
    EXPECT_FALSE(trace.truncated);
    EXPECT_EQ(trace.unknown_lines, 0u);

    ASSERT_EQ(trace.entries.size(), 15u);
    const auto& e = trace.entries;
    EXPECT_TRUE(std::get<ConnectionChange>(e[0].line).connected);
    EXPECT_TRUE(std::get<PowerChange>(e[1].line).on);
    EXPECT_EQ(std::get<WireEntry>(e[2].line).direction, Direction::Out);
    EXPECT_EQ(std::get<ControllerStateChange>(e[3].line).state, PowerWatch::State::On);
    EXPECT_EQ(e[4].t_ms, 3.123457) << "times are kept to the nanosecond";
    EXPECT_EQ(std::get<WireEntry>(e[4].line).text, "not json \xef\xbf\xbd")
        << "bytes that are not UTF-8 are replaced, not lost with the line";
    EXPECT_EQ(std::get<Note>(e[5].line).text, "ignored line: not JSON");
    EXPECT_EQ(std::get<MotionChange>(e[6].line).motion, Motion::Forward);
    EXPECT_EQ(std::get<MotionChange>(e[6].line).step, 2);
    EXPECT_EQ(std::get<SuctionChange>(e[7].line).suction, Suction::Up);
    EXPECT_NEAR(std::get<PoseSample>(e[8].line).pose.heading_rad, radians(90.0), 1e-4);
    EXPECT_EQ(std::get<WireEntry>(e[9].line).direction, Direction::AppOut);
    const auto& interrupt = std::get<InterruptRecord>(e[10].line);
    EXPECT_EQ(interrupt.step, 4);
    EXPECT_EQ(interrupt.front_cm, 18);
    EXPECT_TRUE(interrupt.bumped);
    EXPECT_FALSE(interrupt.delivered);
    const SelfPowerOffView& off = std::get<SelfPowerOffRecord>(e[11].line).view;
    EXPECT_EQ(off.t_s, 4.2);
    EXPECT_EQ(off.pose.x_cm, 105.4449);
    EXPECT_EQ(off.pose.heading_rad, 0.3);
    EXPECT_EQ(off.after, "while driving forward");
    EXPECT_THAT(off.last_commands, ElementsAre("a", "b"));
    EXPECT_THAT(off.console, ElementsAre("bye"));
    const auto& room = std::get<RoomStart>(e[12].line);
    EXPECT_EQ(room.ended_step, 999);
    EXPECT_EQ(room.map_name, "other");
    EXPECT_EQ(room.map_text, "###\n#R#\n###\n");
    EXPECT_EQ(std::get<ControllerEnded>(e[13].line).how, "exited with status 0");
    EXPECT_EQ(std::get<TraceEnd>(e[14].line).step, 400);
}

TEST(TraceReader, ALastLineCutShortIsLeftOutAndSaidSo) {
    const std::string whole = written_trace();
    // Cut in the middle of the last line (the controller's end), as a crash mid-write would.
    const std::string cut = whole.substr(0, whole.size() - 20);
    const Trace trace = read_trace(cut);
    EXPECT_TRUE(trace.truncated);
    ASSERT_FALSE(trace.entries.empty());
    EXPECT_TRUE(std::holds_alternative<ControllerEnded>(trace.entries.back().line))
        << "everything up to the last whole line is kept";
}

TEST(TraceReader, LinesOfAnUnknownKindAreCountedAndLeftOut) {
    const std::string text = written_trace() + R"({"t_ms": 8000, "weather": "sunny"})" + "\n";
    const Trace trace = read_trace(text);
    EXPECT_EQ(trace.unknown_lines, 1u);
    EXPECT_EQ(trace.entries.size(), 15u);
}

struct Refused {
    const char* name;
    std::string text;
    const char* says;
};

class TraceReaderRefuses : public ::testing::TestWithParam<Refused> {};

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
        Refused{"HeaderCutShort", "{\"lumo_trace\": 1, \"map\"", "first line is cut short"},
        Refused{"BeforeHeaders", "{\"t_ms\": 0.5, \"pose\": {}}\n", "has no header"},
        Refused{"Newer", header_line("\"lumo_trace\":1", "\"lumo_trace\":2"),
                "format 2, newer than this lumo_sim reads (1)"},
        Refused{"FormatZero", header_line("\"lumo_trace\":1", "\"lumo_trace\":0"),
                "not one lumo_sim knows"},
        Refused{"HeaderWithoutMap", header_line("\"map\"", "\"mop\""),
                "header is damaged: it has no \"map\""},
        Refused{"DamagedMiddle", header_line() + "{\"t_ms\": 1, \"dir\": \"in\"\n{}\n",
                "line 2 of the trace is not a JSON object"},
        Refused{"BadStep", header_line() + "{\"t_ms\": 1, \"step\": -3, \"motion\": \"STOP\"}\n",
                "line 2 of the trace is damaged: its \"step\" is not a whole number"},
        Refused{"BadMotion", header_line() + "{\"t_ms\": 1, \"step\": 3, \"motion\": \"FLY\"}\n",
                "not one this lumo_sim knows: FLY"},
        Refused{"NoTime", header_line() + "{\"note\": \"hi\"}\n",
                "line 2 of the trace is damaged: it has no \"t_ms\""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(TraceReader, NamesTheFileAndRefusesOneThatIsMissing) {
    const std::filesystem::path missing =
        std::filesystem::path(::testing::TempDir()) / "gone.jsonl";
    try {
        load_trace(missing);
        FAIL() << "read";
    } catch (const TraceError& e) {
        EXPECT_THAT(e.what(), HasSubstr("gone.jsonl: cannot read the trace"));
    }
}

}  // namespace
}  // namespace lumo_sim::replay
