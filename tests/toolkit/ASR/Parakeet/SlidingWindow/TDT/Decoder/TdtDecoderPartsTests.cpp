/*
 * Unit tests for the TDT decoder's parts: decoder state and its forking, duration-bin mapping,
 * version-two config adaptation, the encoder frame view, model output parsing and the joint input
 * provider. Tensors are MLMultiArrays, often filled by counting() so that each element equals its
 * linear index and copies can be checked by position. Errors go through failureOf, which requires
 * an ASRError of kind processingFailed and compares its detail text.
 */
#include <functional>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV2.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDurationMapping.hpp"
#include "toolkit/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Arrays = std::map<std::string, std::shared_ptr<MLMultiArray>>;

/// The message of the ASRError the call throws ("" when it throws nothing).
std::string failureOf(const std::function<void()>& call) {
    // Only ASRError is caught; any other exception escapes and fails the test. An empty string
    // means the call did not throw.
    try {
        call();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        return error.detail();
    }
    return "";
}

std::shared_ptr<MLMultiArray> array(std::vector<int64_t> shape,
                                    MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

/// An array whose element at linear index i holds i.
std::shared_ptr<MLMultiArray> counting(std::vector<int64_t> shape) {
    auto result = array(std::move(shape));
    for (int64_t i = 0; i < result->count(); ++i)
        result->setValue(i, static_cast<double>(i));
    return result;
}

TEST(TdtDecoderStateTest, FreshForkedAndUpdatedStates) {
    // The constructor argument sets the first dimension of both zero-filled state tensors, giving
    // shape [2, 1, 640].
    TdtDecoderState state(2);
    EXPECT_EQ(state.hiddenState->shape(), (std::vector<int64_t>{2, 1, 640}));
    EXPECT_EQ(state.cellState->shape(), (std::vector<int64_t>{2, 1, 640}));
    EXPECT_NE(state.hiddenState, state.cellState);
    for (int64_t i = 0; i < state.hiddenState->count(); ++i) {
        ASSERT_EQ(state.hiddenState->value(i), 0);
        ASSERT_EQ(state.cellState->value(i), 0);
    }
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);

    state.lastToken = 17;
    state.timeJump = -3;
    state.predictorOutput = counting({1, 640, 1});
    state.hiddenState->setValue(5, 1.5);
    // from() gives the fork its own hidden, cell and predictor tensors with equal contents. The
    // writes below then show that changing the fork leaves the source untouched.
    TdtDecoderState fork = TdtDecoderState::from(state);
    EXPECT_EQ(fork.lastToken, 17);
    EXPECT_EQ(fork.timeJump, -3);
    ASSERT_TRUE(fork.predictorOutput);  // kept with the tensors it belongs to
    EXPECT_NE(fork.predictorOutput, state.predictorOutput);
    EXPECT_EQ(fork.predictorOutput->value(639), 639);
    EXPECT_EQ(fork.hiddenState->value(5), 1.5);
    fork.hiddenState->setValue(5, 9);
    fork.cellState->setValue(0, 9);
    fork.predictorOutput->setValue(0, 9);
    EXPECT_EQ(state.hiddenState->value(5), 1.5);
    EXPECT_EQ(state.cellState->value(0), 0);
    EXPECT_EQ(state.predictorOutput->value(0), 0);

    // An output without "c_out" replaces only the hidden state.
    const auto newHidden = array({2, 1, 640});
    const auto oldCell = state.cellState;
    // update takes tensors from the model output by name and stores the same pointer, so the state
    // now holds newHidden itself.
    state.update(MLDictionaryFeatureProvider(Arrays{{"h_out", newHidden}}));
    EXPECT_EQ(state.hiddenState, newHidden);
    EXPECT_EQ(state.cellState, oldCell);
}

TEST(TdtDecoderStateTest, DurationBinsAndVersionTwoConfiguration) {
    const std::vector<int64_t> bins{0, 1, 2, 3, 4};
    // mapDurationBin looks the index up in the bins vector. With bins 0..4, index 3 maps to 3, and
    // 5 or −1 fail with the index in the message.
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(3, bins), 3);
    EXPECT_EQ(failureOf([&] { TdtDurationMapping::mapDurationBin(5, bins); }),
              "Duration bin index out of range: 5");
    EXPECT_EQ(failureOf([&] { TdtDurationMapping::mapDurationBin(-1, bins); }),
              "Duration bin index out of range: -1");

    ASRConfig config = ASRConfig::defaultConfig();
    config.tdtConfig.maxSymbolsPerStep = 3;
    config.parallelChunkConcurrency = 0;  // set behind the constructor's back
    // Version-two adaptation sets blank id 1024 and bins 0..4 and keeps maxSymbolsPerStep.
    const ASRConfig adapted = TdtDecoderV2::adaptConfigForV2(config);
    EXPECT_EQ(adapted.tdtConfig.blankId, 1024);
    EXPECT_EQ(adapted.tdtConfig.maxSymbolsPerStep, 3);
    EXPECT_EQ(adapted.tdtConfig.durationBins, bins);
    EXPECT_EQ(adapted.parallelChunkConcurrency, 1);  // rebuilt through the constructor's clamp
    ASRConfig already = adapted;
    already.parallelChunkConcurrency = 0;
    EXPECT_EQ(TdtDecoderV2::adaptConfigForV2(already).parallelChunkConcurrency, 0);  // returned unchanged
}

