// Draining a long buffer: the streaming recognizers given 10 and 40 minutes of audio, appended in
// one-second pieces without processing, then finished. `finish()` works through every pending chunk
// (the same chunk loop `processBufferedAudio()` runs on a large buffer), so its time should grow
// with the audio: four times the audio, about four times the time. A buffer that copied what is
// behind each chunk as the chunk left it would take about sixteen times as long.
//
// The recognizers run on the tiny tone model sets of tests/support/ToneModelGenerator+*.hpp, whose
// models cost little per chunk, so the buffer handling shows: the end-of-utterance recognizer with
// 160 ms windows (2,560 samples stepping by 1,280), the English Nemotron recognizer and the
// multilingual one, both with 560 ms chunks (8,960 samples), and the unified recognizer with the
// application's context (70 + 13 + 13 frames: windows of 122,880 samples stepping by 16,640). The
// audio is the 60 s of tone speech of UnifiedModelSet.hpp, repeated. Only `finish()` is timed (manual
// time); each run starts from a reset. The sliding-window recognizer's audio buffer is drained the
// same way on its own (it has no model cost to hide behind).
//
// Figures, per recognizer (eou, nemotron, multilingual, unified, sliding_window_buffer):
// <name>_drain_10min_s and <name>_drain_40min_s (seconds to finish), and
// <name>_drain_40_vs_10min_ratio (about 4 when the drain is linear, about 16 when it is quadratic).

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bench/asr/UnifiedModelSet.hpp"
#include "bench/support/Figures.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/SlidingWindowAudioBuffer.hpp"
#include "toolkit/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "toolkit/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"

namespace {

using tessaphone::StreamingEouAsrManager;
using tessaphone::StreamingNemotronAsrManager;
using tessaphone::StreamingNemotronMultilingualAsrManager;
using tessaphone::StreamingUnifiedAsrManager;

constexpr size_t kSecond = 16000;

/// The alphabet of `sixtySecondsOfToneSpeech`.
tessaphone::testing::ToneAlphabet drainAlphabet() {
    return tessaphone::testing::ToneAlphabet::ofWords({"a", "b", "c", "d", "e", "f", "g", "h"});
}

const std::vector<float>& minuteOfSpeech() {
    static const auto audio = tessaphone::bench::sixtySecondsOfToneSpeech();
    return audio;
}

/// Resets the recognizer, appends `minutes` of speech in one-second pieces (untimed) and times
/// `finish()`; the finished text's length is a counter, so that a drain that lost its words shows.
template <typename Manager, typename Append>
void timeDrain(benchmark::State& state, Manager& manager, Append append) {
    const auto minutes = state.range(0);
    std::printf("machine: %s, %u hardware threads, load averages %s\n",
                tessaphone::bench::processorName().c_str(), std::thread::hardware_concurrency(),
                tessaphone::bench::loadAverages().c_str());
    size_t characters = 0;
    for (auto _ : state) {
        manager.reset();
        const auto& minute = minuteOfSpeech();
        for (int64_t m = 0; m < minutes; ++m) {
            for (size_t at = 0; at + kSecond <= minute.size(); at += kSecond)
                append(std::span<const float>(minute.data() + at, kSecond));
        }
        const auto start = std::chrono::steady_clock::now();
        const auto text = manager.finish();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        characters = text.size();
    }
    state.counters["text_chars"] = static_cast<double>(characters);
    std::printf("load averages after the run: %s\n", tessaphone::bench::loadAverages().c_str());
}

struct EouFixture {
    tessaphone::testing::TemporaryDirectory directory;
    std::unique_ptr<StreamingEouAsrManager> manager;

    EouFixture() {
        const auto folder = directory.path() / "eou";
        tessaphone::testing::writeEouToneModelSet(folder, drainAlphabet(), {});
        manager = std::make_unique<StreamingEouAsrManager>(
            platform::ml::MLModelConfiguration{}, tessaphone::StreamingChunkSize::ms160, 1280, false);
        manager->loadModelsFrom(folder);
    }
};

struct NemotronFixture {
    tessaphone::testing::TemporaryDirectory directory;
    std::unique_ptr<StreamingNemotronAsrManager> manager;

    NemotronFixture() {
        const auto folder = directory.path() / "nemotron";
        tessaphone::testing::writeNemotronToneModelSet(
            folder, drainAlphabet(), tessaphone::testing::NemotronToneModelSetOptions::forChunkMs(560));
        manager = std::make_unique<StreamingNemotronAsrManager>(platform::ml::MLModelConfiguration{},
                                                                tessaphone::NemotronChunkSize::ms560);
        manager->loadModelsFrom(folder);
    }
};

struct MultilingualFixture {
    tessaphone::testing::TemporaryDirectory directory;
    std::unique_ptr<StreamingNemotronMultilingualAsrManager> manager;
    std::shared_ptr<platform::audio::PCMBuffer> second;

