// What a viewer costs the simulator: one event-stream frame every 33 ms per open page, and
// the room when a page opens. A frame must take a small fraction of that period.
#include <benchmark/benchmark.h>

#include <memory>

#include "catalog/shipped_maps.h"
#include "live/state_board.h"
#include "server/protocol.h"
#include "server/wire_log.h"
#include "web/event_stream.h"
#include "world/world.h"

namespace lumo_sim {
namespace {

// The living room with the robot cleaning its way forward, posted as the simulation posts it:
// 33 ms of steps and the wire lines of that time between two frames.
class CleaningRoom {
  public:
    CleaningRoom() : world_(Map::parse(default_map_text()), {1, 0.02}) {
        world_.set_suction(Suction::Up);
        world_.set_motion(Motion::Forward);
        board_.publish_room(1, "living_room", std::make_shared<const Map>(world_.map()),
                            world_.map().start_pose(), world_.floor());
    }

    void advance() {
        for (int i = 0; i < 7; ++i) {
            world_.step();
            if (world_.readings().front <= 20) world_.set_motion(Motion::TurnLeft);
            if (world_.readings().front > 60) world_.set_motion(Motion::Forward);
        }
        wire_log_.add(static_cast<double>(world_.elapsed().count()) / 1000.0, Direction::Out,
                      sensors_line(world_.readings()));
        board_.publish({world_.snapshot(), true, true, {}, {}, {}, 1, 0});
        board_.publish_floor(world_.floor(), world_.revision());
    }

    const StateBoard& board() const { return board_; }
    const WireLog& wire_log() const { return wire_log_; }

  private:
    World world_;
    StateBoard board_;
    WireLog wire_log_;
};

void BM_EventStreamFrame(benchmark::State& state) {
    CleaningRoom room;
    web::EventStream stream(room.board(), room.wire_log());
    benchmark::DoNotOptimize(stream.next_events());  // the room, sent once
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        room.advance();
        state.ResumeTiming();
        const std::string events = stream.next_events();
        bytes += events.size();
    }
    state.counters["bytes_per_frame"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EventStreamFrame)->Unit(benchmark::kMicrosecond);

void BM_EventStreamRoom(benchmark::State& state) {
    CleaningRoom room;
    for (int i = 0; i < 300; ++i) room.advance();
    for (auto _ : state) {
        web::EventStream stream(room.board(), room.wire_log());
        benchmark::DoNotOptimize(stream.next_events());
    }
}
BENCHMARK(BM_EventStreamRoom)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumo_sim
