// Fuzz executions per second of the receive target: every input of its seed
// corpus played through the driver the fuzzer runs, so a slower receive path
// or poll tick shows as fewer items per second.
#include "ReceiveDriver.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Corpus() {
    std::vector<std::string> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(VKR_RECEIVE_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

} // namespace

static void BM_ReceiveFuzzExecutions(benchmark::State& state) {
    const std::vector<std::string> inputs = Corpus();
    if (inputs.empty()) {
        state.SkipWithError("no seed inputs in " VKR_RECEIVE_CORPUS);
        return;
    }
    for (auto _ : state) {
        for (const std::string& input : inputs)
            RunReceiveInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
}
BENCHMARK(BM_ReceiveFuzzExecutions)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