    MultilingualFixture() {
        const auto folder = directory.path() / "multilingual";
        tessaphone::testing::writeNemotronMultilingualToneModelSet(
            folder, drainAlphabet(),
            tessaphone::testing::NemotronMultilingualToneModelSetOptions::forChunkMs(560));
        manager =
            std::make_unique<StreamingNemotronMultilingualAsrManager>(platform::ml::MLModelConfiguration{});
        manager->loadModels(folder);
        const auto format = platform::audio::AudioFormat::standard(16000, 1);
        second = platform::audio::PCMBuffer::make(*format, static_cast<uint32_t>(kSecond));
        second->setFrameLength(static_cast<uint32_t>(kSecond));
    }

    /// The multilingual recognizer takes audio without processing only as buffers.
    void append(std::span<const float> samples) {
        std::copy(samples.begin(), samples.end(), second->floatChannelData()[0]);
        manager->appendAudio(*second);
    }
};

struct UnifiedFixture {
    tessaphone::testing::TemporaryDirectory directory;
    std::unique_ptr<StreamingUnifiedAsrManager> manager;

    UnifiedFixture() {
        const auto folder = directory.path() / "unified";
        tessaphone::testing::UnifiedStreamingToneModelSetOptions options;
        options.streamingEncoders = {tessaphone::UnifiedEncoderPrecision::int8};
        tessaphone::testing::writeUnifiedStreamingToneModelSet(folder, drainAlphabet(), options);
        const tessaphone::UnifiedConfig config(70, 13, 13, 16000, 1280, 128, 2, 640, std::nullopt, 10, true,
                                               tessaphone::UnifiedModelFamily::parakeetEnglish());
        manager = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, config,
                                                               tessaphone::UnifiedEncoderPrecision::int8);
        manager->loadModelsFrom(folder);
    }
};

void BM_EouDrain(benchmark::State& state) {
    static EouFixture fixture;
    timeDrain(state, *fixture.manager,
              [&](std::span<const float> samples) { fixture.manager->appendSamples(samples); });
}
BENCHMARK(BM_EouDrain)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_NemotronDrain(benchmark::State& state) {
    static NemotronFixture fixture;
    timeDrain(state, *fixture.manager,
              [&](std::span<const float> samples) { fixture.manager->appendSamples(samples); });
}
BENCHMARK(BM_NemotronDrain)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_MultilingualDrain(benchmark::State& state) {
    static MultilingualFixture fixture;
    timeDrain(state, *fixture.manager, [&](std::span<const float> samples) { fixture.append(samples); });
}
BENCHMARK(BM_MultilingualDrain)
    ->Arg(10)
    ->Arg(40)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

void BM_UnifiedDrain(benchmark::State& state) {
    static UnifiedFixture fixture;
    timeDrain(state, *fixture.manager,
              [&](std::span<const float> samples) { fixture.manager->appendSamples(samples); });
}
BENCHMARK(BM_UnifiedDrain)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

/// The sliding-window recognizer's audio buffer alone, with the streaming configuration's geometry
/// (11 s chunks between 2 s of context on each side): `minutes` appended in one-second pieces
/// (untimed), then every regular window and the flush windows taken out and stepped past.
void BM_SlidingWindowBufferDrain(benchmark::State& state) {
    const auto& config = tessaphone::SlidingWindowAsrConfig::streaming();
    tessaphone::SlidingWindowAudioBuffer buffer(config.chunkSamples(), config.leftContextSamples(),
                                                config.rightContextSamples());
    size_t windows = 0;
    for (auto _ : state) {
        buffer.clear();
        const auto& minute = minuteOfSpeech();
        for (int64_t m = 0; m < state.range(0); ++m) {
            for (size_t at = 0; at + kSecond <= minute.size(); at += kSecond)
                buffer.append(std::span<const float>(minute.data() + at, kSecond));
        }
        const auto start = std::chrono::steady_clock::now();
        windows = 0;
        while (const auto window = buffer.nextRegularWindow()) {
            benchmark::DoNotOptimize(buffer.samples(*window));
            buffer.advance(*window);
            ++windows;
        }
        while (const auto window = buffer.nextFlushWindow()) {
            benchmark::DoNotOptimize(buffer.samples(*window));
            buffer.advance(*window);
            ++windows;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["windows"] = static_cast<double>(windows);
}
BENCHMARK(BM_SlidingWindowBufferDrain)
    ->Arg(10)
    ->Arg(40)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

bool registerDrainFigures(const std::string& name, const std::string& benchmark) {
    const auto run = [&](int minutes) {
        return benchmark + "/" + std::to_string(minutes) + "/iterations:1/manual_time";
    };
    tessaphone::bench::addTimeFigure(name + "_drain_10min_s", run(10), 1, "s");
    tessaphone::bench::addTimeFigure(name + "_drain_40min_s", run(40), 1, "s");
    return tessaphone::bench::addRatioFigure(name + "_drain_40_vs_10min_ratio", run(40), run(10));
}

const bool eouRegistered = registerDrainFigures("eou", "BM_EouDrain");
const bool nemotronRegistered = registerDrainFigures("nemotron", "BM_NemotronDrain");
const bool multilingualRegistered = registerDrainFigures("multilingual", "BM_MultilingualDrain");
const bool unifiedRegistered = registerDrainFigures("unified", "BM_UnifiedDrain");
const bool slidingWindowRegistered =
    registerDrainFigures("sliding_window_buffer", "BM_SlidingWindowBufferDrain");

}  // namespace
