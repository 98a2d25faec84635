// What replaying a long run costs lumo_sim before the page has it: reading the trace, stepping
// its world again, and making and serialising the page's document.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/synthetic_trace.h"
#include "replay/replay.h"
#include "replay/trace_reader.h"
#include "web/replay_document.h"

namespace lumo_sim {
namespace {

const std::filesystem::path& ten_minute_trace() {
    static const std::filesystem::path file = [] {
        auto path = std::filesystem::temp_directory_path() / "lumo_sim_bench_10min.jsonl";
        bench::write_synthetic_trace(path, 10.0);
        return path;
    }();
    return file;
}

void BM_ReplayTenMinuteTrace(benchmark::State& state) {
    const auto& file = ten_minute_trace();
    std::size_t document_bytes = 0;
    for (auto _ : state) {
        const replay::Replay replayed = replay::replay_trace(replay::load_trace(file));
        document_bytes = web::to_text(web::replay_document(replayed, "ten")).size();
        benchmark::DoNotOptimize(document_bytes);
    }
    state.counters["trace_MB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
    state.counters["document_MB"] = static_cast<double>(document_bytes) / 1e6;
}
BENCHMARK(BM_ReplayTenMinuteTrace)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace lumo_sim