TEST(EncoderFrameViewTest, LayoutsAndErrors) {
    const auto hiddenFirst = counting({1, 8, 6});
    // With shape [1, 8, 6] and hidden size 8, time is axis 2, and the valid length 4 caps the
    // count below the 6 stored steps. For b, the valid length 10 is cut to its 6 steps. The square
    // [1, 8, 8] resolves to axis 2.
    const EncoderFrameView a(hiddenFirst, 4, 8);
    EXPECT_EQ(a.count, 4);
    EXPECT_EQ(a.timeAxis, 2);
    const EncoderFrameView b(counting({1, 6, 8}), 10, 8);
    EXPECT_EQ(b.count, 6);
    EXPECT_EQ(b.timeAxis, 1);
    const EncoderFrameView square(counting({1, 8, 8}), 8, 8);
    EXPECT_EQ(square.timeAxis, 2);

    // Frame 2 of [1, hidden 8, time 6] is elements 2, 8, 14, ...; a destination stride of 2 spreads it.
    std::vector<float> destination(16, -1);
    // Element (h, t) sits at h × 6 + t, so frame 2 reads 2, 8, 14, …, and a destination stride of
    // 2 writes every second float.
    a.copyFrame(2, destination.data(), 2);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(destination[2 * i], 2 + 6 * i);
        EXPECT_EQ(destination[2 * i + 1], -1);
    }
    std::vector<float> frame(8);
    // In [1, time 6, hidden 8] a frame is contiguous, so frame 5 is elements 40..47.
    b.copyFrame(5, frame.data(), 1);
    EXPECT_EQ(frame, (std::vector<float>{40, 41, 42, 43, 44, 45, 46, 47}));

    struct Case {
        std::shared_ptr<MLMultiArray> output;
        int64_t validLength;
        std::string message;
    };
    const Case cases[] = {
        {array({1, 8}), 4, "Invalid encoder output shape: [1, 8]"},
        {array({2, 8, 6}), 4, "Unsupported batch dimension: 2"},
        {array({1, 5, 6}), 4, "Encoder hidden size mismatch: [1, 5, 6], expected 8"},
        {array({1, 8, 6}), 0, "Encoder output has no frames"},
        {array({1, 8, 6}, MLMultiArrayDataType::float16), 4, "Unsupported encoder output type: Float16"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf([&] { EncoderFrameView(c.output, c.validLength, 8); }), c.message);
    // Indices are checked against count (4), not against the 6 stored steps.
    EXPECT_EQ(failureOf([&] { a.copyFrame(4, frame.data(), 1); }), "Encoder frame index out of range: 4");
    EXPECT_EQ(failureOf([&] { a.copyFrame(-1, frame.data(), 1); }), "Encoder frame index out of range: -1");
}

