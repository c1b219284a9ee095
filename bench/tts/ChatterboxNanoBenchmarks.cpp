// Chatterbox Nano engine: the per-token decode step (sampling and one stateful prediction) on a
// stand-in decode model with the engine's shapes and random float16 weights (12 layers of width 768,
// 12 key-value heads of 64 over a 1536-position float16 cache, 6563 logits; the feed-forward width
// used is printed), and the real-time factor of 10 s of speech (250 tokens) counting that decode loop and
// the engine's own flow and vocoder stages of the standard capacity.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <optional>

#include "bench/support/Figures.hpp"
#include "bench/tts/TtsFigures.hpp"
#include "bench/support/MemoryFloor.hpp"
#include "bench/support/PageFaults.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLState.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxMLSupport.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"

namespace {

namespace C = tessaphone::ChatterboxNanoConstants;
namespace ML = tessaphone::ChatterboxMLSupport;
using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

// Given to the decode writer, printed at load, and counted as 2 x hiddenSize x ffnWidth weights
// per layer in the memory floor.
constexpr int64_t ffnWidth = 3072;
constexpr int64_t tokensPerRun = 250;  // 10 s of speech at 25 tokens per second

struct StandIn {
    tessaphone::testing::TemporaryDirectory directory;
    std::shared_ptr<platform::ml::MLModel> decode;
    tessaphone::ChatterboxNanoSynthesizer synthesizer;

