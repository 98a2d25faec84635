// The trace as written to disk and read back by the replay's reader: every kind of line in order
// with its time, and what reaches the disk while the run goes on.
#include "live/trace_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "replay/trace_reader.h"
#include "support/temp_folder.h"

namespace lumo_sim {
namespace {

using replay::ConsoleEntry;
using replay::Note;
using replay::PoseSample;
using replay::TraceLine;

// The whole lines on disk, as a viewer handing the trace out while the run goes on finds them.
std::size_t lines_on_disk(const std::filesystem::path& file) {
    // Opened in binary so that the bytes are counted as they stand. A file that is empty or not
    // there gives 0, and a last line without its newline is not counted.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

// A header with every value fixed, shared by the tests below. The map text spans several lines, so
// it must be escaped to fit on the header's single line, and the heading of 2/3 has no finite
// decimal or binary form, so any rounding on the way to disk and back would show.
TraceHeader hall_header() {
    TraceHeader h;
    h.run.version = "1.2.3";
    h.run.seed = 11;
    h.started_utc = "2027-01-02T03:04:05Z";
    h.map_name = "hall";
    h.map_text = "####\n#R.#\n####\n";
    h.start = {7.5, 7.25, 2.0 / 3.0};
    h.pose_period_ms = 100.0;
    return h;
}

// A line of one kind, written at `t_ms` and read back at `read_t_ms`.
struct Written {
    // Used to label failures, so that a failed check inside the loop names the kind of line it
    // belongs to.
    const char* kind;
    double t_ms;
    // Differs from `t_ms` where that has more than six decimals, since times are kept to a
    // millionth of a millisecond.
    double read_t_ms;
    std::function<void(TraceWriter&, double)> write;
    std::function<void(const TraceLine&)> check;
};

TEST(TraceWriter, EveryKindOfLineReadsBackInOrderWithItsTime) {
    // Times round to the nearest nanosecond: 1.0000004 ms reads back as 1.0, 1.0000006 as
    // 1.000001. Poses keep three decimals of a centimetre and of a degree, so 12.34567 becomes
    // 12.346. The heading is compared with a small tolerance because it is converted between
    // radians and degrees. Each check takes out the expected type with std::get, which throws if
    // the line was read back as another kind.
    const std::vector<Written> lines = {
        {"event", 0.0, 0.0,
         [](TraceWriter& w, double t) {
             w.event(t, MotionChange{3, Motion::TurnLeft});
         },
         [](const TraceLine& line) {
             const auto& change = std::get<MotionChange>(std::get<RunEvent>(line));
             EXPECT_EQ(change.step, 3);
             EXPECT_EQ(change.motion, Motion::TurnLeft);
         }},
        {"stdout below a nanosecond", 1.0000004, 1.0,
         [](TraceWriter& w, double t) {
             w.console(t, Direction::AppOut, R"([System] "POWER" ON)");
         },
         [](const TraceLine& line) {
             const auto& entry = std::get<ConsoleEntry>(line);
             EXPECT_EQ(entry.stream, Direction::AppOut);
             EXPECT_EQ(entry.text, R"([System] "POWER" ON)");
         }},
        {"stderr not UTF-8", 1.0000006, 1.000001,
         [](TraceWriter& w, double t) { w.console(t, Direction::AppErr, "caf\xe9"); },
         [](const TraceLine& line) {
             const auto& entry = std::get<ConsoleEntry>(line);
             EXPECT_EQ(entry.stream, Direction::AppErr);
             EXPECT_EQ(entry.text, "caf\xef\xbf\xbd") << "replaced, not lost with the line";
         }},
        {"pose to a hundredth of a millimetre", 250.5, 250.5,
         [](TraceWriter& w, double t) {
             w.pose(t, {12.34567, 7.0004, radians(33.33333)});
         },
         [](const TraceLine& line) {
             const Pose& pose = std::get<PoseSample>(line).pose;
             EXPECT_EQ(pose.x_cm, 12.346);
             EXPECT_EQ(pose.y_cm, 7.0);
             EXPECT_DOUBLE_EQ(pose.heading_rad, radians(33.333));
         }},
        {"note an hour in", 3'600'000.123456789, 3'600'000.123457,
         [](TraceWriter& w, double t) { w.note(t, "two\nlines, a \\ and a \ttab"); },
         [](const TraceLine& line) {
             EXPECT_EQ(std::get<Note>(line).text, "two\nlines, a \\ and a \ttab");
         }},
    };
    const test::TempFolder folder("lumo_trace_writer");
    const auto file = folder / "trace.jsonl";
    {
        // The writer lives in its own scope so that its destruction brings the buffered lines to
        // disk before the file is read.
        TraceWriter trace(file);
        trace.header(hall_header());
        for (const Written& line : lines) line.write(trace, line.t_ms);
    }
    // Five lines and the header make six. The newlines within the note and the map text must not
    // add to that.
    EXPECT_EQ(lines_on_disk(file), lines.size() + 1) << "a line each, whatever their text holds";

    const replay::Trace trace = replay::load_trace(file);
    EXPECT_EQ(trace.header.run.version, "1.2.3");
    EXPECT_EQ(trace.header.run.seed, 11u);
    EXPECT_EQ(trace.header.started_utc, "2027-01-02T03:04:05Z");
    EXPECT_EQ(trace.header.map_name, "hall");
    EXPECT_EQ(trace.header.map_text, "####\n#R.#\n####\n");
    EXPECT_EQ(trace.header.start.x_cm, 7.5);
    EXPECT_EQ(trace.header.start.y_cm, 7.25);
    // The start is held exactly, unlike the poses, which are rounded.
    EXPECT_EQ(trace.header.start.heading_rad, 2.0 / 3.0) << "the start to the bit";
    EXPECT_EQ(trace.header.pose_period_ms, 100.0);
    EXPECT_FALSE(trace.truncated);
    EXPECT_EQ(trace.unknown_lines, 0u);
    // Fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ(trace.entries.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].kind);
        EXPECT_EQ(trace.entries[i].t_ms, lines[i].read_t_ms);
        lines[i].check(trace.entries[i].line);
    }
}

// The whole lines on disk after each of seven poses, the header included, for a writer asked to
// bring the file up to date every `every` poses. The file's buffer holds far more than these lines.
struct Flushing {
    // Values below one behave like 1, as the last two cases show.
    int every;
    // Entry i is the count expected after pose i + 1.
    std::vector<std::size_t> on_disk;
};

TEST(TraceWriter, PosesReachTheDiskEveryNthPose) {
    // With 3, nothing is on disk after two poses, not even the header. The third brings the header
    // and three poses, 4 lines, and the sixth brings 7. The seventh pose then waits in the buffer,
    // so the count stays at 7.
    const std::vector<Flushing> cases = {
        {1, {2, 3, 4, 5, 6, 7, 8}},  {3, {0, 0, 4, 4, 4, 7, 7}},
        {7, {0, 0, 0, 0, 0, 0, 8}},  {0, {2, 3, 4, 5, 6, 7, 8}},  // fewer than one: every pose
        {-2, {2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Flushing& c : cases) {
        SCOPED_TRACE("every " + std::to_string(c.every));
        const test::TempFolder folder("lumo_trace_writer");
        const auto file = folder / "trace.jsonl";
        TraceWriter trace(file, c.every);
        trace.header(hall_header());
        for (std::size_t i = 0; i < c.on_disk.size(); ++i) {
            trace.pose(100.0 * static_cast<double>(i), {10.0 + static_cast<double>(i), 20.0, 0.0});
            // Read while the writer is still open: closing it would bring out the rest and hide
            // what the pose count alone had caused.
            EXPECT_EQ(lines_on_disk(file), c.on_disk[i]) << "after pose " << i + 1;
        }
    }
}

TEST(TraceWriter, TheRunsEndAndAFlushReachTheDiskAtOnce) {
    const test::TempFolder folder("lumo_trace_writer");
    const auto file = folder / "trace.jsonl";
    // With 1000 poses between updates, the single pose below cannot bring anything to disk by
    // itself.
    TraceWriter trace(file, 1000);
    trace.header(hall_header());
    trace.pose(10.0, {10.0, 20.0, 0.0});
    trace.console(11.0, Direction::AppOut, "hello");
    trace.note(12.0, "power on");
    trace.event(13.0, PowerPress{true});
    EXPECT_EQ(lines_on_disk(file), 0u) << "nothing has asked for the disk yet";
    trace.event(20.0, RunEnd{4});
    // The end of the run takes everything before it along: header, pose, console line, note,
    // button press and the end itself.
    EXPECT_EQ(lines_on_disk(file), 6u);
    trace.note(21.0, "after the end");
    trace.flush();
    // The note after the end waits in the buffer until the flush brings it out as the seventh
    // line.
    EXPECT_EQ(lines_on_disk(file), 7u);
}

TEST(TraceWriter, StartsItsFileAfreshAndRefusesOneItCannotWrite) {
    const test::TempFolder folder("lumo_trace_writer");
    const auto file = folder / "trace.jsonl";
    // The temporary stream is closed at the end of this statement, so the old content is on disk
    // before the writer opens the file. It is longer than the new header, so a writer that
    // overwrote without emptying the file would leave a second newline behind, and one that
    // appended would leave three lines.
    std::ofstream(file) << R"({"an earlier": "run"})" << '\n' << std::string(5000, 'x') << '\n';
    {
        TraceWriter trace(file);
        trace.header(hall_header());
    }
    EXPECT_EQ(lines_on_disk(file), 1u);
    EXPECT_EQ(replay::load_trace(file).header.map_name, "hall");

    // The parent folder is deliberately not created, so opening the file must fail.
    const auto nowhere = folder / "missing" / "trace.jsonl";
    try {
        TraceWriter trace(nowhere);
        // Reached only if the constructor did not throw; the handler below then checks that the
        // error names the path.
        ADD_FAILURE() << "wrote into a folder that is not there";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(nowhere.string()));
    }
}

}  // namespace
}  // namespace lumo_sim
