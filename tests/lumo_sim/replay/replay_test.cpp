// A run recorded to a trace and stepped again from the trace alone: the figures must come out
// as the run's own, room by room, and a trace cut short must replay up to where it ends.
#include "replay/replay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "live/trace_writer.h"
#include "support/maps.h"
#include "support/running_simulation.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace lumo_sim::replay {
namespace {

using namespace std::chrono_literals;
using test::RunningSimulation;
using test::TestClient;
using ::testing::Contains;
using ::testing::Field;
using ::testing::HasSubstr;

// The longest a wait may take before the test gives up; a wait ends as soon as its condition
// holds.
constexpr auto kDeadline = 10s;

bool is(const std::string& line, std::string_view type) {
    return test::has_type(line, type);
}

// Drives a robot through what a controller does: is slow to answer the power button, cleans with
// a boost, meets the wall, turns away, says something the simulator ignores and a line too long
// to keep, then goes on in a room started again with another map. Returns the run's summary.
Summary record_run(const std::filesystem::path& file) {
    SimulationConfig config;
    config.world.seed = 11;
    config.world.noise = 0.1;
    config.world.sensor_noise_cm = 2.0;
    // Short, so that the simulator presses the button a second time soon after the controller
    // leaves the first press unanswered.
    config.press_again_after = 150ms;
    // Declared before the simulation, which is given a pointer to it. Locals are destroyed in
    // reverse order, so the writer outlives the simulation that writes to it.
    TraceWriter trace(file);
    // Dust on the way, so that cleaning changes the floor and the figures.
    RunningSimulation running(test::box_map(34, 16, {6, 8}, {{8, 5, 20, 11, '5'}}), config, &trace);
    TestClient controller(running.port());
    // The button is pressed only once the controller is connected, so that there is someone to
    // leave the press unanswered.
    EXPECT_TRUE(running.sim().board().wait_until([](const LiveState& s) { return s.connected; },
                                                 kDeadline));
    running.sim().press_button(true);
    int presses = 0;
    // The count goes up only on lines that hold BUTTON_ON, because && stops at the first false
    // part. The second such line ends the wait, and nothing is sent before it.
    EXPECT_TRUE(controller.read_until(
        [&](const std::string& l) {
            return l.find("BUTTON_ON") != std::string::npos && ++presses == 2;
        },
        kDeadline))
        << "pressed again when nothing answered";
    controller.send_line(
        R"({"type": "SET_CONTROL", "move": true, "backward": false, "turn": 0, "clean": true, "mode": "UP"})");
    // Waits for the wall to be met before the next command, or the robot could be stopped before
    // any interrupt was recorded.
    EXPECT_TRUE(
        controller.read_until([](const std::string& l) { return is(l, "INTERRUPT"); }, kDeadline));
    controller.send_line(
        R"({"type": "SET_CONTROL", "move": false, "backward": false, "turn": 0, "clean": true, "mode": "ON"})");
    // Leaves out backward, clean and mode. It still counts as a valid command: the first room is
    // expected to have exactly two invalid lines, the two sent next.
    controller.send_line(R"({"type": "SET_CONTROL", "move": false, "turn": -1})");
    controller.send_line("not a command");
    controller.send_line(std::string(70 * 1024, 'x'));
    std::this_thread::sleep_for(400ms);
    // Lines on one connection arrive in order, so an answer to this one shows that the two bad
    // lines before it were dealt with, and in the first room, before the restart.
    controller.send_line(R"({"type": "GET_SENSORS"})");
    EXPECT_TRUE(
        controller.read_until([](const std::string& l) { return is(l, "SENSORS"); }, kDeadline));

    running.sim().request_restart(NamedMap{"small", test::box_map(20, 12, {5, 5})});
    // The epoch goes up with the new room. Without this wait the next command could still land in
    // the old one.
    EXPECT_TRUE(running.sim().board().wait_until([](const LiveState& s) { return s.epoch == 2; },
                                                 kDeadline));
    controller.send_line(
        R"({"type": "SET_CONTROL", "move": true, "backward": false, "turn": 0, "clean": true, "mode": "ON"})");
    std::this_thread::sleep_for(500ms);
    // The summary is that of the last room; the room before the restart is found in its
    // earlier_rooms.
    return running.stop();
}

// Recording takes real time, so one run is recorded for the whole suite and shared. The tests must
// leave the file and the summary as they are, and change only what they have loaded themselves.
class Replaying : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempFolder("lumo_replay");
        file_ = *folder_ / "run.jsonl";
        // The writer is local to record_run and gone by the time it returns, so the tests load a
        // trace that nothing is still writing.
        recorded_ = new Summary(record_run(file_));
    }
    static void TearDownTestSuite() {
        delete recorded_;
        recorded_ = nullptr;
        delete folder_;
        folder_ = nullptr;
    }

    static test::TempFolder* folder_;
    static std::filesystem::path file_;
    static Summary* recorded_;
};

