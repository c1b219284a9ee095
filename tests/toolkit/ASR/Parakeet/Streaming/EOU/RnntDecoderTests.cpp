// The end-of-utterance transducer decoder on scripted prediction and joint networks run by the
// interpreter (reference path and fused path).

#include <gtest/gtest.h>

#include "platform/ml/MLModelError.hpp"
#include "tests/support/ObservedEngine.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Parakeet/Streaming/EOU/RnntDecoder.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLModel;
using platform::ml::MLModelError;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::EouScriptedModels;
using Frame = std::vector<std::pair<int64_t, float>>;

// End-of-utterance id of the scripted joint. A frame naming it sets eouDetected and ends the
// chunk.
constexpr int64_t eou = EouScriptedModels::eouId;

// Builds a float32 tensor of shape [1, classCount, T]. Each frame lists the (token, weight) pairs
// the scripted joint emits in order, and an empty frame decodes as blank.
std::shared_ptr<MLMultiArray> encoderOutput(const std::vector<Frame>& frames) {
    const auto values = EouScriptedModels::encoderFrames(frames);
    auto array = std::make_shared<MLMultiArray>(
        std::vector<int64_t>{1, EouScriptedModels::classCount, static_cast<int64_t>(frames.size())},
        MLMultiArrayDataType::float32);
    std::copy(values.begin(), values.end(), static_cast<float*>(array->dataPointer()));
    return array;
}

class RnntDecoderTest : public ::testing::Test {
protected:
    // Writes the prediction, joint and fused bundles once and loads them with default options.
    // Tests share these models, while each RnntDecoder keeps its own state.
    static void SetUpTestSuite() {
        directory_ = new testing::TemporaryDirectory();
        EouScriptedModels::writeDecoder(directory_->path() / "decoder.mlmodelc");
        EouScriptedModels::writeJoint(directory_->path() / "joint_decision.mlmodelc");
        EouScriptedModels::writeFused(directory_->path() / "decoder_joint_decision_fused.mlmodelc");
        decoder_ = MLModel::load(directory_->path() / "decoder.mlmodelc", {});
        joint_ = MLModel::load(directory_->path() / "joint_decision.mlmodelc", {});
        fused_ = MLModel::load(directory_->path() / "decoder_joint_decision_fused.mlmodelc", {});
    }
    static void TearDownTestSuite() {
        decoder_.reset();
        joint_.reset();
        fused_.reset();
        delete directory_;
    }

    // One decoder per path: prediction plus joint (reference), and the same with the fused model
    // added. Both paths must give the same results.
    static std::vector<RnntDecoder> decoders() {
        std::vector<RnntDecoder> result;
        result.emplace_back(decoder_, joint_);
        result.emplace_back(decoder_, joint_, fused_);
        return result;
    }

    static inline testing::TemporaryDirectory* directory_ = nullptr;
    static inline std::shared_ptr<MLModel> decoder_;
    static inline std::shared_ptr<MLModel> joint_;
    static inline std::shared_ptr<MLModel> fused_;
};

TEST_F(RnntDecoderTest, DecodesScriptedChunksOnBothPaths) {
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        int64_t skip;
        std::optional<int64_t> validOutLen;
        std::vector<int64_t> tokens;
        std::vector<int64_t> frameIndices;
        bool eouDetected;
        int32_t lastToken;
        // Equals the number of tokens fed to the prediction network, read back from its state
        // tensors.
        float stateSteps;
    };
    // Eight frames alternating tokens 1 and 2, one token each.
    const std::vector<Frame> alternating = {{{1, 1}}, {{2, 1}}, {{1, 1}}, {{2, 1}},
                                            {{1, 1}}, {{2, 1}}, {{1, 1}}, {{2, 1}}};
    // validOutLen caps the frames read: 4 of 8 gives four tokens, 20 is held to the eight present,
    // and none reads all. skip starts reading at that frame, while frame indices stay counted from
    // the chunk start, and skip 4 with a limit of 4 reads nothing. Token 6 after an end of
    // utterance is never read.
    const std::vector<Case> cases = {
        {"end of utterance first: nothing, state unchanged",
         {{{eou, 1}}, {{7, 1}}},
         0,
         std::nullopt,
         {},
         {},
         true,
         EouScriptedModels::blankId,
         0},
        {"two tokens in one frame, never a third",
         {{{3, 1}, {4, 0.9f}}, {}},
         0,
         std::nullopt,
         {3, 4},
         {0, 0},
         false,
         4,
         2},
        {"tokens then end of utterance stops the chunk",
         {{{5, 1}}, {}, {{eou, 1}}, {{6, 1}}},
         0,
         std::nullopt,
         {5},
         {0},
         true,
         5,
         1},
        {"valid length 4 of 8", alternating, 0, 4, {1, 2, 1, 2}, {0, 1, 2, 3}, false, 2, 4},
        {"valid length 20 of 8",
         alternating,
         0,
         20,
         {1, 2, 1, 2, 1, 2, 1, 2},
         {0, 1, 2, 3, 4, 5, 6, 7},
         false,
         2,
         8},
        {"no valid length",
         alternating,
         0,
         std::nullopt,
         {1, 2, 1, 2, 1, 2, 1, 2},
         {0, 1, 2, 3, 4, 5, 6, 7},
         false,
         2,
         8},
        {"skipped frames", alternating, 6, std::nullopt, {1, 2}, {6, 7}, false, 2, 2},
        {"skip beyond the limit", alternating, 4, 4, {}, {}, false, EouScriptedModels::blankId, 0},
    };
    for (const auto& testCase : cases) {
        // decoders() is called per case, so every case starts from fresh state on both paths.
        for (auto& decoder : decoders()) {
            SCOPED_TRACE(std::string(testCase.name) +
                         (decoder.usesFusedModel() ? " (fused)" : " (reference)"));
            const auto result = decoder.decodeWithEOU(*encoderOutput(testCase.frames), 1234, testCase.skip,
                                                      testCase.validOutLen);
            EXPECT_EQ(result.tokenIds, testCase.tokens);
            EXPECT_EQ(result.tokenFrames, testCase.frameIndices);
            EXPECT_EQ(result.eouDetected, testCase.eouDetected);
            EXPECT_EQ(decoder.lastToken(), testCase.lastToken);
            // hState[0] and cState[639] both hold the step count, so a token fed twice or skipped
            // shows up here.
            EXPECT_EQ(decoder.hState()->value(0), testCase.stateSteps);
            EXPECT_EQ(decoder.cState()->value(639), testCase.stateSteps);
        }
    }
}

