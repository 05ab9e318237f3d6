// One poll tick with the parse of the full reply it samples: the work the
// GUI thread does per second while a unit is online.
#include "CCom.h"
#include "FakeHost.h"
#include "SimulatedClock.h"
#include "UnitReading.h"
#include "WorkedExample.h"

#include <benchmark/benchmark.h>

static void BM_PollTickWithParse(benchmark::State& state) {
    CFakeHost host;
    CSimulatedClock time;
    CCom com(host, time);
    host.comm.device = [](const std::string& sent) {
        return sent == "ID\r" ? std::string("VKR_TOOL_1.0") : std::string();
    };
    com.SetPollPeriod(24 * 3600 * 1000); // the benchmark ticks
    com.Connect("1");
    time.RunUntil([&] { return !com.Identifying(); });
    // A subscriber, as a shown page would be.
    std::size_t seen = 0;
    QObject::connect(&com, &CCom::polled,
                     [&](const UnitStatus& s, bool) { seen += s.unit.size(); });
    const std::string reply = WorkedExampleWithPrompt();
    const CLocalTime now{2024, 3, 5, 14, 7, 9};
    for (auto _ : state) {
        host.comm.Deliver(reply);
        com.PollTick(now);
        host.comm.calls.clear();
        host.comm.sent.clear();
    }
    benchmark::DoNotOptimize(com.Snm().History().data());
    benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_PollTickWithParse);

// One reply as it arrives, cut off the receive buffer and parsed, then read
// once into typed values by a subscriber: the per-reply cost of every
// consumer that computes with the unit's answer.
static void BM_ReceiveAndReading(benchmark::State& state) {
    CFakeHost host;
    CSimulatedClock time;
    CCom com(host, time);
    host.comm.device = [](const std::string& sent) {
        return sent == "ID\r" ? std::string("VKR_TOOL_1.0") : std::string();
    };
    com.Connect("1");
    time.RunUntil([&] { return !com.Identifying(); });
    double sum = 0;
    std::size_t replies = 0;
    QObject::connect(&com, &CCom::replyCompleted, [&](const UnitStatus& s) {
        const UnitReading reading = ReadUnit(s);
        sum += reading.dslNoiseMarginDb.value_or(0);
        ++replies;
    });
    const std::string reply = WorkedExampleWithPrompt();
    for (auto _ : state)
        host.comm.Deliver(reply);
    if (replies != static_cast<std::size_t>(state.iterations()))
        state.SkipWithError("not every delivery completed a reply");
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ReceiveAndReading);

static void BM_ParseReply(benchmark::State& state) {
    const std::string reply = WorkedExampleReply();
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseReply(reply));
}
BENCHMARK(BM_ParseReply);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
