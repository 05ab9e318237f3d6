// One poll tick with the parse of the full reply it samples: the work the
// GUI thread does per second while a unit is online.
#include "CCom.h"
#include "FakeHost.h"
#include "PollCycle.h"
#include "ReceivePath.h"
#include "WorkedExample.h"

#include <benchmark/benchmark.h>

static void BM_PollTickWithParse(benchmark::State& state) {
    CFakeHost host;
    CCom com(host);
    com.sleepMs = [](int) {};
    host.comm.device = [](const std::string& sent) {
        return sent == "ID\r" ? std::string("VKR_TOOL_1.0") : std::string();
    };
    CReceivePath path;
    host.comm.onComm = [&] { path.OnCommEvent(com); };
    com.Connect();
    com.homePageActive = true;
    const std::string reply = WorkedExampleWithPrompt();
    const CLocalTime now{2024, 3, 5, 14, 7, 9};
    for (auto _ : state) {
        host.comm.Deliver(reply);
        RunPollTick(com, kPollTimerId, now);
        host.comm.calls.clear();
        host.comm.sent.clear();
        host.events.clear();
    }
    benchmark::DoNotOptimize(com.snmHistory.data());
}
BENCHMARK(BM_PollTickWithParse);

static void BM_ParseReply(benchmark::State& state) {
    const std::string reply = WorkedExampleReply();
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseReply(reply));
}
BENCHMARK(BM_ParseReply);

BENCHMARK_MAIN();
