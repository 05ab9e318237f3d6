// The exporter's share of one scrape: collecting and writing the text of 64
// identified units, without the HTTP server around it; and what it costs the
// monitor's thread to take in a port's record.
#include "MetricsExporter.h"
#include "WorkedExample.h"

#include <benchmark/benchmark.h>

static void BM_ExpositionOfUnits(benchmark::State& state) {
    monitor::CMetricsExporter exporter;
    UnitStatus status = ParseReply(WorkedExampleReply());
    for (int i = 0; i < state.range(0); ++i) {
        status.serialNumber = "BENCH-" + std::to_string(i + 1);
        exporter.AddPort("/dev/ttyUSB" + std::to_string(i)).Record(status);
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = exporter.Text().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExpositionOfUnits)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

// The monitor's thread between scrapes: a record, then a poll period without
// one, so every value of the port goes and comes back.
static void BM_RecordThenFailedPoll(benchmark::State& state) {
    monitor::CMetricsExporter exporter;
    UnitStatus status = ParseReply(WorkedExampleReply());
    for (int i = 0; i < 63; ++i) {
        status.serialNumber = "BENCH-" + std::to_string(i + 1);
        exporter.AddPort("/dev/ttyUSB" + std::to_string(i)).Record(status);
    }
    status.serialNumber = "BENCH-64";
    monitor::CPortMetrics& port = exporter.AddPort("/dev/ttyUSB63");
    for (auto _ : state) {
        port.Record(status);
        port.PollFailed();
    }
}
BENCHMARK(BM_RecordThenFailedPoll)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
