// Starting the room again while a controller is connected.
#include <gtest/gtest.h>

#include "support/maps.h"
#include "support/running_simulation.h"
#include "support/test_client.h"

namespace lumo_sim {
namespace {

using namespace std::chrono_literals;
using test::RunningSimulation;
using test::TestClient;

// Upper limit for each wait below. A wait ends as soon as its condition holds, so a larger value
// only makes a failing test slower.
constexpr auto kDeadline = 5s;

// Returns true once a published state satisfies `holds`, the present one included, and false when
// the deadline passes first. The simulation runs beside the test, so results are awaited here
// rather than read straight after a request.
bool board_shows(Simulation& sim, const std::function<bool(const LiveState&)>& holds) {
    return sim.board().wait_until(holds, kDeadline);
}

TEST(SimulationRestart, StartsTheRoomAgainKeepsTheLinkAndCountsEachRoomApart) {
    RunningSimulation running(test::box_map(60, 40, {10, 20}));
    TestClient controller(running.port());
    controller.send_line(R"({"type": "SET_CONTROL", "clean": true, "mode": "UP"})");
    controller.send_line(R"({"type": "GET_SENSORS"})");
    running.sim().press_button(true);
    // The command went out before the sensor request, so a request count of 1 means the command
    // was taken too. Swept cells must exist before the restart, because the first room's summary
    // is checked for them at the end.
    ASSERT_TRUE(board_shows(running.sim(), [](const LiveState& s) {
        return s.power_on && s.wire.sensor_requests == 1 && s.world.figures.swept_cells > 0;
    }));

    running.sim().request_restart(NamedMap{"small", test::box_map(20, 12, {5, 5})});
    ASSERT_TRUE(board_shows(running.sim(), [](const LiveState& s) { return s.epoch == 2; }));
    const LiveState after = running.sim().board().latest();
    // The one-cell wall all round leaves 18 x 10 = 180 cells of the 20 x 12 map.
    EXPECT_EQ(after.world.figures.floor_cells, 18 * 10);
    EXPECT_TRUE(after.connected);
    EXPECT_TRUE(after.power_on);
    EXPECT_EQ(after.world.suction, Suction::Up);
    EXPECT_EQ(after.wire.commands, 0u) << "the new room counts from nothing";
    EXPECT_EQ(after.wire.sensor_requests, 0u);
    EXPECT_EQ(running.sim().board().map_name(), "small");

    // Asks as a viewer still at epoch 1, revision 0. The epoch now differs from the current one,
    // so the update must carry the map and not just floor changes.
    const RoomUpdate room = running.sim().board().room_since(1, 0);
    ASSERT_TRUE(room.map) << "a viewer of the old room gets the new one";
    EXPECT_EQ(room.epoch, 2u);
    EXPECT_EQ(room.map->cols(), 20);

    // The controller is still served after the restart.
    controller.send_line(R"({"type": "GET_SENSORS"})");
    EXPECT_TRUE(controller.read_until(
        [](const std::string& l) { return test::has_type(l, "SENSORS"); }, kDeadline));
    // The count reads 1, not 2: the request made in the first room stays with that room.
    ASSERT_TRUE(
        board_shows(running.sim(), [](const LiveState& s) { return s.wire.sensor_requests == 1; }));

    // One summary, for the room at the end, with the room before it inside.
    const Summary summary = running.stop();
    EXPECT_EQ(summary.map, "small");
    EXPECT_EQ(summary.figures.floor_cells, 18 * 10);
    EXPECT_EQ(summary.wire.commands, 0u);
    EXPECT_EQ(summary.wire.sensor_requests, 1u);
    ASSERT_EQ(summary.earlier_rooms.size(), 1u);
    const RoomSummary& first = summary.earlier_rooms[0];
    EXPECT_EQ(first.map, "map");
    EXPECT_EQ(first.figures.floor_cells, 58 * 38);
    EXPECT_GT(first.figures.swept_cells, 0);
    EXPECT_EQ(first.wire.commands, 1u);
    EXPECT_EQ(first.wire.sensor_requests, 1u);
    // The link was opened in the first room and is counted there, although it lives on into the
    // second.
    EXPECT_EQ(first.wire.connections, 1u);
}

TEST(SimulationRestart, AMapTheRobotDoesNotFitIsRefusedAndTheRoomGoesOn) {
    RunningSimulation running(test::box_map(60, 40, {10, 20}));
    // The start is one cell from the wall; the robot's 17 cm radius needs more.
    running.sim().request_restart(NamedMap{"cramped", test::box_map(20, 20, {1, 10})});
    running.sim().request_restart();  // queued behind it, so it shows the first was handled
    // Had the cramped map been accepted, epoch 2 would show its 18 x 18 floor and its name. The
    // two checks below tell that apart from a plain restart, which keeps the current map.
    ASSERT_TRUE(board_shows(running.sim(), [](const LiveState& s) { return s.epoch == 2; }));
    EXPECT_EQ(running.sim().board().latest().world.figures.floor_cells, 58 * 38);
    EXPECT_EQ(running.sim().board().map_name(), "map");
}

}  // namespace
}  // namespace lumo_sim
