// Chatterbox multilingual engine: the per-token decode step (guidance, alignment analyzer, sampling
// and one stateful prediction) on a stand-in decode model with the engine's shapes and random
// float16 weights (as the family's bundles ship them): 30 layers of width 1024, 16 key-value heads
// of 64 over a 1024-position float16 cache, 8194 logits, two batch rows (the feed-forward width used
// is printed). Then each other stage on its own stand-in (prefill of 30 layers over 256 positions,
// float16 weights too; flow over 500 tokens, vocoder over 480,000 samples; their inner widths are
// printed) and a whole synthesis of 250 tokens (10 s of speech) through all four stand-ins, whose
// speed is `chatterbox_rtfx`.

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
#include "toolkit/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "toolkit/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"
#include "toolkit/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "toolkit/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

namespace {

namespace C = tessaphone::ChatterboxConstants;
namespace ML = tessaphone::ChatterboxMLSupport;
using tessaphone::bench::Figure;
using tessaphone::bench::Measurements;

constexpr int64_t ffnWidth = 1024;
constexpr int64_t tokensPerRun = 250;  // 10 s of speech
// Audio seconds per speech token for the real-time factor: 250 tokens x 0.04 s = 10 s.
constexpr double secondsPerToken = 0.04;
// The same text sizes the prefill length in StandInDecode and is the input of the whole synthesis,
// so the forced stop position only matches while both use this string.
const char* const wholeRunText =
    "the quick brown fox jumps over the lazy dog while the patient farmer counts his sheep again";

platform::ml::MLModelConfiguration standInConfiguration() {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndGPU;
    return configuration;
}

// Members are built in order, so the temporary directory exists before any bundle is written into
// it and stays alive for as long as the loaded models.
struct StandInDecode {
    tessaphone::testing::TemporaryDirectory directory;
    std::shared_ptr<platform::ml::MLModel> model;

    // The set handed to the synthesizer; its decode member is the same model object as the field
    // above.
    tessaphone::ChatterboxModels models;

