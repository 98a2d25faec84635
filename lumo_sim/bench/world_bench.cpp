// How fast the world steps: the simulator must run far faster than real time.
#include <benchmark/benchmark.h>

#include "embed/shipped_maps.h"
#include "world/world.h"

namespace lumo_sim {
namespace {

void BM_WorldStepDrivingAndCleaning(benchmark::State& state) {
    World world(Map::parse(default_map_text()), {1, 0.02});
    world.set_suction(Suction::Up);
    int turning = 0;
    for (auto _ : state) {
        if (turning > 0 && --turning == 0) world.set_motion(Motion::Forward);
        if (turning == 0 && world.readings().front <= 20) {
            world.set_motion(Motion::TurnLeft);
            turning = 204;
        } else if (turning == 0) {
            world.set_motion(Motion::Forward);
        }
        benchmark::DoNotOptimize(world.step());
    }
    state.counters["sim_s_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 0.005, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WorldStepDrivingAndCleaning);

void BM_RangeReading(benchmark::State& state) {
    const Map map = Map::parse(default_map_text());
    double heading = 0.0;
    for (auto _ : state) {
        heading += 0.01;
        benchmark::DoNotOptimize(range_reading(map, map.start_pose(), heading));
    }
}
BENCHMARK(BM_RangeReading);

}  // namespace
}  // namespace lumo_sim
