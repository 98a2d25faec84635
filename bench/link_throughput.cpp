// The link's input side over realistic streams, against a per-line JSON parse (what a typical
// implementation would do) and a bare memchr over the same bytes (the memory-scan limit).

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "measures.h"
#include "table.h"
#include "wire.h"

namespace lumo::bench {
namespace {

using Simulator::wire::LineBuffer;

// A lower bound: repeat stops after the first whole line that reaches it. Report lines take 70
// bytes with their newline, so their stream holds 14980 lines, 1048600 bytes.
constexpr std::size_t kStreamBytes = 1 << 20;
constexpr std::size_t kReceive = 4096;  // the listener's receive size

// Cycles through the lines in order and adds whole lines only, so a stream always ends in a
// newline and cutByMemchr leaves no tail behind. The list must not be empty, since the index is
// taken modulo its size.
std::string repeat(const std::vector<std::string>& lines) {
    std::string stream;
    for (std::size_t i = 0; stream.size() < kStreamBytes; ++i)
        stream += lines[i % lines.size()] + "\n";
    return stream;
}

const std::string kReport =
    R"({"type": "SENSORS", "front": 123, "left": 45, "right": 67, "dust": 0})";
const std::string kInterrupt = R"({"type": "INTERRUPT"})";
const std::string kEvent = R"({"type": "EVENT", "name": "BUTTON_ON"})";

// Built once, on the first call, by when the strings above are initialised. Both loops of
// measureLinkThroughput walk this map, so the names registered and the names looked up agree.
const std::map<std::string, std::string>& streams() {
    static const std::map<std::string, std::string> all = [] {
        // A cycle of 20 lines: 90% reports, 5% interrupts and 5% events.
        std::vector<std::string> mixed(18, kReport);
        mixed.push_back(kInterrupt);
        mixed.push_back(kEvent);
        // One line of 8192 characters that is not JSON. It is longer than a receive of 4096, so it
        // can never be completed by a single append.
        std::string garbage(8192, 'x');
        for (std::size_t i = 0; i < garbage.size(); i += 7) garbage[i] = ' ';
        return std::map<std::string, std::string>{
            {"reports", repeat({kReport})},      {"interrupts", repeat({kInterrupt})},
            {"events", repeat({kEvent})},        {"mixed", repeat(mixed)},
            {"long garbage", repeat({garbage})},
        };
    }();
    return all;
}

// What the listener does with a line, less the callbacks' own work: classify, read, convert,
// and store a report under the snapshot's lock.
struct Snapshot {
    // Each benchmark makes its own Snapshot, so the lock is never contended and only its
    // uncontended cost enters the figures.
    std::mutex mutex;
    SensorData data{127, 127, 127, 0};
    long interrupts = 0;
    long events = 0;
};

// The last branch takes whatever is neither an Interrupt nor an Event. Its std::get throws
// std::bad_variant_access for anything but a SensorReport, so a new message type needs a branch of
// its own.
void handle(Snapshot& snapshot, std::string_view line) {
    const auto message = Simulator::wire::parse_line(line);
    if (std::holds_alternative<Simulator::wire::Interrupt>(message)) {
        ++snapshot.interrupts;
    } else if (const auto* event = std::get_if<Simulator::wire::Event>(&message)) {
        // Adding the name's length makes the result depend on the name that was read.
        snapshot.events += static_cast<long>(event->name.size());
    } else {
        const auto& r = std::get<Simulator::wire::SensorReport>(message);
        std::lock_guard lock(snapshot.mutex);
        // A field absent from the report keeps its previous value.
        if (r.front) snapshot.data.front = *r.front;
        if (r.left) snapshot.data.left = *r.left;
        if (r.right) snapshot.data.right = *r.right;
        if (r.dust) snapshot.data.dust = *r.dust;
    }
}

// Hands out views into the stream, without the newline, that copy nothing. Bytes after the last
// newline are dropped: "a\nbc\nd" yields "a" and "bc".
template <class OnLine>
void cutByMemchr(const std::string& stream, OnLine&& onLine) {
    const char* at = stream.data();
    const char* end = at + stream.size();
    while (at < end) {
        const auto* newline =
            static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        if (newline == nullptr) break;
        onLine(std::string_view(at, static_cast<std::size_t>(newline - at)));
        at = newline + 1;
    }
}

// Takes the lines of one pass and multiplies by the passes, as it does with the stream's size. The
// library turns these totals into the per-second counters that Collector reads.
void countLines(benchmark::State& state, const std::string& stream, long lines) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(stream.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * lines);
}

void linkHandling(benchmark::State& state, const std::string& stream) {
    Snapshot snapshot;
    long lines = 0;
    for (auto _ : state) {
        // A fresh buffer for each pass, so nothing left over from one pass can reach the next.
        LineBuffer buffer;
        lines = 0;
        // Cuts at fixed sizes, not at lines, so lines straddle appends as they do on a socket:
        // with 70-byte report lines the first 4096 bytes hold 58 lines and 36 bytes of the next.
        // The last slice may be shorter, as substr clamps it.
        for (std::size_t at = 0; at < stream.size(); at += kReceive) {
            buffer.append(std::string_view(stream).substr(at, kReceive),
                          [&](std::string_view line) {
                              handle(snapshot, line);
                              ++lines;
                          });
        }
        benchmark::DoNotOptimize(snapshot.data);
    }
    countLines(state, stream, lines);
}

// Lines are cut straight from the whole stream in memory, so this baseline pays nothing for
// receives or buffering.
void jsonBaseline(benchmark::State& state, const std::string& stream) {
    Snapshot snapshot;
    long lines = 0;
    for (auto _ : state) {
        lines = 0;
        cutByMemchr(stream, [&](std::string_view line) {
            ++lines;
            // The false turns exceptions off: a line that does not parse comes back as a discarded
            // value, which is the case for every line of the garbage stream.
            const auto json = nlohmann::json::parse(line, nullptr, false);
            if (json.is_discarded() || !json.is_object()) return;
            const auto type = json.value("type", std::string());
            if (type == "INTERRUPT") {
                ++snapshot.interrupts;
            } else if (type == "EVENT") {
                snapshot.events += static_cast<long>(json.value("name", std::string()).size());
            } else {
                std::lock_guard lock(snapshot.mutex);
                // The braced list deduces a single element type, so the four fields must all have
                // the same type.
                for (auto [key, field] : {std::pair{"front", &snapshot.data.front},
                                          std::pair{"left", &snapshot.data.left},
                                          std::pair{"right", &snapshot.data.right},
                                          std::pair{"dust", &snapshot.data.dust}}) {
                    const auto it = json.find(key);
                    if (it != json.end() && it->is_number_integer())
                        *field = it->get<std::int32_t>();
                }
            }
        });
        benchmark::DoNotOptimize(snapshot.data);
    }
    countLines(state, stream, lines);
}

void memchrLimit(benchmark::State& state, const std::string& stream) {
    long lines = 0;
    for (auto _ : state) {
        lines = 0;
        cutByMemchr(stream, [&](std::string_view line) {
            // Uses only the pointer, so no byte is read beyond memchr's own scan.
            benchmark::DoNotOptimize(line.data());
            ++lines;
        });
    }
    countLines(state, stream, lines);
}

/// Keeps each run's rates instead of printing them.
class Collector : public benchmark::BenchmarkReporter {
  public:
    struct Rates {
        double bytes = 0;
        double lines = 0;
    };
    // Returning false here would make the library skip the runs.
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            Rates rates;
            if (const auto b = run.counters.find("bytes_per_second"); b != run.counters.end())
                rates.bytes = b->second;
            if (const auto i = run.counters.find("items_per_second"); i != run.counters.end())
                rates.lines = i->second;
            // The function name leaves out the minimum-time suffix that the full run name carries,
            // so it equals the name given at registration.
            results[run.run_name.function_name] = rates;
        }
    }
    std::map<std::string, Rates> results;
};

}  // namespace

