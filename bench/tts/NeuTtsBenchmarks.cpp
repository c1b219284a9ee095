// NeuTTS engine: 10 s of speech (500 codes at 50 per second) on a stand-in decode model with the
// engine's shapes and random weights: 28 layers of width 1024 (the width is ours: the engine fixes
// none), 8 query heads grouped over 4 key-value heads of 128 in a 2048-position float16 cache held in
// the decoder's state, a feed-forward block of 3072 and logits over the whole 65,664-id vocabulary.
// One request: the state is made and seeded from prefill caches of the fixed size (28 x 1,048,576
// values each), the engine's sampler and the decoder run from position 768 (a full prefill window)
// for 500 tokens, and the codec stage turns the codes into audio (the designed codec: a table look-up,
// so the figure leaves out a neural codec's own time, and the prefill model's).
//
// What bounds a token: every weight is read once per token (printed), and the 56 cache tensors are
// read by the attention of every layer (converted from float16 as they are read).

#include <benchmark/benchmark.h>
#include <chrono>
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
#include "toolkit/TTS/NeuTts/NeuTtsConstants.hpp"
#include "toolkit/TTS/NeuTts/NeuTtsSynthesizer.hpp"

namespace {

namespace C = tessaphone::NeuTtsConstants;
namespace ML = tessaphone::ChatterboxMLSupport;
using tessaphone::NeuTtsSynthesizer;
using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;
using Clock = std::chrono::steady_clock;

constexpr int64_t hidden = 1024;
constexpr int64_t ffnWidth = 3072;
constexpr int64_t vocabulary = tessaphone::testing::neuTtsToneVocabularySize;
constexpr int64_t codesPerRun = 500;  // 10 s of speech at 50 codes per second
constexpr int64_t promptLength = C::prefillLength;
constexpr int64_t endToken = 103;  // of the designed vocabulary

/// Weights of the stand-in decode model, each read once per token.
constexpr int64_t weightsPerStep() {
    const int64_t perLayer =
        2 * hidden * hidden + 2 * C::kvHeads * C::headDim * hidden + 2 * hidden * ffnWidth;
    return C::layerCount * perLayer + vocabulary * hidden;
}

struct StandIn {
    tessaphone::testing::TemporaryDirectory directory;
    std::shared_ptr<platform::ml::MLModel> decode;
    std::shared_ptr<platform::ml::MLModel> codec;
    std::shared_ptr<platform::ml::MLMultiArray> kvK;
    std::shared_ptr<platform::ml::MLMultiArray> kvV;

