// One poll tick with the parse of the full reply it samples: the work the
// GUI thread does per second while a unit is online.
#include "CCom.h"
#include "FakeHost.h"
#include "WorkedExample.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

static void BM_PollTickWithParse(benchmark::State& state) {
    CFakeHost host;
    CCom com(host);
    host.comm.device = [](const std::string& sent) {
        return sent == "ID\r" ? std::string("VKR_TOOL_1.0") : std::string();
    };
    com.SetPollPeriod(24 * 3600 * 1000); // the benchmark ticks
    com.Connect("1");
    while (com.Identifying())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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

static void BM_ParseReply(benchmark::State& state) {
    const std::string reply = WorkedExampleReply();
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseReply(reply));
}
BENCHMARK(BM_ParseReply);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // the session's timers need one
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