// All benchmarks are registered first and run in one go, and only then are the rows built.
// benchmark::Initialize must have been called before.
void measureLinkThroughput(Table& table, bool quick) {
    for (const auto& [name, stream] : streams()) {
        benchmark::RegisterBenchmark(("link/" + name).c_str(), linkHandling, stream)
            ->MinTime(quick ? 0.05 : 0.5);
        benchmark::RegisterBenchmark(("json/" + name).c_str(), jsonBaseline, stream)
            ->MinTime(quick ? 0.05 : 0.5);
        benchmark::RegisterBenchmark(("memchr/" + name).c_str(), memchrLimit, stream)
            ->MinTime(quick ? 0.05 : 0.5);
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    for (const auto& [name, stream] : streams()) {
        const auto link = collector.results["link/" + name];
        const auto json = collector.results["json/" + name];
        const auto scan = collector.results["memchr/" + name];
        // Units are decimal: 2500000 lines/s at 175000000 bytes/s reads "2.50 M lines/s, 175
        // MB/s".
        const auto rate = [](const Collector::Rates& r) {
            return fixed(r.lines / 1e6, 2) + " M lines/s, " + fixed(r.bytes / 1e6, 0) + " MB/s";
        };
        // Ratios compare bytes per second over the same stream: 600 MB/s against 150 for JSON and
        // 12000 for memchr gives "4.0x json, 5.0% of memchr".
        table.push_back({"input throughput", name, rate(link), rate(json), rate(scan),
                         fixed(link.bytes / json.bytes, 1) + "x json, " +
                             fixed(100 * link.bytes / scan.bytes, 1) + "% of memchr"});
    }
}

}  // namespace lumo::bench