    StandInDecode() {
        // Tokenizer, tables and voice of the designed set; the whole run stops after 250 tokens.
        const auto set = directory.path() / "set";
        tessaphone::testing::writeChatterboxToneModelSet(set);
        models.tokenizer =
            std::make_shared<const tessaphone::ChatterboxTokenizer>(set / "tokenizer/grapheme_mtl_merged_expanded_v1.json");
        models.tables = std::make_shared<const tessaphone::ChatterboxTables>(
            tessaphone::ChatterboxTables::load(set / "tables/tables.safetensors"));
        models.voice = std::make_shared<const tessaphone::ChatterboxTables::Voice>(
            tessaphone::ChatterboxTables::loadVoice(set / "tables/voice-default.safetensors"));
        // Tokens of the normalized text plus two more positions.
        const auto textCount = static_cast<int64_t>(
            models.tokenizer->encode(tessaphone::ChatterboxTokenizer::puncNorm(wholeRunText), "en").size() + 2);
        // Worked example: 34 conditioning rows and 30 encoded tokens give textCount 32 and
        // prefillLen 34 + 32 + 2 = 68.
        const int64_t prefillLen = models.voice->condEmb.rows + textCount + 2;

        // With prefillLen 68, the writer gets 68 + 249 = 317 as the step that forces the stop, and
        // 68 - 3 = 65 = rows + textCount - 1, the last index of the text block after the
        // conditioning rows.
        const auto bundle = directory.path() / "T3-Decode-M1024-fp16-stateful.mlmodelc";
        // The stop is forced from the step that has written 250 tokens, when the alignment is at the
        // last text position (the conditioning rows, then the text).
        tessaphone::testing::writeChatterboxStandInDecode(bundle, ffnWidth, prefillLen + tokensPerRun - 1,
                                                          prefillLen - 3, true);
        model = platform::ml::MLModel::load(bundle, standInConfiguration());
        // The printed shapes sit in the benchmark log next to the timings they explain.
        std::printf("chatterbox decode stand-in: 30 layers, width 1024, 16x64 kv heads, feed-forward width %lld, "
                    "float16 weights\n",
                    static_cast<long long>(ffnWidth));
        const auto prefillBundle = directory.path() / "T3-Prefill-T256-M1024-fp16.mlmodelc";
        tessaphone::testing::writeChatterboxStandInPrefill(prefillBundle, ffnWidth, true);
        models.prefill = platform::ml::MLModel::load(prefillBundle, standInConfiguration());
        std::printf("chatterbox prefill stand-in: 30 layers, width 1024, 16x64 heads, 256 positions x 2 rows, "
                    "feed-forward width %lld\n",
                    static_cast<long long>(ffnWidth));
        const auto flowBundle = directory.path() / "Flow-N500-fp16.mlmodelc";
        tessaphone::testing::writeChatterboxStandInFlow(flowBundle);
        models.flow = platform::ml::MLModel::load(flowBundle, standInConfiguration());
        std::printf("chatterbox flow stand-in: 500 tokens to 1000 frames, 6 layers of width 512 (feed-forward 2048), "
                    "10 estimator steps of one layer of width 256 (feed-forward 1024)\n");
        const auto vocoderBundle = directory.path() / "HiFT-T1000-fp16.mlmodelc";
        tessaphone::testing::writeChatterboxStandInVocoder(vocoderBundle);
        models.vocoder = platform::ml::MLModel::load(vocoderBundle, standInConfiguration());
        std::printf("chatterbox vocoder stand-in: 1000 frames to 480,000 samples, width 512, upsampling x8 to 256, "
                    "x5 to 128, x3 to 64 channels, three residual layers each\n");
        // Shared with the model field, so the decode benchmark and the whole synthesis run the
        // same weights.
        models.decode = model;
    }
};

// Function-local static: the first benchmark to call it writes and loads every bundle, once per
// process, before its timed loop starts.
StandInDecode& standIn() {
    static StandInDecode instance;
    return instance;
}

/// 250 token steps of the decode loop, as the synthesizer runs them.
void BM_ChatterboxDecode250Tokens(benchmark::State& state) {
    auto& decode = standIn();
    // A fixed prefill length, not the one computed in StandInDecode: cur_len runs from 60 to 60 +
    // 249 = 309, inside the 1024-position cache.
    const int64_t prefillLen = 60;
    // step() is called before each token and finish() after the run; perStep() becomes the
    // page_faults_per_step counter.
    tessaphone::bench::StepPageFaults faults(10);
    for (auto _ : state) {
        // A new state on every iteration, so the second iteration does not continue from the first
        // one's cache.
        const auto modelState = decode.model->makeState();
        auto embeds = ML::zeros({2, 1, C::hiddenSize});
        auto curLen = ML::zerosInt32({1});
        // The provider holds embeds and curLen themselves, so the in-place writes to them in the
        // loop reach each prediction without rebuilding the input.
        const platform::ml::MLDictionaryFeatureProvider input(
            std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>>{{"inputs_embeds", embeds},
                                                                              {"cur_len", curLen}});
        // Two batch rows of logits; on the first step, guide works on all zeros.
        std::vector<float> logits(static_cast<size_t>(2 * C::outputVocabSize), 0.0f);
        std::vector<float> guided(static_cast<size_t>(C::outputVocabSize));
        std::vector<float> align(3 * 1024);
        // Two zero rows of prefillLen until the first step; from then on a single decoded
        // alignment row.
        std::vector<std::vector<float>> rows(2, std::vector<float>(static_cast<size_t>(prefillLen), 0.0f));
        tessaphone::ChatterboxAlignmentAnalyzer analyzer(34, 34 + 24, C::stopSpeechToken);
        // A fixed seed, so every iteration samples the same token sequence.
        tessaphone::SplitMix64 rng(1);
        // The analyzer reads history.back(), so history starts with the start token instead of
        // empty.
        std::vector<int64_t> history = {C::startSpeechToken};
        for (int64_t s = 0; s < tokensPerRun; ++s) {
            faults.step();
            tessaphone::ChatterboxSynthesizer::guide(logits, C::cfgWeight, guided, s);
            analyzer.step(guided, rows, history.back());
            // Set after the analyzer and before sampling, so the stop token can never be drawn and
            // every run is 250 tokens long.
            guided[static_cast<size_t>(C::stopSpeechToken)] = -32768.0f;  // keep going for the whole run
            const int64_t token = tessaphone::ChatterboxSynthesizer::sample(guided, history, C::temperature,
                                                                            C::repetitionPenalty, C::minP, C::topP, rng);
            history.push_back(token);
            // Both batch rows get a cheap pattern in place of an embedding lookup, with values 0
            // to 0.16; for example token 5 at i = 0 gives 5 % 17 = 5, so 0.05.
            float* x = ML::floats(*embeds);
            for (int64_t i = 0; i < 2 * C::hiddenSize; ++i) x[i] = 0.01f * static_cast<float>((token + i) % 17);
            ML::ints(*curLen)[0] = static_cast<int32_t>(prefillLen + s);
            // The shared state carries the cache forward from step to step.
            const auto output = decode.model->prediction(input, *modelState);
            // Fills the 2 x vocab buffer that guide reads on the next step.
            ML::readFloats(*ML::output(*output, "logits"), 0, logits);
            ML::readFloats(*ML::output(*output, "align_attn"), 0, align);
            // The alignment row covers the positions written so far: 61 on the first step and 310
            // on the last.
            rows.assign(1, tessaphone::ChatterboxSynthesizer::decodeAlignRow(align, prefillLen + s + 1));
        }
        faults.finish();
        benchmark::DoNotOptimize(history.data());
    }
    state.counters["tokens"] = static_cast<double>(tokensPerRun);
    state.counters["page_faults_per_step"] = faults.perStep();
}
// Iterations(2) adds the "/iterations:2" suffix that the figures below look up by name.
BENCHMARK(BM_ChatterboxDecode250Tokens)->Unit(benchmark::kMillisecond)->Iterations(2);

/// One prediction of a stage's stand-in on zero inputs (token ids 0 for the flow).
void runStage(benchmark::State& state, const std::shared_ptr<platform::ml::MLModel>& model,
              const std::map<std::string, std::vector<int64_t>>& floatInputs,
              const std::map<std::string, std::vector<int64_t>>& intInputs) {
    // All inputs are zero arrays built once, outside the timed loop, so only the prediction is
    // timed.
    std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>> arrays;
    for (const auto& [name, shape] : floatInputs) arrays[name] = ML::zeros(shape);
    for (const auto& [name, shape] : intInputs) arrays[name] = ML::zerosInt32(shape);
    const platform::ml::MLDictionaryFeatureProvider input(arrays);
    for (auto _ : state) {
        // A stateless prediction, unlike the decode step.
        const auto output = model->prediction(input);
        benchmark::DoNotOptimize(output.get());
    }
}

void BM_ChatterboxPrefill(benchmark::State& state) {
    runStage(state, standIn().models.prefill, {{"inputs_embeds", {2, 256, 1024}}}, {{"input_len", {1}}});
}
BENCHMARK(BM_ChatterboxPrefill)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ChatterboxFlow500Tokens(benchmark::State& state) {
    // 500 zero token ids and 1000 zero prompt frames, with all length inputs zero.
    runStage(state, standIn().models.flow,
             {{"prompt_feat", {1, 1000, 80}}, {"embedding", {1, 192}}, {"z", {1, 80, 1000}}},
             {{"tokens", {1, 500}}, {"token_len", {1}}, {"prompt_len", {1}}});
}
BENCHMARK(BM_ChatterboxFlow500Tokens)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ChatterboxVocoder480kSamples(benchmark::State& state) {
    // 480,000 noise samples over 1000 mel frames is 480 samples per frame.
    runStage(state, standIn().models.vocoder, {{"mel", {1, 80, 1000}}, {"phase_vec", {1, 9, 1}}, {"noise", {1, 9, 480000}}},
             {});
}
BENCHMARK(BM_ChatterboxVocoder480kSamples)->Unit(benchmark::kMillisecond)->Iterations(1);

/// The whole synthesizer (text to samples) through the four stand-ins, 250 speech tokens.
void BM_ChatterboxSynthesize250Tokens(benchmark::State& state) {
    tessaphone::ChatterboxSynthesizer synthesizer{standIn().models};
    int64_t tokens = 0;
    for (auto _ : state) {
        const auto result = synthesizer.synthesize(wholeRunText, "en", C::cfgWeight, C::temperature,
                                                   C::repetitionPenalty, C::minP, C::topP, 7);
        // The token count comes from the result, so the real-time factor uses the tokens that were
        // actually produced.
        tokens = result.tokenCount;
        std::printf("chatterbox whole run: %lld tokens, prefill %.0f ms, decode %.0f ms (%lld steps), flow %.0f ms, "
                    "vocoder %.0f ms\n",
                    static_cast<long long>(result.tokenCount), result.prefillSeconds * 1000, result.decodeSeconds * 1000,
                    static_cast<long long>(result.decodeSteps), result.flowSeconds * 1000, result.vocoderSeconds * 1000);
        benchmark::DoNotOptimize(result.samples.data());
    }
    state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_ChatterboxSynthesize250Tokens)->Unit(benchmark::kMillisecond)->Iterations(1);

// Converts the "tokens" counter to audio at 0.04 s per token (250 gives 10 s) and compares it with
// the measured time.
const bool registeredRtfx = tessaphone::bench::addRealTimeFactorFigure(
    "chatterbox_rtfx", "BM_ChatterboxSynthesize250Tokens/iterations:1", "tokens", secondsPerToken);

// Per-iteration seconds spread over 250 steps; for example 5 s per iteration gives 20 ms per
// token.
const bool registered = tessaphone::bench::addRunFigure(
    "chatterbox_decode_ms_per_token", "BM_ChatterboxDecode250Tokens/iterations:2", "ms",
    [](const tessaphone::bench::Measurement& run) { return run.realSecondsPerIteration * 1000.0 / tokensPerRun; });

// A token reads the stand-in's weights (stored as float16, as the family's bundles ship them) and both
// float16 caches of every layer whole (two batch rows, 16 heads of 64, 1024 positions).
const bool registeredFloor = tessaphone::bench::addMemoryFloorFigure(
    "chatterbox_step_vs_memory_floor_ratio",
    static_cast<double>((30 * (4 * C::hiddenSize * C::hiddenSize + 2 * C::hiddenSize * ffnWidth) +
                         C::hiddenSize * C::outputVocabSize) *
                            2 +
                        30 * 2 * (2 * 16 * 1024 * 64) * 2),
    [](const Measurements& m) -> std::optional<double> {
        // With width 1024 and 8194 logits, the floor counts (30 x 6 x 1024² + 1024 x 8194) x 2 =
        // 394,268,672 weight bytes plus 251,658,240 cache bytes, about 646 MB per step.
        const auto run = tessaphone::bench::find(m, "BM_ChatterboxDecode250Tokens/iterations:2");
        // Absent when the decode benchmark was filtered out of the run.
        if (!run) return std::nullopt;
        // Seconds per token, set against the byte floor above.
        return run->realSecondsPerIteration / tokensPerRun;
    });

// Reads the page_faults_per_step counter set by the decode benchmark.
const bool registeredFaults = tessaphone::bench::addCounterFigure(
    "chatterbox_step_page_faults", "BM_ChatterboxDecode250Tokens/iterations:2", "page_faults_per_step", "faults");

}  // namespace
