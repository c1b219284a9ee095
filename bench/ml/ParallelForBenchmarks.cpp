// The cost of handing a parallel loop to the kernels' thread team: back-to-back loops of 16 chunks
// that each only write their own cache line, so the time is the hand-off itself (publishing the loop,
// waking or catching the members, claiming chunks, counting them finished, the caller's wait). A
// batch-1 decode step runs a couple of hundred such loops around its products and attention.
// `parallel_loop_handoff_us` is the time of one loop at the process's thread count.

#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

#include "bench/support/Figures.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"

namespace {

constexpr int64_t kChunks = 16;
constexpr int64_t kLoopsPerIteration = 1000;

void BM_ParallelLoopHandOff(benchmark::State& state) {
    struct alignas(64) Line {
        int64_t value = 0;
    };
    std::vector<Line> lines(kChunks);
    for (auto _ : state) {
        for (int64_t loop = 0; loop < kLoopsPerIteration; ++loop)
            platform::ml::program::parallelFor(kChunks, 1, [&](int64_t begin, int64_t end) {
                for (int64_t i = begin; i < end; ++i)
                    lines[static_cast<size_t>(i)].value += loop;
            });
        benchmark::DoNotOptimize(lines.data());
    }
    state.counters["loops"] = static_cast<double>(kLoopsPerIteration);
}
BENCHMARK(BM_ParallelLoopHandOff)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);

const bool registered = tessaphone::bench::addTimeFigure("parallel_loop_handoff_us",
                                                         "BM_ParallelLoopHandOff/min_time:0.500/real_time",
                                                         1e6, "us", kLoopsPerIteration);

}  // namespace