    StandIn() {
        const auto bundle = directory.path() / "LM-Decode-M2048-fp16-stateful.mlmodelc";
        tessaphone::testing::writeNeuTtsStandInDecode(bundle, hidden, ffnWidth);
        platform::ml::MLModelConfiguration configuration;
        configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndGPU;
        decode = platform::ml::MLModel::load(bundle, configuration);
        const auto set = directory.path() / "set";
        tessaphone::testing::writeNeuTtsToneModelSet(set);
        configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
        codec = platform::ml::MLModel::load(set / "NeuCodec-Decoder-fp16.mlmodelc", configuration);
        const std::vector<int64_t> shape{C::layerCount, C::kvHeads, C::maxContext, C::headDim};
        kvK = ML::zeros(shape);
        kvV = ML::zeros(shape);
        float* k = ML::floats(*kvK);
        float* v = ML::floats(*kvV);
        for (int64_t i = 0; i < C::layerCount * C::layerElements; ++i) {
            k[i] = 0.01f * static_cast<float>(i % 17 - 8);
            v[i] = 0.01f * static_cast<float>(i % 13 - 6);
        }
        const int64_t weights = weightsPerStep();
        std::printf("neutts decode stand-in: %lld layers, hidden width %lld, %lld query heads over %lld key-value heads "
                    "of %lld, context %lld, feed-forward width %lld, logits %lld\n",
                    static_cast<long long>(C::layerCount), static_cast<long long>(hidden),
                    static_cast<long long>(hidden / C::headDim), static_cast<long long>(C::kvHeads),
                    static_cast<long long>(C::headDim), static_cast<long long>(C::maxContext),
                    static_cast<long long>(ffnWidth), static_cast<long long>(vocabulary));
        std::printf("neutts bound: %.0f M weights read per token (%.2f GB as float32, %.2f GB as float16), "
                    "plus %.0f MB of float16 cache per token\n",
                    static_cast<double>(weights) / 1e6, static_cast<double>(weights) * 4 / 1e9,
                    static_cast<double>(weights) * 2 / 1e9,
                    static_cast<double>(2 * C::layerCount * C::layerElements) * 2 / 1e6);
    }
};

StandIn& standIn() {
    static StandIn instance;
    return instance;
}

/// One request's decode and codec stages; returns the decode loop's seconds.
double speak(StandIn& s, tessaphone::bench::StepPageFaults& faults) {
    const auto state = s.decode->makeState();
    NeuTtsSynthesizer::seedState(*state, *s.kvK, *s.kvV);
    auto ids = ML::zerosInt32({1, 1});
    auto curLen = ML::zerosInt32({1});
    const platform::ml::MLDictionaryFeatureProvider input(
        std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>{{"input_ids", ids}, {"cur_len", curLen}});
    std::vector<float> logits(static_cast<size_t>(vocabulary), 0.0f);
    tessaphone::SplitMix64 rng(1);
    std::vector<int64_t> codes;
    const auto start = Clock::now();
    for (int64_t k = 0; k < codesPerRun; ++k) {
        faults.step();
        // The end token stays out so that the run has its full length.
        const int64_t token = NeuTtsSynthesizer::sampleTopK(logits, C::topK, C::temperature, endToken, rng);
        codes.push_back(token % C::codebookSize);
        ML::ints(*ids)[0] = static_cast<int32_t>(token);
        ML::ints(*curLen)[0] = static_cast<int32_t>(promptLength + k);
        const auto output = s.decode->prediction(input, *state);
        NeuTtsSynthesizer::floatBuffer(*ML::output(*output, "logits"), logits);
    }
    faults.finish();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(NeuTtsSynthesizer::decodeCodes(*s.codec, codes).data());
    return seconds;
}

void BM_NeuTts10Seconds(benchmark::State& state) {
    auto& s = standIn();
    double decodeSeconds = 0;
    tessaphone::bench::StepPageFaults faults(10);
    for (auto _ : state) decodeSeconds += speak(s, faults);
    state.counters["page_faults_per_step"] = faults.perStep();
    state.counters["decode_ms_per_token"] =
        decodeSeconds * 1000.0 / static_cast<double>(codesPerRun * static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_NeuTts10Seconds)->Unit(benchmark::kMillisecond)->Iterations(1);

const bool registered = tessaphone::bench::addCounterFigure(
    "neutts_decode_ms_per_token", "BM_NeuTts10Seconds/iterations:1", "decode_ms_per_token", "ms");

const bool registeredFaults = tessaphone::bench::addCounterFigure(
    "neutts_step_page_faults", "BM_NeuTts10Seconds/iterations:1", "page_faults_per_step", "faults");

const bool registeredRtfx =
    tessaphone::bench::addRealTimeFactorFigure("neutts_rtfx", "BM_NeuTts10Seconds/iterations:1", "", 10.0);

// A token reads every float16 weight and both float16 caches of every layer whole.
const bool registeredFloor = tessaphone::bench::addMemoryFloorFigure(
    "neutts_step_vs_memory_floor_ratio",
    static_cast<double>(weightsPerStep() * 2 + 2 * C::layerCount * C::layerElements * 2),
    [](const Measurements& m) -> std::optional<double> {
        const auto run = tessaphone::bench::find(m, "BM_NeuTts10Seconds/iterations:1");
        if (!run || !run->counters.count("decode_ms_per_token")) return std::nullopt;
        return run->counters.at("decode_ms_per_token") / 1000.0;
    });

}  // namespace