test::TempFolder* Replaying::folder_ = nullptr;
std::filesystem::path Replaying::file_;
Summary* Replaying::recorded_ = nullptr;

TEST_F(Replaying, GivesTheRunsOwnSummaryRoomByRoomFromTheTraceAlone) {
    const Replay replay = replay_trace(load_trace(file_));
    // Must hold before the first earlier room is looked at. The checks after it make sure the
    // recording really held interrupts, dust, bad lines and a repeated press, or equal summaries
    // would say little.
    ASSERT_EQ(recorded_->earlier_rooms.size(), 1u);
    EXPECT_GT(recorded_->earlier_rooms[0].figures.interrupts, 0);
    EXPECT_GT(recorded_->earlier_rooms[0].figures.dust_collected, 0.0);
    EXPECT_EQ(recorded_->earlier_rooms[0].wire.invalid_lines, 2u);
    EXPECT_GE(recorded_->earlier_rooms[0].wire.power_on_repeats, 1u);
    EXPECT_GT(recorded_->earlier_rooms[0].reactions.answered, 0u);
    // Compared as indented text, so that a mismatch is shown as a difference of a few lines.
    EXPECT_EQ(to_json(replay.summary).dump(2), to_json(*recorded_).dump(2));
    EXPECT_THAT(replay.warnings, ::testing::IsEmpty());
    EXPECT_LT(replay.largest_pose_gap_cm, 0.01) << "the stepped robot keeps to the recorded path";
}

// The notes are for people: a trace without them replays to the same figures.
TEST_F(Replaying, TakesNothingFromTheNotes) {
    Trace trace = load_trace(file_);
    const auto notes = std::erase_if(
        trace.entries, [](const TraceEntry& e) { return std::holds_alternative<Note>(e.line); });
    // Guards against an empty test: with no notes in the trace, removing them would prove nothing.
    EXPECT_GT(notes, 0u);
    EXPECT_EQ(to_json(replay_trace(trace).summary).dump(2), to_json(*recorded_).dump(2));
}

TEST_F(Replaying, KeepsFramesRoomsLinesAndEventsOnTheRunsClock) {
    const Replay replay = replay_trace(load_trace(file_));
    ASSERT_EQ(replay.rooms.size(), 2u);
    EXPECT_EQ(replay.rooms[1].name, "small");
    EXPECT_GT(replay.rooms[1].t0_s, replay.rooms[0].t0_s);

    // A frame every 100 ms of each room, plus one where each room ended.
    ASSERT_FALSE(replay.frames.empty());
    for (std::size_t k = 1; k < replay.frames.size(); ++k) {
        ASSERT_GE(replay.frames[k].at_s, replay.frames[k - 1].at_s);
        // Frames may lie closer than 100 ms where a room ends, but never further apart. The tiny
        // allowance covers rounding in the subtraction.
        ASSERT_LE(replay.frames[k].at_s - replay.frames[k - 1].at_s, 0.1 + 1e-9);
    }
    const ReplayFrame& last = replay.frames.back();
    EXPECT_EQ(last.state.epoch, 2u);
    EXPECT_EQ(last.state.world.figures.swept_cells, recorded_->figures.swept_cells);
    std::size_t changed = 0;
    for (const ReplayFrame& f : replay.frames) changed += f.cells.size();
    // Frames carry only the cells that changed, so together they must hold at least the cells
    // swept in the first room. The sum may be larger, as a cell can change more than once and the
    // second room adds its own.
    EXPECT_GE(changed, static_cast<std::size_t>(recorded_->earlier_rooms[0].figures.swept_cells));

    EXPECT_THAT(replay.events, Contains(Field(&ReplayEvent::kind, ReplayEvent::Kind::Boost)));
    EXPECT_THAT(replay.events, Contains(Field(&ReplayEvent::kind, ReplayEvent::Kind::Interrupt)));
    EXPECT_THAT(replay.events, Contains(Field(&ReplayEvent::kind, ReplayEvent::Kind::Room)));
    EXPECT_TRUE(std::is_sorted(replay.events.begin(), replay.events.end(),
                               [](const auto& a, const auto& b) { return a.at_s < b.at_s; }));
    const auto ignored = std::find_if(replay.lines.begin(), replay.lines.end(), [](const auto& l) {
        return l.record.text == "not a command";
    });
    ASSERT_NE(ignored, replay.lines.end());
    EXPECT_FALSE(ignored->record.note.empty()) << "an ignored line says why, as in the live log";
}

