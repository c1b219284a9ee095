// Joining the token streams of the windows of one hour of speech, the way the
// recognizers fold their windows: 15 s windows (187 encoder frames) with 2 s
// (25 frames) of overlap, splice-safe ids, case variants and seam timing
// realignment on. The streams are synthetic: words of one to four tokens, a
// token every one to five frames (about four tokens a second).

#include <benchmark/benchmark.h>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/support/Figures.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

namespace {

using tessaphone::ChunkProcessor;
using tessaphone::DecodedToken;

constexpr int64_t hourFrames = 3600 * 1000 / 80;
constexpr int64_t windowFrames = 187;
constexpr int64_t overlapFrames = 25;

struct Windows {
    std::vector<std::vector<DecodedToken>> streams;
    std::vector<ChunkProcessor::WindowFrames> frames;
    ChunkProcessor::Vocabulary vocabulary;
};

const Windows& oneHour() {
    static const Windows windows = [] {
        Windows result;
        // Word starts "▁w1" to "▁w4999", continuations "c5000" to "c8191", and
        // a few capitalised word starts so the case-variant map is not empty.
        for (int64_t id = 1; id < 5000; ++id)
            result.vocabulary[id] = "▁w" + std::to_string(id);
        for (int64_t id = 5000; id < 8192; ++id)
            result.vocabulary[id] = "c" + std::to_string(id);
        for (int64_t id = 1; id < 100; ++id)
            result.vocabulary[8192 + id] = "▁W" + std::to_string(id);

        std::mt19937 random(11);
        auto between = [&](int64_t low, int64_t high) {
            return std::uniform_int_distribution<int64_t>(low, high)(random);
        };
        std::vector<DecodedToken> stream;
        for (int64_t frame = 0; frame < hourFrames;) {
            const int64_t length = between(1, 4);
            for (int64_t k = 0; k < length; ++k) {
                const int64_t id = k == 0 ? between(1, 4999) : between(5000, 8191);
                stream.push_back({id, frame, 0.9f, between(0, 4)});
                frame += between(1, 5);
            }
        }
        size_t first = 0;
        for (int64_t start = 0; start < hourFrames; start += windowFrames - overlapFrames) {
            const int64_t end = start + windowFrames;
            while (first < stream.size() && stream[first].timestamp < start)
                ++first;
            std::vector<DecodedToken> window;
            for (size_t i = first; i < stream.size() && stream[i].timestamp < end; ++i)
                window.push_back(stream[i]);
            result.streams.push_back(std::move(window));
            result.frames.push_back({start, end});
        }
        return result;
    }();
    return windows;
}

void BM_MergeOneHourOfWindows(benchmark::State& state) {
    const Windows& windows = oneHour();
    const ChunkProcessor processor;
    const auto safe = ChunkProcessor::spliceSafeTokenIds(windows.vocabulary);
    const auto variants = ChunkProcessor::caseVariantCanonicalIds(windows.vocabulary);
    size_t tokens = 0;
    for (auto _ : state) {
        std::vector<DecodedToken> merged;
        for (size_t w = 0; w < windows.streams.size(); ++w) {
            std::optional<ChunkProcessor::SeamWindows> seam;
            if (w > 0) seam = ChunkProcessor::SeamWindows{windows.frames[w - 1], windows.frames[w]};
            merged = processor.mergeChunks(std::move(merged), windows.streams[w], safe, variants, seam);
        }
        tokens = merged.size();
        benchmark::DoNotOptimize(merged.data());
    }
    state.counters["windows"] = static_cast<double>(windows.streams.size());
    state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_MergeOneHourOfWindows)->Unit(benchmark::kMillisecond);

using tessaphone::bench::Measurement;

const bool mergeRegistered = tessaphone::bench::addRunFigure(
    "merge_ms_per_audio_hour", "BM_MergeOneHourOfWindows", "ms",
    [](const Measurement& run) { return run.realSecondsPerIteration * 1000.0; });

}  // namespace
