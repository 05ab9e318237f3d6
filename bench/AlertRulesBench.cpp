// Every alert rule evaluated on one tick: the work record and monitor add
// per port and poll. A day at 1 Hz of a line that flaps, renegotiates and
// wobbles around the margin and rate limits, so every rule has work and
// alerts fire and resolve; the iterations walk through it tick by tick.
#include "AlertRules.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

std::vector<record::AlertInput> Day(bool flapping) {
    std::vector<record::AlertInput> day;
    double negotiations = 1;
    bool wasUp = true;
    for (std::int64_t s = 0; s < 24 * 3600; ++s) {
        record::AlertInput in;
        in.timeMs = 1'700'000'000'000 + s * 1000;
        // Away for two minutes every hour.
        in.answered = s % 3600 >= 120;
        const bool up = !flapping || (s / 15) % 7 != 3;
        if (up && !wasUp)
            ++negotiations;
        wasUp = up;
        if (in.answered) {
            in.dslUp = up;
            in.noiseMarginDb = up ? 6.5 + 2 * std::sin(double(s) / 300) : 0;
            in.dataRateKbps = up ? ((s / 600) % 5 == 0 ? 3000 : 5696) : 0;
            in.negotiations = negotiations;
        }
        day.push_back(in);
    }
    return day;
}

void Evaluate(benchmark::State& state, bool flapping) {
    const std::vector<record::AlertInput> day = Day(flapping);
    record::AlertLimits limits;
    limits.rateBelowKbps = 4000;
    limits.rateForMs = 10'000;
    record::AlertRules rules(limits);
    std::vector<record::Alert> out;
    std::size_t at = 0, alerts = 0;
    // The day repeats, later each time, so the rules always see time go on.
    std::int64_t offset = 0;
    for (auto _ : state) {
        record::AlertInput in = day[at];
        in.timeMs += offset;
        out.clear();
        rules.Tick(in, out);
        alerts += out.size();
        if (++at == day.size()) {
            at = 0;
            offset += 24 * 3600 * 1000;
        }
    }
    benchmark::DoNotOptimize(alerts);
    state.counters["alerts"] = double(alerts);
    state.SetItemsProcessed(state.iterations());
}

void BM_AlertRulesSteadyLine(benchmark::State& state) {
    Evaluate(state, false);
}
void BM_AlertRulesFlappingLine(benchmark::State& state) {
    Evaluate(state, true);
}

} // namespace

BENCHMARK(BM_AlertRulesSteadyLine);
BENCHMARK(BM_AlertRulesFlappingLine);
BENCHMARK_MAIN();
