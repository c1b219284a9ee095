// The Cohere decoder at the model's full size: greedy steps with the external key-value cache
// handed from each step's outputs to the next step's inputs (8 layers of width 1024, 8 heads of 128,
// 108-slot fp16 caches, cross-attention to 438 × 1280 encoder states, 16,384 logits), through the
// pipeline's own decode loop (masks, logits copy, penalties, arg-max).

#include <benchmark/benchmark.h>
#include <random>

#include "bench/support/Figures.hpp"
#include "bench/support/MemoryFloor.hpp"
#include "bench/support/PageFaults.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Cohere/CoherePipeline.hpp"

namespace {

namespace ml = platform::ml;
using tessaphone::CoherePipeline;

/// Prompt of 10 steps plus 10 generated tokens.
constexpr int64_t generatedTokens = 10;
constexpr int64_t stepsPerDecode = 10 + generatedTokens - 1;

struct Decoder {
    tessaphone::testing::TemporaryDirectory directory;
    std::shared_ptr<ml::MLModel> model;
    int64_t cacheLength = 0;
    std::shared_ptr<ml::MLMultiArray> encoderStates;
};

Decoder& decoder() {
    static Decoder instance;
    static const bool built = [] {
        const auto bundle = instance.directory / "cohere_decoder_cache_external_v3.mlmodelc";
        tessaphone::testing::writeCohereStandInDecoder(bundle);
        instance.model = ml::MLModel::load(bundle);
        instance.cacheLength = CoherePipeline::probeCacheLength(*instance.model, CoherePipeline::DecoderVariant::v3,
                                                                bundle.string());
        instance.encoderStates = std::make_shared<ml::MLMultiArray>(std::vector<int64_t>{1, 438, 1280},
                                                                    ml::MLMultiArrayDataType::float32);
        std::mt19937 random(5);
        std::normal_distribution<float> value(0.0f, 1.0f);
        auto* states = static_cast<float*>(instance.encoderStates->dataPointer());
        for (int64_t i = 0; i < instance.encoderStates->count(); ++i) states[i] = value(random);
        return true;
    }();
    (void)built;
    return instance;
}

CoherePipeline::DecodeOutput decodeOnce(Decoder& loaded) {
    return CoherePipeline::decodeCacheExternal(loaded.encoderStates, 400, tessaphone::CohereAsrConfig::Language::english,
                                               generatedTokens, 1.0f, 0, *loaded.model, loaded.cacheLength,
                                               ml::MLMultiArrayDataType::float16, true);
}

void BM_CohereDecodeSteps(benchmark::State& state) {
    auto& loaded = decoder();
    int64_t tokens = 0;
    // The first decode is the warm-up; the faults of the later ones are counted per step. They include
    // the zeroed key-value caches the decode loop makes for each window (16 of 221 KB), which fault
    // as they are first written when the C library has no freed memory of that size at hand.
    tessaphone::bench::StepPageFaults faults(1);
    auto* encoderValues = static_cast<float*>(loaded.encoderStates->dataPointer());
    for (auto _ : state) {
        // Each decode is a new window with encoder states of its own, as in a recording: its first step
        // computes the cross-attention keys and values again, the later ones keep them.
        encoderValues[0] += 1.0f;
        faults.step();
        const auto output = decodeOnce(loaded);
        tokens = static_cast<int64_t>(output.tokens.size());
    }
    faults.finish();
    state.counters["page_faults_per_step"] = faults.perStep() / stepsPerDecode;
    state.counters["generated_tokens"] = static_cast<double>(tokens);
    state.counters["steps"] = static_cast<double>(stepsPerDecode);
}
BENCHMARK(BM_CohereDecodeSteps)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

/// The steady step alone: decodes of one window again and again, so that every step (each decode's
/// first too) keeps the cross-attention keys and values of the warm-up decode.
void BM_CohereSteadySteps(benchmark::State& state) {
    auto& loaded = decoder();
    static_cast<float*>(loaded.encoderStates->dataPointer())[0] += 1.0f;
    decodeOnce(loaded);
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeOnce(loaded));
    state.counters["steps"] = static_cast<double>(stepsPerDecode);
}
BENCHMARK(BM_CohereSteadySteps)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

using tessaphone::bench::Measurement;
using tessaphone::bench::Measurements;

const bool cohereRegistered = tessaphone::bench::addRunFigure(
    "cohere_decode_ms_per_token", "BM_CohereDecodeSteps/iterations:3/real_time", "ms",
    [](const Measurement& run) { return run.realSecondsPerIteration * 1000.0 / stepsPerDecode; });

// The bytes a step must read, each in the precision the bundle ships (float16): a steady step reads
// the weights of its 8 layers (self-attention and cross-attention query and output projections, a
// 4096-wide feed-forward) and of the logits, the two caches of every layer (108 slots of 8 heads of
// 128) and the kept cross-attention keys and values of every layer (438 frames of 1024). A decode's
// first step reads instead of the kept keys and values the projections that make them (from 1280)
// and the float32 encoder states, and does 18.4 GFLOP of arithmetic in those projections, which no
// byte count covers: the decode's figure is its mean step against the mean of the bytes of its
// steps, the steady figure a kept step against its own bytes (the aim is judged on the steady one).
constexpr double stepWeightBytes = (8.0 * (6 * 1024 * 1024 + 2 * 4096 * 1024) + 16384.0 * 1024) * 2;
constexpr double selfCacheBytes = 8.0 * 2 * (8 * 108 * 128) * 2;
constexpr double keptCrossBytes = 8.0 * 2 * 438 * 1024 * 2;
constexpr double steadyStepBytes = stepWeightBytes + selfCacheBytes + keptCrossBytes;
constexpr double firstStepBytes = stepWeightBytes + selfCacheBytes + 8.0 * 2 * 1280 * 1024 * 2 + 438.0 * 1280 * 4;

const bool cohereFloorRegistered = tessaphone::bench::addMemoryFloorFigure(
    "cohere_step_vs_memory_floor_ratio", (firstStepBytes + (stepsPerDecode - 1) * steadyStepBytes) / stepsPerDecode,
    [](const Measurements& measurements) -> std::optional<double> {
        const auto run = tessaphone::bench::find(measurements, "BM_CohereDecodeSteps/iterations:3/real_time");
        if (!run) return std::nullopt;
        return run->realSecondsPerIteration / stepsPerDecode;
    });

const bool cohereSteadyRegistered = tessaphone::bench::addTimeFigure(
    "cohere_steady_step_ms", "BM_CohereSteadySteps/iterations:5/real_time", 1e3, "ms", stepsPerDecode);

const bool cohereSteadyFloorRegistered = tessaphone::bench::addMemoryFloorFigure(
    "cohere_steady_step_vs_memory_floor_ratio", steadyStepBytes,
    [](const Measurements& measurements) -> std::optional<double> {
        const auto run = tessaphone::bench::find(measurements, "BM_CohereSteadySteps/iterations:5/real_time");
        if (!run) return std::nullopt;
        return run->realSecondsPerIteration / stepsPerDecode;
    });

const bool cohereFaultsRegistered = tessaphone::bench::addCounterFigure(
    "cohere_step_page_faults", "BM_CohereDecodeSteps/iterations:3/real_time", "page_faults_per_step",
    "faults");

}  // namespace
