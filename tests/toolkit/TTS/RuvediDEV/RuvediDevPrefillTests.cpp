/*
 * Exercises the synthesizer's conditioning prefill, flow step and frame loop directly against
 * small two-layer generated models run by the real interpreter. The models are written and loaded
 * once for the suite and shared by every test, while each test builds its own cache state with
 * emptyKVCacheState. The checks cover batched windows and cache capacity, agreement of batched and
 * single-row prefill, refusal of bad prompts and constants, a start from a voice snapshot, one
 * flow step's outputs, and the end-of-speech threshold of the frame loop.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSynthesizer.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/SeededRNG.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDevConstants.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Kind = RuvediDevLayerKeys::ModelKind;
using Synth = RuvediDevSynthesizer;

// Layer count shared by the generated models and by every key discovery.
constexpr int64_t layers = 2;

/// The stand-in conditioners and step model, loaded by the real interpreter.
class RuvediDevPrefillTests : public ::testing::Test {
protected:
    // Writes a single-row conditioner, a batched conditioner and a flow step, then loads each once
    // for the whole suite.
    static void SetUpTestSuite() {
        directory_ = std::make_unique<testing::TemporaryDirectory>();
        testing::PocketToneModels::writeConditioner(*directory_ / "cond_step.mlmodelc", layers, false);
        testing::PocketToneModels::writeConditioner(*directory_ / "cond_prefill.mlmodelc", layers, true);
        testing::PocketToneModels::writeFlowStep(*directory_ / "flowlm_step.mlmodelc", layers);
        step_ = MLModel::load(*directory_ / "cond_step.mlmodelc");
        prefill_ = MLModel::load(*directory_ / "cond_prefill.mlmodelc");
        flow_ = MLModel::load(*directory_ / "flowlm_step.mlmodelc");
    }
    // The models are released before the directory holding their bundles is removed.
    static void TearDownTestSuite() {
        step_.reset();
        prefill_.reset();
        flow_.reset();
        directory_.reset();
    }

    static RuvediDevLayerKeys keys(const MLModel& model, Kind kind, const std::string& name) {
        return RuvediDevLayerKeys::discover(model, kind, layers, name);
    }
    static float cacheValue(const Synth::KVCacheState& state, int64_t layer, int64_t index) {
        return static_cast<float>(state.caches[static_cast<size_t>(layer)]->value(index));
    }

    static std::unique_ptr<testing::TemporaryDirectory> directory_;
    static std::shared_ptr<MLModel> step_;
    static std::shared_ptr<MLModel> prefill_;
    static std::shared_ptr<MLModel> flow_;
};

std::unique_ptr<testing::TemporaryDirectory> RuvediDevPrefillTests::directory_;
std::shared_ptr<MLModel> RuvediDevPrefillTests::step_;
std::shared_ptr<MLModel> RuvediDevPrefillTests::prefill_;
std::shared_ptr<MLModel> RuvediDevPrefillTests::flow_;

TEST_F(RuvediDevPrefillTests, BatchedPrefillFeedsWindowsOf256Rows) {
    const auto prefillKeys = keys(*prefill_, Kind::conditioner, "cond_prefill");
    // With two layers the discovered cache outputs are new_cache_1_x and new_cache_3_x, in layer
    // order.
    EXPECT_EQ(prefillKeys.cacheKeys, (std::vector<std::string>{"new_cache_1_x", "new_cache_3_x"}));
    auto state = Synth::emptyKVCacheState(layers, false);
    // 300 rows of ones: two calls, 256 and 44 valid rows, the second zero-padded.
    const std::vector<float> rows(300 * 1024, 1.0F);
    Synth::runCondPrefill(rows, 300, state, *prefill_, prefillKeys);
    // The position is 300, and the cache value 300 * 1024 is the sum of every one fed, so the zero
    // padding of the second window adds nothing.
    EXPECT_EQ(Synth::kvCachePosition(state), 300);
    EXPECT_EQ(cacheValue(state, 1, 12345), 300.0F * 1024.0F);

    // Nothing to feed: no call and no capacity check, even on a full cache.
    auto full = Synth::emptyKVCacheState(layers, false);
    // Position 600 on every layer leaves no room for another row.
    for (auto& position : full.positions) position->setValue(0, 600);
    // Zero rows return before the capacity check, while a single row on the full cache is refused.
    EXPECT_NO_THROW(Synth::runCondPrefill({}, 0, full, *prefill_, prefillKeys));
    EXPECT_THROW(Synth::runCondPrefill(rows, 1, full, *prefill_, prefillKeys), RuvediDEVError);
}

TEST_F(RuvediDevPrefillTests, BatchedAndSingleTokenPrefillAgree) {
    const auto stepKeys = keys(*step_, Kind::conditioner, "cond_step");
    const auto prefillKeys = keys(*prefill_, Kind::conditioner, "cond_prefill");
    RuvediDevVoiceData cloned;
    cloned.promptLength = 3;
    // Three prompt rows cycling through 0, 0.25, ..., 1.5, so the rows differ.
    for (int64_t i = 0; i < 3 * 1024; ++i) cloned.audioPrompt.push_back(static_cast<float>(i % 7) * 0.25F);
    const std::vector<float> bos(1024, 0.5F);
    const std::vector<std::vector<float>> text = {std::vector<float>(1024, 1.0F), std::vector<float>(1024, -0.25F)};

    // The last flag chooses batched windows through the prefill model or one row at a time through
    // the step model. Both must reach position 6 with equal caches.
    const auto batched = Synth::prefillKVCache(cloned, text, bos, *step_, stepKeys, prefill_.get(), prefillKeys, true);
    const auto single = Synth::prefillKVCache(cloned, text, bos, *step_, stepKeys, prefill_.get(), prefillKeys, false);
    EXPECT_EQ(Synth::kvCachePosition(batched), 6);  // the constant, three prompt rows, two text rows
    EXPECT_EQ(Synth::kvCachePosition(single), 6);
    for (int64_t layer = 0; layer < layers; ++layer) {
        // Two widely separated entries of each layer are compared exactly.
        EXPECT_EQ(cacheValue(batched, layer, 0), cacheValue(single, layer, 0));
        EXPECT_EQ(cacheValue(batched, layer, 1048575), cacheValue(single, layer, 1048575));
    }

    // A prompt shorter than its length claims, or a missing constant, is refused on both paths.
    auto truncated = cloned;
    // 2 * 1024 + 5 = 2053 floats against the 3 * 1024 = 3072 the prompt length claims; both paths
    // refuse it with the same payload.
    truncated.audioPrompt.resize(2 * 1024 + 5);
    for (const bool fast : {true, false}) {
        try {
            Synth::prefillKVCache(truncated, text, bos, *step_, stepKeys, prefill_.get(), prefillKeys, fast);
            ADD_FAILURE() << "a short prompt was read";
        } catch (const RuvediDEVError& error) {
            EXPECT_EQ(error.payload(), "voice prompt has 2053 floats, expected 3072");
        }
    }
    // A cloned voice without the BOS constant is refused on the fast path.
    EXPECT_THROW(Synth::prefillKVCache(cloned, text, std::nullopt, *step_, stepKeys, prefill_.get(), prefillKeys, true),
                 RuvediDEVError);
    // A constant of the wrong width is refused by its size, whichever path prefills.
    const std::vector<float> half(512, 0.5F);
    for (const bool fast : {true, false}) {
        try {
            Synth::prefillKVCache(cloned, text, half, *step_, stepKeys, prefill_.get(), prefillKeys, fast);
            ADD_FAILURE() << "a 512-value bos_before_voice was used";
        } catch (const RuvediDEVError& error) {
            EXPECT_EQ(error.kind(), RuvediDEVError::Kind::processingFailed);
            EXPECT_EQ(error.payload(), "bos_before_voice has 512 floats, expected 1024");
        }
    }

    // A shipped voice starts from its snapshot, the text following its offset.
    RuvediDevVoiceData shipped;
    RuvediDevVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = 1;
    snapshot.layers.assign(layers, {std::vector<float>(2048, 2.0F), 1});
    shipped.cacheSnapshot = snapshot;
    // Snapshot layers hold 2048 twos at one cached position, and no BOS is passed. The text
    // follows at position 1 + 2 = 3, and entry 0 of layer 0 is 2 + 1024 (the row of ones summed) -
    // 256 (the row of -0.25 summed).
    const auto fromSnapshot =
        Synth::prefillKVCache(shipped, text, std::nullopt, *step_, stepKeys, prefill_.get(), prefillKeys, true);
    EXPECT_EQ(Synth::kvCachePosition(fromSnapshot), 3);
    EXPECT_EQ(cacheValue(fromSnapshot, 0, 0), 2.0F + 1024.0F - 256.0F);
}

TEST_F(RuvediDevPrefillTests, FlowStepAdvancesOnePosition) {
    const auto flowKeys = keys(*flow_, Kind::flowLM, "flowlm_step");
    EXPECT_EQ(flowKeys.transformerOut, "transformer_out");
    EXPECT_EQ(flowKeys.eosLogit, "eos_logit");
    auto state = Synth::emptyKVCacheState(layers, false);
    auto sequence = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 32}, MLMultiArrayDataType::float32);
    auto bos = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 32}, MLMultiArrayDataType::float32);
    // The sequence holds 0 to 31 and the BOS input all ones.
    for (int64_t i = 0; i < 32; ++i) {
        sequence->setValue(i, static_cast<double>(i));
        bos->setValue(i, 1.0);
    }
    // The copy taken before the step stays at zero afterwards, so cloneKVCacheState copies the
    // cache data rather than sharing it.
    const auto voiceCache = Synth::cloneKVCacheState(state);
    const auto result = Synth::runFlowLMStep(sequence, bos, state, *flow_, flowKeys);
    EXPECT_EQ(result.transformerOut->count(), 1024);
    EXPECT_EQ(result.transformerOut->value(33), 1.0);
    // 496 is 0 + 1 + ... + 31 from the sequence, and 32 is the sum of the BOS ones.
    EXPECT_EQ(result.eosLogit, 496.0F + 32.0F);
    EXPECT_EQ(Synth::kvCachePosition(state), 1);
    EXPECT_EQ(cacheValue(state, 1, 7), 1.0F);
    EXPECT_EQ(cacheValue(voiceCache, 1, 7), 0.0F);  // the clone taken before the step is untouched

    for (auto& position : state.positions) position->setValue(0, 512);
    // At position 512 the flow step has no room and throws.
    EXPECT_THROW(Synth::runFlowLMStep(sequence, bos, state, *flow_, flowKeys), RuvediDEVError);
    // Keys without the end-of-speech output are refused with this payload. A fresh state is used
    // so capacity cannot be the cause.
    auto noOutputs = flowKeys;
    noOutputs.eosLogit.reset();
    auto fresh = Synth::emptyKVCacheState(layers, false);
    try {
        Synth::runFlowLMStep(sequence, bos, fresh, *flow_, noOutputs);
        ADD_FAILURE() << "stepped without an end-of-speech output";
    } catch (const RuvediDEVError& error) {
        EXPECT_EQ(error.payload(), "flowlm_step layer keys missing transformer/eos outputs");
    }
}

TEST_F(RuvediDevPrefillTests, OnlyALogitAboveMinusFourEndsSpeech) {
    const auto root = *directory_ / "eos";
    testing::PocketToneSet::writeFlowDecoder(root / "flow_decoder.mlmodelc");
    testing::PocketToneSet::writeMimiDecoder(root / "mimi_decoder.mlmodelc", false);
    const auto flowDecoder = MLModel::load(root / "flow_decoder.mlmodelc");
    const auto mimiDecoder = MLModel::load(root / "mimi_decoder.mlmodelc");
    const std::string text = "hello there.";
    // The budget is the frames the text may speak, and the tail is the detected frame plus the
    // extra frames after detection; the budget must exceed the tail so the cases differ.
    const int64_t budget = Synth::estimateMaxFrames(text);
    const int64_t tail = 1 + RuvediDevConstants::extraFramesAfterDetection;
    ASSERT_GT(budget, tail);
    struct Case {
        float eos;
        int64_t frames;
        bool ends;
    };
    // Exactly -4 and NaN never end speech: the chunk speaks its whole budget; just above -4 ends at once.
    for (const auto& c : {Case{-4.0F, budget, false}, Case{std::numeric_limits<float>::quiet_NaN(), budget, false},
                          Case{-3.99F, tail, true}, Case{10.0F, tail, true}}) {
        const auto bundle = root / ("flowlm_step_" + std::to_string(c.eos) + ".mlmodelc");
        // Each step model always returns 300 and the case's logit, and its bundle is named by the
        // logit so each case loads its own.
        testing::PocketToneModels::writeFixedFlowStep(bundle, layers, 300.0F, c.eos);
        const auto step = MLModel::load(bundle);
        Synth::FrameLoopModels models{step,
                                      flowDecoder,
                                      mimiDecoder,
                                      keys(*step, Kind::flowLM, "flowlm_step"),
                                      RuvediDevMimiKeys::discover(*mimiDecoder),
                                      Synth::createBosEmbedding(std::vector<float>(32, 0.0F)),
                                      std::vector<float>(32, 0.0F),
                                      0.0F};
        auto state = Synth::emptyKVCacheState(layers, false);
        // A constant seed keeps the sampling noise repeatable.
        SeededRNG rng(3);
        auto mimi = Synth::loadMimiInitialState(root, models.mimiKeys);
        int64_t emitted = 0;
        std::optional<int64_t> eosStep;
        // emitted counts the frames handed to the frame callback, and eosStep records the step
        // where end of speech was detected.
        Synth::runKVFrameLoop(state, text, 1, models, rng, mimi, {}, [&](std::vector<float>, int64_t) { ++emitted; },
                              [&](int64_t at) { eosStep = at; });
        // A logit that ends speech does so at step 0 and emits only the tail. -4 and NaN run the
        // whole budget, consistent with a strict comparison against -4 that NaN fails.
        EXPECT_EQ(emitted, c.frames) << c.eos;
        EXPECT_EQ(eosStep.has_value(), c.ends) << c.eos;
        if (c.ends) {
            EXPECT_EQ(eosStep, 0) << c.eos;
        }
    }
}

}  // namespace
}  // namespace tessaphone