    StandIn() {
        const auto bundle = directory.path() / "T3Nano-Decode-M1536-fp16-stateful.mlmodelc";
        // Members are built in order, so the directory exists before this write.
        tessaphone::testing::writeChatterboxNanoStandInDecode(bundle, ffnWidth, true);
        platform::ml::MLModelConfiguration configuration;
        configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndGPU;
        decode = platform::ml::MLModel::load(bundle, configuration);
        // The designed set's flow and vocoder have the standard capacity's fixed shapes.
        const auto set = directory.path() / "set";
        tessaphone::testing::writeChatterboxNanoToneModelSet(set);
        synthesizer.models.flow = platform::ml::MLModel::load(set / "FlowMean-N500-fp16.mlmodelc", configuration);
        synthesizer.models.vocoder = platform::ml::MLModel::load(set / "HiFT-T1000-fp16.mlmodelc", configuration);
        // A voice built in code instead of loaded: 150 prompt tokens of 7, a 300 x 80 prompt
        // feature at 0.1, and a zero 192-value embedding.
        auto voice = std::make_shared<tessaphone::ChatterboxTables::Voice>();
        voice->promptTokens.assign(150, 7);
        voice->promptFeat = {300, 80, std::vector<float>(300 * 80, 0.1f)};
        voice->embedding.assign(192, 0.0f);
        synthesizer.models.voice = voice;
        std::printf("chatterbox nano decode stand-in: 12 layers, width 768, 12x64 kv heads, context 1536, "
                    "feed-forward width %lld, float16 weights\n",
                    static_cast<long long>(ffnWidth));
    }
};

StandIn& standIn() {
    static StandIn instance;
    return instance;
}

// Used by both benchmarks; page faults are counted only when a counter is passed.
std::vector<int64_t> decodeLoop(StandIn& s, tessaphone::bench::StepPageFaults* faults = nullptr) {
    // cur_len runs from 60 to 309, inside the 1536-position cache.
    const int64_t prefillLen = 60;
    // A new state on every call, so runs do not share cache contents.
    const auto modelState = s.decode->makeState();
    auto embeds = ML::zeros({1, 1, C::hiddenSize});
    auto curLen = ML::zerosInt32({1});
    const platform::ml::MLDictionaryFeatureProvider input(
        std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>{{"inputs_embeds", embeds},
                                                                          {"cur_len", curLen}});
    // One batch row, no guidance; the first sample is drawn from all-zero logits.
    std::vector<float> logits(static_cast<size_t>(C::outputVocabSize), 0.0f);
    tessaphone::SplitMix64 rng(1);
    // Starts empty, unlike the multilingual loop, which seeds its history with a start token.
    std::vector<int64_t> history;
    std::vector<int64_t> speech;
    for (int64_t k = 0; k < tokensPerRun; ++k) {
        if (faults != nullptr) faults->step();
        // Reset on every step, because readFloats overwrites logits with the model's output.
        logits[static_cast<size_t>(C::stopSpeechToken)] = -1e9f;  // keep going for the whole run
        const int64_t token = tessaphone::ChatterboxNanoSynthesizer::sample(
            logits, history, C::temperature, C::topK, C::topP, C::repetitionPenalty, rng, k);
        history.push_back(token);
        // Tokens at or above speechVocabSize stay in history but are left out of the returned
        // list, so it can be shorter than 250.
        if (token < C::speechVocabSize) speech.push_back(token);
        float* x = ML::floats(*embeds);
        // A cheap per-token pattern in place of an embedding lookup, with values 0 to 0.16.
        for (int64_t i = 0; i < C::hiddenSize; ++i) x[i] = 0.01f * static_cast<float>((token + i) % 17);
        ML::ints(*curLen)[0] = static_cast<int32_t>(prefillLen + k);
        const auto output = s.decode->prediction(input, *modelState);
        ML::readFloats(*ML::output(*output, "logits"), 0, logits);
    }
    if (faults != nullptr) faults->finish();
    return speech;
}

void BM_ChatterboxNanoDecode250Tokens(benchmark::State& state) {
    auto& s = standIn();
    tessaphone::bench::StepPageFaults faults(10);
    for (auto _ : state) benchmark::DoNotOptimize(decodeLoop(s, &faults).data());
    state.counters["tokens"] = static_cast<double>(tokensPerRun);
    state.counters["page_faults_per_step"] = faults.perStep();
}
BENCHMARK(BM_ChatterboxNanoDecode250Tokens)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ChatterboxNano10Seconds(benchmark::State& state) {
    auto& s = standIn();
    for (auto _ : state) {
        auto speech = decodeLoop(s);
        // Padding with zeros or cutting to 247, then adding 3 silence tokens, always gives exactly
        // 250 tokens for the flow.
        speech.resize(static_cast<size_t>(tokensPerRun - 3), 0);
        speech.insert(speech.end(), 3, C::silenceToken);
        // Reseeded on every iteration, so flow and vocoder draw the same noise each time.
        tessaphone::SplitMix64 rng(5);
        const auto mel = s.synthesizer.runFlow(speech, rng);
        // Passes 2 x 250 = 500 as the vocoder's length argument.
        benchmark::DoNotOptimize(s.synthesizer.runVocoder(*mel, 2 * tokensPerRun, rng).data());
    }
}
BENCHMARK(BM_ChatterboxNano10Seconds)->Unit(benchmark::kMillisecond)->Iterations(2);

// Per-iteration seconds over 250 tokens, in milliseconds.
const bool registered = tessaphone::bench::addRunFigure(
    "chatterbox_nano_decode_ms_per_token", "BM_ChatterboxNanoDecode250Tokens/iterations:2", "ms",
    [](const tessaphone::bench::Measurement& run) { return run.realSecondsPerIteration * 1000.0 / tokensPerRun; });

const bool registeredFaults = tessaphone::bench::addCounterFigure(
    "chatterbox_nano_step_page_faults", "BM_ChatterboxNanoDecode250Tokens/iterations:2", "page_faults_per_step",
    "faults");

// Each iteration counts as a fixed 10 s of audio, with no counter name.
const bool registeredRtfx = tessaphone::bench::addRealTimeFactorFigure(
    "chatterbox_nano_rtfx", "BM_ChatterboxNano10Seconds/iterations:2", "", 10.0);

// A token reads the stand-in's weights (stored as float16, as the family's bundles ship them) and both
// float16 caches of every layer whole (12 heads of 64, 1536 positions).
const bool registeredFloor = tessaphone::bench::addMemoryFloorFigure(
    "chatterbox_nano_step_vs_memory_floor_ratio",
    static_cast<double>((12 * (4 * C::hiddenSize * C::hiddenSize + 2 * C::hiddenSize * ffnWidth) +
                         C::hiddenSize * C::outputVocabSize) *
                            2 +
                        12 * 2 * (12 * 1536 * 64) * 2),
    [](const Measurements& m) -> std::optional<double> {
        // With width 768 and 6563 logits, the floor counts (12 x (4 x 768² + 2 x 768 x 3072) + 768
        // x 6563) x 2 = 179,950,080 weight bytes plus 56,623,104 cache bytes, about 237 MB per
        // step.
        const auto run = tessaphone::bench::find(m, "BM_ChatterboxNanoDecode250Tokens/iterations:2");
        // Absent when the decode benchmark was filtered out of the run.
        if (!run) return std::nullopt;
        return run->realSecondsPerIteration / tokensPerRun;
    });

}  // namespace
