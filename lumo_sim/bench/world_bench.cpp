// How fast the world steps: the simulator must run far faster than real time.
#include <benchmark/benchmark.h>

#include <cstdint>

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

// One reading as a single ray (beam 0) and as a cone of the default width.
void BM_RangeReading(benchmark::State& state) {
    const Map map = Map::parse(default_map_text());
    const double beam_rad = radians(static_cast<double>(state.range(0)));
    double heading = 0.0;
    for (auto _ : state) {
        heading += 0.01;
        benchmark::DoNotOptimize(range_reading(map, map.start_pose(), heading, beam_rad));
    }
}
BENCHMARK(BM_RangeReading)
    ->ArgName("beam_deg")
    ->Arg(0)
    ->Arg(static_cast<std::int64_t>(robot::kBeamDeg));

}  // namespace
}  // namespace lumo_sim