TEST_F(RnntDecoderTest, StateCarriesAcrossChunksUntilReset) {
    for (auto& decoder : decoders()) {
        SCOPED_TRACE(decoder.usesFusedModel() ? "fused" : "reference");
        // A frame with 9, then a blank: the first chunk emits 9.
        EXPECT_EQ(decoder.decodeWithEOU(*encoderOutput({{{9, 1}}, {}}), 0, 0, std::nullopt).tokenIds,
                  std::vector<int64_t>{9});
        // The next chunk starts from token 9 (the chunk ended in blanks), so 9 is not repeated.
        EXPECT_TRUE(decoder.decodeWithEOU(*encoderOutput({{{9, 1}}}), 0, 0, std::nullopt).tokenIds.empty());
        // An end of utterance does not reset the state either.
        EXPECT_TRUE(decoder.decodeWithEOU(*encoderOutput({{{eou, 1}}}), 0, 0, std::nullopt).eouDetected);
        EXPECT_EQ(decoder.lastToken(), 9);
        // resetState returns lastToken to blank and zeroes hState, so 9 is emitted again.
        decoder.resetState();
        EXPECT_EQ(decoder.lastToken(), EouScriptedModels::blankId);
        EXPECT_EQ(decoder.hState()->value(0), 0.0);
        EXPECT_EQ(decoder.decodeWithEOU(*encoderOutput({{{9, 1}}}), 0, 0, std::nullopt).tokenIds,
                  std::vector<int64_t>{9});
    }
}

TEST_F(RnntDecoderTest, AStepFailingAfterATokenLeavesTheStateAsBeforeTheCall) {
    // A frame with two tokens whose second step fails once: the retried chunk must decode as if
    // nothing had happened (both tokens, and the state of an undisturbed run), not from a state that
    // already holds the first token.
    const auto earlier = encoderOutput({{{7, 1}}, {}});
    const auto chunk = encoderOutput({{{3, 1}, {4, 0.9f}}, {}});
    for (const bool fused : {false, true}) {
        SCOPED_TRACE(fused ? "fused" : "reference");
        int calls = 0;
        // -1 keeps the hook from firing while the earlier chunk runs, since calls only counts up
        // from 1.
        int failAt = -1;
        testing::PredictionHooks hooks;
        // Runs before each prediction of the observed model and throws on exactly one call. calls
        // then passes failAt, so the retry sees no failure.
        hooks.before = [&] {
            if (++calls == failAt) throw MLModelError::internal("scripted failure");
        };
        const auto path = directory_->path() /
                          (fused ? "decoder_joint_decision_fused.mlmodelc" : "joint_decision.mlmodelc");
        const auto failing = testing::loadObserved(path, hooks);
        // The observed model serves as the joint on the reference path and as the fused model on
        // the fused path; the prediction model is shared.
        RnntDecoder decoder = fused ? RnntDecoder(decoder_, joint_, failing) : RnntDecoder(decoder_, failing);
        // The same models without the hook, run in step to give the expected outcome.
        RnntDecoder undisturbed =
            fused ? RnntDecoder(decoder_, joint_, fused_) : RnntDecoder(decoder_, joint_);

        decoder.decodeWithEOU(*earlier, 0, 0, std::nullopt);
        undisturbed.decodeWithEOU(*earlier, 0, 0, std::nullopt);
        failAt = calls + 2;  // the step right after the chunk's first token
        EXPECT_THROW(decoder.decodeWithEOU(*chunk, 0, 0, std::nullopt), MLModelError);
        // After the throw, the decoder still reports 7 from the earlier chunk and the same step
        // count as undisturbed, which has not read this chunk yet.
        EXPECT_EQ(decoder.lastToken(), 7);
        EXPECT_EQ(decoder.hState()->value(0), undisturbed.hState()->value(0));

        const auto retried = decoder.decodeWithEOU(*chunk, 0, 0, std::nullopt);
        const auto expected = undisturbed.decodeWithEOU(*chunk, 0, 0, std::nullopt);
        EXPECT_EQ(retried.tokenIds, (std::vector<int64_t>{3, 4}));
        EXPECT_EQ(retried.tokenIds, expected.tokenIds);
        EXPECT_EQ(retried.tokenFrames, expected.tokenFrames);
        EXPECT_EQ(decoder.lastToken(), undisturbed.lastToken());
        EXPECT_EQ(decoder.hState()->value(0), undisturbed.hState()->value(0));
        EXPECT_EQ(decoder.cState()->value(0), undisturbed.cState()->value(0));
    }
}

}  // namespace
}  // namespace tessaphone
