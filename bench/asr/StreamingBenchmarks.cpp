// The streaming unified recognizer at full size on the interpreter, at the application's 2,080 ms
// variant (70 frames of left context, 13 of chunk, 13 of right context; 80 ms frames, so a chunk
// is 1,040 ms of audio and a word is final 2,080 ms after it was spoken): the time to process one
// chunk of live audio (features of the 7.68 s window, the encoder, greedy decoding of the chunk's
// frames).
//
// The streaming encoder is the 24-block conformer of width 1024 (int8) from
// tests/support/ConformerWriter.hpp over the streaming window: 769 mel frames of 128 bins in, 97
// encoder frames out (the input zero-padded to the front end's 773 frames), with the unified
// encoder's features; decoder, joint and vocabulary as in UnifiedBenchmarks.cpp.
//
// Each iteration appends one chunk of tone audio and processes it: after the stream's first window
// (chunk and right context) every chunk completes exactly one window (the windows_per_chunk
// counter). The stream restarts, untimed, before it would outgrow a minute, so every timed window
// is a steady-state one.
//
// Figures: streaming_chunk_ms (wall-clock time to process one chunk) and streaming_realtime_margin
// (chunk duration ÷ processing time; above 1 keeps up with live audio). The machine's processor,
// thread count and load averages are printed before and after the benchmark runs: the machine is
// shared, and the margin falls with the load.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/asr/UnifiedModelSet.hpp"
#include "bench/support/Figures.hpp"
#include "tests/support/ConformerWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"

namespace {

using tessaphone::StreamingUnifiedAsrManager;
using tessaphone::UnifiedConfig;
using tessaphone::UnifiedEncoderPrecision;
using tessaphone::UnifiedModelFamily;

UnifiedConfig streamingConfig() {
    return UnifiedConfig(70, 13, 13, 16000, 1280, 128, tessaphone::bench::kUnifiedLayers,
                         tessaphone::bench::kUnifiedHidden, std::nullopt, 10, true,
                         UnifiedModelFamily::parakeetEnglish());
}

struct Fixture {
    tessaphone::testing::TemporaryDirectory directory;
    UnifiedConfig config = streamingConfig();
    std::unique_ptr<StreamingUnifiedAsrManager> manager;
    std::vector<float> audio;
    size_t position = 0;

    Fixture() {
        std::printf("machine: %s, %u hardware threads, load averages %s\n",
                    tessaphone::bench::processorName().c_str(), std::thread::hardware_concurrency(),
                    tessaphone::bench::loadAverages().c_str());
        std::printf("streaming variant %s: %lld ms chunks, %lld ms latency\n", config.contextSuffix().c_str(),
                    static_cast<long long>(config.chunkSamples() * 1000 / config.sampleRate()),
                    static_cast<long long>(config.latencyMs()));
        const auto family = config.family();
        const auto folder = directory.path() / "set";
        auto size = tessaphone::testing::ConformerSize::large();
        const auto melFrames =
            tessaphone::UnifiedMelExtractor::make(config.melFeatures(), config.windowSamples()).totalFrames();
        size.frames = static_cast<int>((melFrames + 7) / 8);
        size.inputMelFrames = static_cast<int>(melFrames);
        tessaphone::bench::writeFullSizeUnifiedModelSet(
            folder, family.streamingEncoderFile(UnifiedEncoderPrecision::int8, config.contextSuffix()), size);

        manager =
            std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, config, UnifiedEncoderPrecision::int8);
        manager->loadModelsFrom(folder);

        audio = tessaphone::bench::sixtySecondsOfToneSpeech();
        restart();
    }

    /// A new stream whose first window (chunk and right context) has been processed.
    void restart() {
        manager->reset();
        const auto first = static_cast<size_t>(config.chunkSamples() + config.rightSamples());
        manager->appendSamples(std::span<const float>(audio.data(), first));
        manager->processBufferedAudio();
        position = first;
    }

    /// Appends and processes the next chunk of audio; a restart of the stream is not timed.
    void processChunk(benchmark::State& state) {
        const auto chunk = static_cast<size_t>(config.chunkSamples());
        if (position + chunk > audio.size()) {
            state.PauseTiming();
            restart();
            state.ResumeTiming();
        }
        manager->appendSamples(std::span<const float>(audio.data() + position, chunk));
        manager->processBufferedAudio();
        position += chunk;
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_StreamingChunk2080ms(benchmark::State& state) {
    auto& f = fixture();
    const auto before = f.manager->processedChunks();
    int64_t chunks = 0;
    for (auto _ : state) {
        f.processChunk(state);
        ++chunks;
    }
    state.counters["windows_per_chunk"] =
        chunks > 0 ? static_cast<double>(f.manager->processedChunks() - before) / static_cast<double>(chunks)
                   : 0.0;
    std::printf("load averages after the run: %s\n", tessaphone::bench::loadAverages().c_str());
}
BENCHMARK(BM_StreamingChunk2080ms)->Unit(benchmark::kMillisecond)->Iterations(12)->UseRealTime();

using tessaphone::bench::Figure;
using tessaphone::bench::Measurement;
using tessaphone::bench::Measurements;

constexpr const char* kRun = "BM_StreamingChunk2080ms/iterations:12/real_time";

const bool chunkRegistered = tessaphone::bench::addRunFigure(
    "streaming_chunk_ms", kRun, "ms",
    [](const Measurement& run) { return run.realSecondsPerIteration * 1000.0; });

const bool marginRegistered = tessaphone::bench::addFigure([](const Measurements& measurements) {
    const auto run = tessaphone::bench::find(measurements, kRun);
    if (!run) return std::optional<Figure>();
    const double chunkSeconds = static_cast<double>(streamingConfig().chunkSamples()) /
                                static_cast<double>(streamingConfig().sampleRate());
    return std::optional<Figure>(
        Figure{"streaming_realtime_margin", chunkSeconds / run->realSecondsPerIteration, "x"});
});

}  // namespace
