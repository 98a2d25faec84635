// How fast the world steps: the simulator must run far faster than real time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/shipped_maps.h"
#include "homes/home_generator.h"
#include "world/rooms.h"
#include "world/world.h"

namespace lumo_sim {
namespace {

// The living room (27 m²), or a generated home of 120 m²: a step must cost about the same on
// both, since the sensors see no farther than their range whatever the floor's size.
Map bench_floor(std::int64_t which) {
    if (which == 0) return Map::parse(default_map_text());
    return homes::generate_home(1, {.rooms = std::nullopt, .area_m2 = 120.0});
}

void BM_WorldStepDrivingAndCleaning(benchmark::State& state) {
    World world(bench_floor(state.range(0)), {1, 0.02});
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
BENCHMARK(BM_WorldStepDrivingAndCleaning)->ArgName("home_120m2")->Arg(0)->Arg(1);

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

// Rooms derived from the walls of a 15 m x 12 m home of four rooms with 85 cm doorways: done
// once per map, when its world is made.
void BM_DeriveRooms(benchmark::State& state) {
    constexpr int kCols = 300;
    constexpr int kRows = 240;
    std::vector<std::uint8_t> solid(std::size_t{kCols} * kRows, 0);
    const auto wall = [&](int col0, int row0, int col1, int row1, std::uint8_t value) {
        for (int row = row0; row <= row1; ++row) {
            for (int col = col0; col <= col1; ++col)
                solid[static_cast<std::size_t>(row * kCols + col)] = value;
        }
    };
    wall(0, 0, kCols - 1, kRows - 1, 1);
    wall(1, 1, kCols - 2, kRows - 2, 0);
    wall(100, 0, 101, kRows - 1, 1);
    wall(100, 100, 101, 116, 0);
    wall(200, 0, 201, kRows - 1, 1);
    wall(200, 50, 201, 66, 0);
    wall(0, 120, 100, 121, 1);
    wall(40, 120, 56, 121, 0);
    const Map map =
        Map::from_cells(kCols, kRows, solid, std::vector<std::uint8_t>(solid.size(), 0), {10, 10});
    for (auto _ : state) benchmark::DoNotOptimize(derive_rooms(map).count);
}
BENCHMARK(BM_DeriveRooms)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumo_sim
