// The calculator's two costly steps: the reach search behind every keystroke
// in the rate field, and a full redraw of the plot into its buffer.
#include "CTabCalculator.h"
#include "CalculatorModels.h"
#include "FakePageHost.h"
#include "PageHost.h"
#include "zcable.h"

#include <QApplication>
#include <QPushButton>
#include <benchmark/benchmark.h>

static void BM_GetReachWorstCase(benchmark::State& state) {
    zcable model;
    model.SetCable(5);
    for (auto _ : state)
        benchmark::DoNotOptimize(model.GetReach(15303.0f));
}
BENCHMARK(BM_GetReachWorstCase)->Unit(benchmark::kMicrosecond);

static void BM_FullRedraw(benchmark::State& state) {
    const int tooltip = 1;
    CFakePageHost host;
    CalculatorModels models;
    CTabCalculator page(tooltip, host, models);
    page.EnsureInitialised();
    page.FreezeButton()->click(); // both curves
    for (auto _ : state)
        page.FullRedraw();
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