TEST(TdtModelInferenceTest, DecoderProjectionLayouts) {
    const auto column = counting({1, 640, 1});
    const auto row = counting({1, 1, 640});
    // Column [1, 640, 1] and row [1, 1, 640] layouts both normalize to [1, 640, 1] with their
    // values in the same order.
    const auto fromColumn = TdtModelInference::normalizeDecoderProjection(*column);
    const auto fromRow = TdtModelInference::normalizeDecoderProjection(*row);
    ASSERT_EQ(fromColumn->shape(), (std::vector<int64_t>{1, 640, 1}));
    for (int64_t i = 0; i < 640; ++i) {
        ASSERT_EQ(fromColumn->value(i), i);
        ASSERT_EQ(fromRow->value(i), i);
    }
    struct Case {
        std::shared_ptr<MLMultiArray> projection;
        std::shared_ptr<MLMultiArray> destination;
        std::string message;
    };
    // The last case passes a destination whose shape differs from [1, 640, 1]; the message prints
    // its dimensions joined by x.
    const Case cases[] = {
        {array({1, 640, 2}), nullptr, "Decoder projection time axis must be 1: [1, 640, 2]"},
        {array({1, 512, 1}), nullptr, "Decoder projection hidden size mismatch: [1, 512, 1]"},
        {array({2, 640, 1}), nullptr, "Unsupported decoder batch dimension: 2"},
        {array({1, 640}), nullptr, "Invalid decoder projection rank: [1, 640]"},
        {array({1, 640, 1}, MLMultiArrayDataType::float16), nullptr,
         "Unsupported decoder projection type: Float16"},
        {array({1, 640, 1}), array({1, 640, 2}), "Prepared decoder step shape mismatch: 1x640x2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            failureOf([&] { TdtModelInference::normalizeDecoderProjection(*c.projection, c.destination); }),
            c.message);
}

TEST(TdtModelInferenceTest, JointDecisionOutputs) {
    // Builds a one-element [1, 1, 1] tensor of the given type.
    auto scalar = [](MLMultiArrayDataType type, double value) {
        auto result = array({1, 1, 1}, type);
        result->setValue(0, value);
        return result;
    };
    auto ints = [](std::vector<int64_t> values) {
        auto result = array({static_cast<int64_t>(values.size())}, MLMultiArrayDataType::int32);
        for (std::size_t i = 0; i < values.size(); ++i)
            result->setValue(static_cast<int64_t>(i), static_cast<double>(values[i]));
        return result;
    };
    Arrays base = {{"token_id", scalar(MLMultiArrayDataType::int32, 42)},
                   {"token_prob", scalar(MLMultiArrayDataType::float32, 0.75)},
                   {"duration", scalar(MLMultiArrayDataType::int32, 3)}};
    const auto decision = TdtModelInference::readJointDecision(MLDictionaryFeatureProvider(base), false);
    EXPECT_EQ(decision.token, 42);
    EXPECT_FLOAT_EQ(decision.probability, 0.75f);
    EXPECT_EQ(decision.durationBin, 3);
    EXPECT_FALSE(decision.topKIds);

    Arrays withTopK = base;
    withTopK["top_k_ids"] = ints({1, 2, 3});
    withTopK["top_k_logits"] = counting({3});
    const auto topK = TdtModelInference::readJointDecision(MLDictionaryFeatureProvider(withTopK), true);
    EXPECT_EQ(topK.topKIds, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(topK.topKLogits, (std::vector<float>{0, 1, 2}));
    // Top-K is read only when it is both requested and present. Arrays without the request, or a
    // request without the arrays, leave topKIds empty.
    EXPECT_FALSE(TdtModelInference::readJointDecision(MLDictionaryFeatureProvider(withTopK), false).topKIds);
    EXPECT_FALSE(TdtModelInference::readJointDecision(MLDictionaryFeatureProvider(base), true).topKIds);

    auto with = [&](std::function<void(Arrays&)> edit) {
        Arrays arrays = base;
        edit(arrays);
        return failureOf(
            [&] { TdtModelInference::readJointDecision(MLDictionaryFeatureProvider(arrays), true); });
    };
    EXPECT_EQ(with([](Arrays& a) { a.erase("token_prob"); }), "Joint decision output missing token_prob");
    EXPECT_EQ(with([](Arrays& a) { a.erase("duration"); }), "Joint decision output missing duration");
    // A two-element token_id is rejected as an unexpected shape.
    EXPECT_EQ(with([&](Arrays& a) {
                  a["token_id"] = ints({1, 2});
              }),
              "Joint decision returned unexpected tensor shapes");
    // With top-K requested, a lone top_k_ids is an error, while having neither array is not.
    EXPECT_EQ(with([&](Arrays& a) { a["top_k_ids"] = ints({1}); }),
              "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
    EXPECT_EQ(with([&](Arrays& a) {
                  a["top_k_ids"] = ints({1, 2, 3, 4, 5});
                  a["top_k_logits"] = counting({4});
              }),
              "Joint decision top-K length mismatch: 5 vs 4");
    // Float32 ids are rejected; the message prints the array's data type as a raw number.
    EXPECT_EQ(with([&](Arrays& a) {
                  a["top_k_ids"] = counting({2});
                  a["top_k_logits"] = counting({2});
              }),
              "Expected Int32 for top_k_ids, got 65568");
    // When the named feature is absent, extractFeatureValue throws with the message its caller
    // passes in.
    EXPECT_EQ(failureOf([] {
                  TdtModelInference::extractFeatureValue(MLDictionaryFeatureProvider(Arrays{}), "decoder",
                                                         "Invalid decoder output");
              }),
              "Invalid decoder output");
}

TEST(ReusableJointInputProviderTest, WrapsItsTensorsAfresh) {
    const auto encoder = array({1, 8, 1});
    const auto decoder = array({1, 640, 1});
    const ReusableJointInputProvider provider(encoder, decoder);
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"encoder_step", "decoder_step"}));
    // A write made after construction is visible through featureValue, so the provider reads the
    // encoder tensor itself.
    encoder->setValue(3, 7);
    EXPECT_EQ(provider.featureValue("encoder_step")->multiArrayValue()->value(3), 7);
    // The decoder feature hands back the same shared pointer that was passed in.
    EXPECT_EQ(provider.featureValue("decoder_step")->multiArrayValue(), decoder);
    // Names other than encoder_step and decoder_step yield an empty value.
    EXPECT_FALSE(provider.featureValue("decoder"));
}

}  // namespace
}  // namespace tessaphone
