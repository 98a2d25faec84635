// A viewer's event stream without HTTP: the room, then frames whose floor changes rebuild the
// world's floor exactly; and the gate that admits and ends streams.
#include "web/event_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <memory>

#include "support/event_reader.h"
#include "support/maps.h"

namespace lumo_sim {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::ServerEvent;
using test::take_events;

// The floor as a viewer keeps it: the map's own dust, then every change the stream sends.
class ViewerFloor {
  public:
    // Digits in the grid become thousandths, so '5' is 5000, and other characters start with no
    // dust. Cells are appended row by row, which is the order that `apply` indexes.
    explicit ViewerFloor(const json& room) : cols_(room["cols"]) {
        for (const json& row : room["grid"]) {
            for (const char c : row.get<std::string>()) {
                dust_.push_back(c >= '1' && c <= '9' ? (c - '0') * 1000 : 0);
                swept_.push_back(false);
            }
        }
        // The grid holds only the map's starting dust; these cells bring in what had already
        // changed when the room was sent.
        apply(room["floor"]["cells"]);
    }

    // Cells come as a flat list in fours: column, row, dust, swept. With 40 columns, 3, 2, 4500, 1
    // sets index 2 * 40 + 3 = 83 to 4500 and swept. The values replace the old ones, they are not
    // added to them.
    void apply(const json& cells) {
        for (std::size_t k = 0; k + 3 < cells.size(); k += 4) {
            const std::size_t i =
                cells[k + 1].get<std::size_t>() * cols_ + cells[k].get<std::size_t>();
            // `at` throws on a cell outside the room, which fails the test instead of writing past
            // the end.
            dust_.at(i) = cells[k + 2];
            swept_.at(i) = cells[k + 3] == 1;
        }
    }

    // Where it differs from `floor`; empty when it matches in every cell.
    std::string differences(const Floor& floor) const {
        // Dust is compared as integers, so the match is exact. The indexing is unchecked: `floor`
        // must not have more cells than the room this viewer was built from.
        std::string out;
        for (int row = 0; row < floor.rows(); ++row) {
            for (int col = 0; col < floor.cols(); ++col) {
                const std::size_t i =
                    static_cast<std::size_t>(row) * cols_ + static_cast<std::size_t>(col);
                if (dust_[i] != floor.dust_milli({col, row}) ||
                    swept_[i] != floor.swept({col, row})) {
                    out += "(" + std::to_string(col) + "," + std::to_string(row) + ") ";
                }
            }
        }
        return out;
    }

  private:
    std::size_t cols_;
    // In thousandths, the unit of `dust_milli`.
    std::vector<int> dust_;
    std::vector<bool> swept_;
};

// A world driven by hand, posted to a board the way the simulation posts it.
class Posted : public ::testing::Test {
  protected:
    // The room goes up before the first state, so a stream opened in a test finds both. The board
    // gets its own copy of the map.
    Posted() : world_(test::box_map(40, 24, {8, 12}, {{12, 6, 30, 18, '5'}}), {}) {
        board_.publish_room(1, "dusty", std::make_shared<const Map>(world_.map()),
                            world_.map().start_pose(), world_.floor());
        publish();
    }

    // State and floor are posted one after the other from the test's only thread, so a stream
    // asked afterwards sees the pair from the same step.
    void publish() {
        board_.publish({world_.snapshot(), true, true, {}, {}, {}, epoch_, 0});
        board_.publish_floor(world_.floor(), world_.revision());
    }

    // Posts once after all the steps, so one frame has to carry the changes of all of them.
    void run(int steps) {
        for (int i = 0; i < steps; ++i) world_.step();
        publish();
    }

    // Takes what one call yields and checks that it ends on a whole event, with no text left over.
    std::vector<ServerEvent> next(web::EventStream& stream) {
        std::string text = stream.next_events();
        std::vector<ServerEvent> events = take_events(text);
        EXPECT_TRUE(text.empty()) << "a partial event: " << text;
        return events;
    }

    World world_;
    StateBoard board_;
    WireLog wire_log_;
    std::uint64_t epoch_ = 1;
};

TEST_F(Posted, TheRoomComesFirstAndFrameChangesRebuildTheFloorExactly) {
    web::EventStream stream(board_, wire_log_);
    const std::vector<ServerEvent> first = next(stream);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].name, "room");
    EXPECT_EQ(first[0].data["name"], "dusty");
    EXPECT_EQ(first[1].name, "frame");
    // Built from the room event alone. The first frame isn't applied, so the match shows that the
    // room already carries the full floor.
    ViewerFloor viewer(first[0].data);
    EXPECT_EQ(viewer.differences(world_.floor()), "");

    world_.set_suction(Suction::Up);
    world_.set_motion(Motion::Forward);
    // Drives forward for six rounds of 40 steps, then turns for six. Each frame holds only what
    // changed since the one before, so the viewer must apply every one in order.
    for (int round = 0; round < 12; ++round) {
        if (round == 6) world_.set_motion(Motion::TurnLeft);
        run(40);
        const std::vector<ServerEvent> events = next(stream);
        ASSERT_EQ(events.size(), 1u) << "only a frame while the room stays";
        ASSERT_EQ(events[0].name, "frame");
        const json& frame = events[0].data;
        // The tolerance leaves room for a position rounded to a hundredth, which is off by at most
        // 0.005.
        EXPECT_NEAR(frame["state"]["pose"]["x_cm"].get<double>(), world_.pose().x_cm, 0.006);
        viewer.apply(frame["floor"]["cells"]);
        EXPECT_EQ(viewer.differences(world_.floor()), "") << "round " << round;
    }
    // Without this the comparisons could pass on a floor that never changed.
    EXPECT_GT(world_.figures().dust_collected, 0.0) << "the rounds did clean";

    // Nothing was posted since the last frame, yet a frame still comes, with an empty list of
    // cells.
    const std::vector<ServerEvent> idle = next(stream);
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_TRUE(idle[0].data["floor"]["cells"].empty()) << "nothing changed, nothing sent";
}

