// Chatterbox multilingual engine: the per-token decode step (guidance, alignment analyzer, sampling
// and one stateful prediction) on a stand-in decode model with the engine's shapes and random
// weights: 30 layers of width 1024, 16 key-value heads of 64 over a 1024-position float16 cache,
// 8194 logits, two batch rows (the feed-forward width used is printed).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>

#include "bench/support/Figures.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLState.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxMLSupport.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "toolkit/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"
#include "toolkit/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

namespace {

namespace C = tessaphone::ChatterboxConstants;
namespace ML = tessaphone::ChatterboxMLSupport;
using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

constexpr int64_t ffnWidth = 1024;
constexpr int64_t tokensPerRun = 250;  // 10 s of speech

struct StandInDecode {
    tessaphone::testing::TemporaryDirectory directory;
    std::shared_ptr<platform::ml::MLModel> model;

    StandInDecode() {
        const auto bundle = directory.path() / "T3-Decode-M1024-fp16-stateful.mlmodelc";
        tessaphone::testing::writeChatterboxStandInDecode(bundle, ffnWidth);
        platform::ml::MLModelConfiguration configuration;
        configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndGPU;
        model = platform::ml::MLModel::load(bundle, configuration);
        std::printf("chatterbox decode stand-in: 30 layers, width 1024, 16x64 kv heads, feed-forward width %lld\n",
                    static_cast<long long>(ffnWidth));
    }
};

StandInDecode& standIn() {
    static StandInDecode instance;
    return instance;
}

/// 250 token steps of the decode loop, as the synthesizer runs them.
void BM_ChatterboxDecode250Tokens(benchmark::State& state) {
    auto& decode = standIn();
    const int64_t prefillLen = 60;
    for (auto _ : state) {
        const auto modelState = decode.model->makeState();
        auto embeds = ML::zeros({2, 1, C::hiddenSize});
        auto curLen = ML::zerosInt32({1});
        const platform::ml::MLDictionaryFeatureProvider input(
            std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>{{"inputs_embeds", embeds},
                                                                              {"cur_len", curLen}});
        std::vector<float> logits(static_cast<size_t>(2 * C::outputVocabSize), 0.0f);
        std::vector<float> guided(static_cast<size_t>(C::outputVocabSize));
        std::vector<float> align(3 * 1024);
        std::vector<std::vector<float>> rows(2, std::vector<float>(static_cast<size_t>(prefillLen), 0.0f));
        tessaphone::ChatterboxAlignmentAnalyzer analyzer(34, 34 + 24, C::stopSpeechToken);
        tessaphone::SplitMix64 rng(1);
        std::vector<int64_t> history = {C::startSpeechToken};
        for (int64_t s = 0; s < tokensPerRun; ++s) {
            tessaphone::ChatterboxSynthesizer::guide(logits, C::cfgWeight, guided, s);
            analyzer.step(guided, rows, history.back());
            guided[static_cast<size_t>(C::stopSpeechToken)] = -32768.0f;  // keep going for the whole run
            const int64_t token = tessaphone::ChatterboxSynthesizer::sample(guided, history, C::temperature,
                                                                            C::repetitionPenalty, C::minP, C::topP, rng);
            history.push_back(token);
            float* x = ML::floats(*embeds);
            for (int64_t i = 0; i < 2 * C::hiddenSize; ++i) x[i] = 0.01f * static_cast<float>((token + i) % 17);
            ML::ints(*curLen)[0] = static_cast<int32_t>(prefillLen + s);
            const auto output = decode.model->prediction(input, *modelState);
            ML::readFloats(*ML::output(*output, "logits"), 0, logits);
            ML::readFloats(*ML::output(*output, "align_attn"), 0, align);
            rows.assign(1, tessaphone::ChatterboxSynthesizer::decodeAlignRow(align, prefillLen + s + 1));
        }
        benchmark::DoNotOptimize(history.data());
    }
    state.counters["tokens"] = static_cast<double>(tokensPerRun);
}
BENCHMARK(BM_ChatterboxDecode250Tokens)->Unit(benchmark::kMillisecond)->Iterations(2);

const bool registered = tessaphone::bench::addFigure([](const Measurements& m) -> std::optional<Figure> {
    const auto run = tessaphone::bench::find(m, "BM_ChatterboxDecode250Tokens/iterations:2");
    if (!run || run->realSecondsPerIteration <= 0) return std::nullopt;
    return Figure{"chatterbox_decode_ms_per_token", run->realSecondsPerIteration * 1000.0 / tokensPerRun, "ms"};
});

}  // namespace
