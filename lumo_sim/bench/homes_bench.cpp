// How fast a home is generated and checked: a sweep over thousands of generated homes builds each
// one before its runs start, and each run builds its own again.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

#include "homes/home_generator.h"

namespace lumo_sim {
namespace {

// Over many seeds, since drafts a seed's home needs vary; the argument is the area asked for in
// m², 0 for the drawn one.
void BM_GenerateHome(benchmark::State& state) {
    homes::HomeOptions options;
    if (state.range(0) > 0) options.area_m2 = static_cast<double>(state.range(0));
    std::uint64_t seed = 0;
    for (auto _ : state) {
        seed = seed % 64 + 1;
        benchmark::DoNotOptimize(homes::generate_home(seed, options));
    }
}
BENCHMARK(BM_GenerateHome)->Arg(0)->Arg(120)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumo_sim