TEST_F(Posted, ANewRoomIsSentAgainWithItsWholeFloor) {
    web::EventStream stream(board_, wire_log_);
    // Uses up the first room and frame, so what comes next is due to the new room.
    next(stream);

    // Runs with suction on before it is posted, so its floor already differs from its map's.
    World other(test::box_map(20, 20, {10, 10}, {{2, 2, 6, 6, '9'}}), {});
    other.set_suction(Suction::On);
    for (int i = 0; i < 50; ++i) other.step();
    board_.publish_room(2, "other", std::make_shared<const Map>(other.map()),
                        other.map().start_pose(), other.floor());
    board_.publish_floor(other.floor(), other.revision());

    const std::vector<ServerEvent> events = next(stream);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "room");
    EXPECT_EQ(events[0].data["name"], "other");
    EXPECT_EQ(events[0].data["cols"], 20);
    ViewerFloor viewer(events[0].data);
    EXPECT_EQ(viewer.differences(other.floor()), "") << "the swept start is in the room's floor";
    // The room is not repeated once it has been sent.
    EXPECT_EQ(next(stream)[0].name, "frame");
}

TEST_F(Posted, EachWireLineIsSentOnceInOrder) {
    web::EventStream stream(board_, wire_log_);
    wire_log_.add(1.0, Direction::Out, "one");
    wire_log_.add(2.0, Direction::In, "two", "not JSON");
    std::vector<std::string> texts;
    const std::vector<ServerEvent> first = next(stream);
    for (const ServerEvent& e : first) {
        // The first batch begins with the room event, which need not have a `wire` list, hence the
        // default.
        for (const json& line : e.data.value("wire", json::array())) texts.push_back(line["text"]);
    }
    wire_log_.add(3.0, Direction::Out, "three");
    // The second turn adds no line, so a repeat of "three" would show up in the texts.
    for (int i = 0; i < 2; ++i) {
        const std::vector<ServerEvent> events = next(stream);
        for (const json& line : events.at(0).data["wire"]) texts.push_back(line["text"]);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(Posted, BytesThatAreNotUtf8ArriveReplacedNotThrown) {
    web::EventStream stream(board_, wire_log_);
    // 0xff and 0xfe never occur in UTF-8, and nlohmann's `dump` throws on such bytes by default.
    // The length of 6 counts these two and the four readable characters.
    wire_log_.add(1.0, Direction::In, std::string("\xff\xfe{bad", 6), "not JSON");
    const std::vector<ServerEvent> events = next(stream);
    ASSERT_EQ(events.size(), 2u);
    const std::string text = events[1].data["wire"][0]["text"];
    EXPECT_NE(text.find("{bad"), std::string::npos);
}

// A pass counts for as long as it lives: `enter` gives an empty result at the limit, and
// destroying a pass frees its place.
TEST(StreamGate, AdmitsUpToItsLimitAndMakesRoomWhenAStreamLeaves) {
    web::StreamGate gate(2);
    auto a = gate.enter();
    auto b = gate.enter();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(gate.enter());
    EXPECT_EQ(gate.open_streams(), 2u);
    a.reset();
    EXPECT_EQ(gate.open_streams(), 1u);
    // What is left in `b` after the move is still destroyed by the reset, and must not lower the
    // count a second time.
    auto moved = std::move(*b);  // a moved pass still counts once
    b.reset();
    EXPECT_EQ(gate.open_streams(), 1u);
    EXPECT_TRUE(gate.enter());
}

// `sleep_until` returns true when the time is reached and false once the gate is closed, which
// tells a stream whether to go on.
TEST(StreamGate, CloseWakesSleepingStreamsAndTurnsNewOnesAway) {
    web::StreamGate gate(4);
    EXPECT_TRUE(gate.sleep_until(web::StreamGate::Clock::now() + 1ms))
        << "open: sleeps, then goes on";
    // Needs a thread of its own, since it blocks. The future is declared after the gate, so its
    // destructor waits for the thread while the gate still exists.
    auto sleeper = std::async(std::launch::async, [&gate] {
        return gate.sleep_until(web::StreamGate::Clock::now() + 1h);
    });
    EXPECT_EQ(sleeper.wait_for(50ms), std::future_status::timeout) << "it does sleep";
    gate.close();
    // Five seconds against a sleep of an hour: only `close` can have ended it.
    ASSERT_EQ(sleeper.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(sleeper.get());
    // Closing lasts: a sleep begun afterwards returns at once.
    EXPECT_FALSE(gate.sleep_until(web::StreamGate::Clock::now() + 1h));
    EXPECT_FALSE(gate.enter());
}

}  // namespace
}  // namespace lumo_sim