TEST_F(Replaying, ATraceCutShortReplaysUpToItsLastWholeLine) {
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string whole = bytes.str();
    // Cut in the middle of a line a third of the way in, as a crash would leave it.
    std::size_t cut = whole.find('\n', whole.size() / 3) + 10;
    // The cut falls ten bytes past the start of a newline, which leaves nine characters of the
    // next line as the broken tail.
    const Trace trace = read_trace(std::string_view(whole).substr(0, cut));
    ASSERT_TRUE(trace.truncated);
    const Replay replay = replay_trace(trace);
    EXPECT_THAT(replay.warnings, Contains(HasSubstr("last whole line")));
    // The whole trace is replayed for comparison, since a short replay that ended at the same time
    // would mean the cut was not noticed.
    EXPECT_LT(replay.end_s, replay_trace(read_trace(whole)).end_s);
    EXPECT_LT(replay.largest_pose_gap_cm, 0.01);
    ASSERT_FALSE(replay.frames.empty());
    // The last frame may lie at most one frame interval after the last line that could be read.
    EXPECT_LE(replay.frames.back().at_s, trace.entries.back().t_ms / 1000.0 + 0.1);
}

TEST(Replay, MarksASelfPowerOffWhenTheControllerFellSilentNotWhenItWasSeen) {
    Trace trace;
    trace.header.map_text = test::box_text(20, 12, {5, 5});
    trace.header.start = Map::parse(trace.header.map_text).start_pose();
    SelfPowerOff off;
    // The silence began at 1.5 s but the trace notes it at 2600 ms. The replay has to place the
    // event at the earlier time, still after the power press at 1.0 s.
    off.view.t_s = 1.5;
    off.view.after = "while turning";
    trace.entries = {{1000.0, RunEvent{PowerPress{true}}},
                     {2000.0, RunEvent{MotionChange{400, Motion::TurnLeft}}},
                     {2600.0, RunEvent{std::move(off)}},
                     {3000.0, RunEvent{RunEnd{600}}}};
    const Replay replay = replay_trace(trace);
    ASSERT_EQ(replay.self_power_offs.size(), 1u);
    EXPECT_DOUBLE_EQ(replay.self_power_offs[0].at_s, 1.5);
    // Four entries give two events: neither the turn nor the end of the run is listed as one.
    ASSERT_EQ(replay.events.size(), 2u);
    EXPECT_EQ(replay.events[0].kind, ReplayEvent::Kind::PowerOn);
    EXPECT_EQ(replay.events[1].kind, ReplayEvent::Kind::SelfPowerOff);
    EXPECT_DOUBLE_EQ(replay.events[1].at_s, 1.5);
    EXPECT_EQ(replay.summary.self_power_off_s, 1.5);
}

TEST(Replay, RefusesAMapItCannotUse) {
    TraceHeader header;
    // The text is taken in without complaint when the trace is built; it is the replay that has to
    // refuse it, as a TraceError.
    header.map_text = "not a map";
    Trace trace;
    trace.header = header;
    EXPECT_THROW(replay_trace(trace), TraceError);
}

TEST(Replay, RefusesARunTooLongToShow) {
    Trace trace;
    trace.header.map_text = test::box_text(20, 12, {5, 5});
    trace.header.start = Map::parse(trace.header.map_text).start_pose();
    // Told by its end, or only by the time of its last line.
    for (const TraceEntry& last : {TraceEntry{1e9, RunEvent{RunEnd{std::int64_t{1} << 40}}},
                                   TraceEntry{1e300, Note{"much later"}}}) {
        trace.entries = {last};
        try {
            replay_trace(trace);
            ADD_FAILURE() << "replayed";
        } catch (const TraceError& e) {
            EXPECT_THAT(e.what(), HasSubstr("too long to replay"));
        }
    }
}

}  // namespace
}  // namespace lumo_sim::replay
