// The board as the simulation's readers on other threads see it: whole states in the order
// published, waits woken by the publication they wait for, and each viewer handed what it lacks of
// the room.
#include "live/state_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/maps.h"
#include "world/reach.h"

namespace lumo_sim {
namespace {

using namespace std::chrono_literals;

TEST(StateBoard, CountsItsOwnPublications) {
    StateBoard board;
    EXPECT_EQ(board.latest().published, 0u);
    LiveState first;
    first.connected = true;
    first.epoch = 3;
    first.published = 99;
    first.controller.ended = "exited with status 0";
    board.publish(first);
    const LiveState seen = board.latest();
    EXPECT_EQ(seen.published, 1u) << "the board counts, whatever the state says";
    EXPECT_TRUE(seen.connected);
    EXPECT_EQ(seen.epoch, 3u);
    EXPECT_EQ(seen.controller.ended, "exited with status 0");

    LiveState second;
    second.epoch = 4;
    board.publish(second);
    EXPECT_EQ(board.latest().published, 2u);
    EXPECT_FALSE(board.latest().connected);
    EXPECT_EQ(board.latest().epoch, 4u);
}

TEST(StateBoard, AWaitEndsWithThePublicationItWaitsFor) {
    StateBoard board;
    EXPECT_TRUE(board.wait_until([](const LiveState& s) { return s.published == 0; }, 0ms))
        << "what holds already needs no publication";
    EXPECT_FALSE(board.wait_until([](const LiveState& s) { return s.connected; }, 20ms));

    std::promise<void> looked;
    std::atomic<bool> told{false};
    auto waiter = std::async(std::launch::async, [&] {
        return board.wait_until(
            [&](const LiveState& s) {
                if (!told.exchange(true)) looked.set_value();
                return s.connected;
            },
            20s);
    });
    // The waiter holds the board from its first look until it waits, so that this publication
    // comes while it waits: only the publication's wake-up ends the wait in time.
    ASSERT_EQ(looked.get_future().wait_for(10s), std::future_status::ready);
    LiveState connected;
    connected.connected = true;
    board.publish(connected);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready) << "the publication did not wake it";
    EXPECT_TRUE(waiter.get());
}

TEST(StateBoard, ReadersOnOtherThreadsSeeWholeStatesInTheOrderPublished) {
    constexpr std::uint64_t kStates = 2000;
    // The k-th state has epoch k and says so in a string too long to be kept inline.
    const auto ended = [](std::uint64_t k) { return "ended after state " + std::to_string(k); };
    StateBoard board;
    const auto reader = [&] {
        std::uint64_t last = 0;
        std::size_t faults = 0;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (last < kStates && std::chrono::steady_clock::now() < deadline) {
            const LiveState s = board.latest();
            if (s.published < last) ++faults;
            if (s.published != 0 &&
                (s.epoch != s.published || s.controller.ended != ended(s.epoch)))
                ++faults;
            last = s.published;
        }
        return std::pair{last, faults};
    };
    auto first = std::async(std::launch::async, reader);
    auto second = std::async(std::launch::async, reader);
    for (std::uint64_t k = 1; k <= kStates; ++k) {
        LiveState s;
        s.epoch = k;
        s.controller.ended = ended(k);
        board.publish(s);
    }
    for (auto* r : {&first, &second}) {
        const auto [last, faults] = r->get();
        EXPECT_EQ(last, kStates) << "the last state published";
        EXPECT_EQ(faults, 0u) << "states out of order or mixed";
    }
}

Floor floor_of(const Map& map) {
    return Floor(map, reachable_floor(map, map.start_pose().position()));
}

Vec2 centre_of(Cell c) {
    return {(c.col + 0.5) * Map::kCellCm, (c.row + 0.5) * Map::kCellCm};
}

// A viewer that has seen `epoch` up to `revision`, and what it is handed: the whole room or only
// the changes after `changes_after`.
struct Viewer {
    const char* who;
    std::uint64_t epoch;
    std::uint64_t revision;
    bool whole_room;
    std::uint64_t changes_after;
};

TEST(StateBoard, HandsAViewerTheWholeRoomOnlyWhenItsEpochIsNotTheCurrentOne) {
    StateBoard board;
    const RoomUpdate nothing = board.room_since(0, 0);
    EXPECT_EQ(nothing.epoch, 0u);
    EXPECT_FALSE(nothing.map);
    EXPECT_TRUE(nothing.changes.empty());
    EXPECT_TRUE(board.floor_changes_since(0).empty());
    EXPECT_EQ(board.map_name(), "");

    // A room whose floor is swept in one place at revision 5 and in another at revision 9.
    const Map map = test::box_map(24, 14, {6, 7});
    Floor floor = floor_of(map);
    RunInfo run;
    run.seed = 7;
    board.publish_run(run);
    board.publish_room(1, "box", std::make_shared<const Map>(map), map.start_pose(), floor);
    floor.sweep(centre_of({6, 7}), 8.0, 1000, 5);
    board.publish_floor(floor, 5);
    floor.sweep(centre_of({16, 7}), 8.0, 1000, 9);
    board.publish_floor(floor, 9);
    ASSERT_FALSE(floor.changes_since(5).empty());
    ASSERT_GT(floor.changes_since(0).size(), floor.changes_since(5).size());

    const std::vector<Viewer> viewers = {
        {"new", 0, 0, true, 0},
        {"a revision behind", 1, 5, false, 5},
        {"up to date", 1, 9, false, 9},
        {"of a room this board never had", 2, 9, true, 0},
    };
    for (const Viewer& v : viewers) {
        SCOPED_TRACE(v.who);
        const RoomUpdate update = board.room_since(v.epoch, v.revision);
        EXPECT_EQ(update.epoch, 1u);
        EXPECT_EQ(update.revision, 9u);
        EXPECT_EQ(update.map_name, "box");
        EXPECT_EQ(update.changes, floor.changes_since(v.changes_after));
        ASSERT_EQ(update.map != nullptr, v.whole_room);
        if (v.whole_room) {
            EXPECT_EQ(update.map->cols(), 24);
            EXPECT_EQ(update.start, map.start_pose());
            EXPECT_EQ(update.reachable, floor.reachable_rows());
            EXPECT_EQ(update.run.seed, 7u);
        } else {
            EXPECT_TRUE(update.reachable.empty());
        }
    }
    EXPECT_EQ(board.floor_changes_since(5), floor.changes_since(5));

    // The next room: its whole floor, swept at its start, and its revisions counted afresh.
    const Map other = test::box_map(12, 12, {6, 6});
    Floor other_floor = floor_of(other);
    other_floor.sweep(other.start_pose().position(), 8.0, 1000, 1);
    board.publish_room(2, "other", std::make_shared<const Map>(other), other.start_pose(),
                       other_floor);
    const RoomUpdate next = board.room_since(1, 9);
    EXPECT_EQ(next.epoch, 2u);
    EXPECT_EQ(next.revision, 0u);
    EXPECT_EQ(next.map_name, "other");
    ASSERT_TRUE(next.map);
    EXPECT_EQ(next.map->cols(), 12);
    EXPECT_FALSE(next.changes.empty());
    EXPECT_EQ(next.changes, other_floor.changes_since(0));
    EXPECT_EQ(board.map_name(), "other");
    EXPECT_EQ(board.floor_changes_since(0), other_floor.changes_since(0));
}

}  // namespace
}  // namespace lumo_sim
