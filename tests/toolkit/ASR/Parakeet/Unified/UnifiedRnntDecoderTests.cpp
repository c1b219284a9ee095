// The greedy decoder on the tone model set's prediction network and joint, fed with encoder frames
// written by hand (onset values per band), through the real interpreter. A counting engine wraps
// the interpreter to see how often each model runs.

#include <atomic>
#include <gtest/gtest.h>

#include "platform/ml/ModelEngine.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::ModelEngine;
using testing::TemporaryDirectory;
using testing::ToneAlphabet;
using Emission = UnifiedRnntDecoder::Emission;

/// Counts the predictions of the engine it wraps.
class CountingEngine : public ModelEngine {
public:
    CountingEngine(std::unique_ptr<ModelEngine> inner, std::atomic<int>& count)
        : inner_(std::move(inner)), count_(count) {}
    const platform::ml::ModelEngineSignature& signature() const override { return inner_->signature(); }
    std::vector<platform::ml::EngineOutput> predict(
        std::span<const platform::ml::EngineInput> inputs,
        std::span<const platform::ml::EngineState> states) const override {
        ++count_;
        return inner_->predict(inputs, states);
    }

private:
    std::unique_ptr<ModelEngine> inner_;
    std::atomic<int>& count_;
};

std::shared_ptr<MLModel> countedModel(const std::filesystem::path& bundle, std::atomic<int>& count) {
    const auto inner = platform::ml::modelEngineFactory();
    return MLModel::load(bundle, {}, [inner, &count](const platform::ml::ModelEngineLoadRequest& request) {
        return std::make_unique<CountingEngine>(inner(request), count);
    });
}

/// Encoder output [1, D, frames] with onset 1 for the listed bands of each frame; stored time-major
/// (D contiguous per frame) so that the decoder has to follow the strides.
std::shared_ptr<MLMultiArray> frames(int64_t d, const std::vector<std::vector<int64_t>>& onsets) {
    const auto t = static_cast<int64_t>(onsets.size());
    auto* storage = new float[static_cast<size_t>(std::max<int64_t>(1, t * d))]();
    for (int64_t f = 0; f < t; ++f) {
        for (const auto band : onsets[static_cast<size_t>(f)])
            storage[f * d + band] = 1.0f;
    }
    return std::make_shared<MLMultiArray>(storage, std::vector<int64_t>{1, d, t},
                                          MLMultiArrayDataType::float32, std::vector<int64_t>{t * d, 1, d},
                                          [](void* bytes) { delete[] static_cast<float*>(bytes); });
}

class UnifiedRnntDecoderTest : public ::testing::Test {
protected:
    static constexpr int64_t d = 4;

    /// A model set over four bands whose prediction network adds 1 to its state on every run.
    UnifiedRnntDecoder makeDecoder(int64_t maxSymbols, std::optional<int64_t> blank = std::nullopt) {
        testing::UnifiedToneModelSetOptions options;
        options.encoders = {};
        options.blankIdx = blank;
        options.decoderLayers = 1;
        options.decoderHidden = 3;
        options.decoderStateStep = 1;
        const auto folder = directory_.path() / ("set" + std::to_string(sets_++));
        testing::writeUnifiedToneModelSet(folder, alphabet_, options);
        const auto family = UnifiedModelFamily::parakeetEnglish();
        decoderRuns_ = 0;
        jointRuns_ = 0;
        return UnifiedRnntDecoder(
            countedModel(folder / family.decoderFile(), decoderRuns_),
            countedModel(folder / family.jointDecisionFile(), jointRuns_),
            UnifiedConfig(0, 0, 0, 16000, 1280, 128, 1, 3, blank, maxSymbols, false, family));
    }

    static float stateValue(const UnifiedRnntDecoder& decoder) {
        return static_cast<float>(decoder.hState()->value(0));
    }

    TemporaryDirectory directory_;
    ToneAlphabet alphabet_ = ToneAlphabet::ofWords({"a", "b", "c", "d"});
    int sets_ = 0;
    std::atomic<int> decoderRuns_{0};
    std::atomic<int> jointRuns_{0};
};

TEST_F(UnifiedRnntDecoderTest, EmitsOnsetsWithinTheSymbolLimit) {
    struct Row {
        const char* what;
        std::vector<std::vector<int64_t>> onsets;
        int64_t maxSymbols;
        std::optional<int64_t> blank;
        int64_t offset;
        std::vector<Emission> emissions;
        int decoderRuns, jointRuns;
    };
    const Row rows[] = {
        {"two tokens", {{}, {0}, {}, {2}, {}}, 10, std::nullopt, 0, {{0, 1, 0}, {2, 3, 0}}, 3, 7},
        {"empty range", {}, 10, std::nullopt, 0, {}, 1, 0},
        {"no symbols allowed", {{0}, {1}}, 0, std::nullopt, 0, {}, 1, 0},
        {"a frame without tokens costs one joint call", {{}, {}, {}}, 10, std::nullopt, 0, {}, 1, 3},
        {"global frame numbers", {{}, {}, {}, {3}}, 10, std::nullopt, 162, {{3, 165, 0}}, 2, 5},
        {"blank of another family", {{1}, {}, {0}}, 10, 4095, 0, {{1, 0, 0}, {0, 2, 0}}, 3, 5},
        // Two bands on: the joint never answers blank, so the limit ends the frame, without a further
        // joint call; the next frame starts as usual.
        {"limit",
         {{0, 1}, {}},
         10,
         std::nullopt,
         0,
         {{0, 0, 0},
          {1, 0, 0},
          {0, 0, 0},
          {1, 0, 0},
          {0, 0, 0},
          {1, 0, 0},
          {0, 0, 0},
          {1, 0, 0},
          {0, 0, 0},
          {1, 0, 0}},
         11,
         11},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto decoder = makeDecoder(row.maxSymbols, row.blank);
        const auto encoded = frames(d, row.onsets);
        auto emissions = decoder.decode(*encoded, 0, static_cast<int64_t>(row.onsets.size()), row.offset);
        for (auto& emission : emissions) {
            EXPECT_GT(emission.prob, 0.45f);  // two bands on share the probability
            emission.prob = 0;
        }
        EXPECT_EQ(emissions, row.emissions);
        EXPECT_EQ(decoderRuns_.load(), row.decoderRuns);
        EXPECT_EQ(jointRuns_.load(), row.jointRuns);
        // The committed state is the one before the last token was consumed: one run per emission.
        EXPECT_EQ(stateValue(decoder), static_cast<float>(row.emissions.size()));
        const int64_t blank = row.blank.value_or(1024);
        EXPECT_EQ(decoder.lastToken(), row.emissions.empty() ? blank : row.emissions.back().token);
    }
}

TEST_F(UnifiedRnntDecoderTest, StateCarriesOverConsecutiveRangesAndResetStartsAfresh) {
    auto decoder = makeDecoder(10);
    // Band 0 comes on twice with band 1 between: without the carried last token, the second 0 would
    // look like a repeat of nothing, and the split at frame 5 would change nothing either way; with
    // band 0 at frame 5 right after 0 at frame 2 the carried token suppresses it.
    const auto encoded = frames(d, {{}, {1}, {0}, {}, {}, {0}, {2}, {}, {1}, {3}});
    const auto whole = decoder.decode(*encoded, 0, 10, 0);
    decoder.reset();
    EXPECT_EQ(decoder.lastToken(), 1024);
    EXPECT_EQ(stateValue(decoder), 0.0f);
    auto split = decoder.decode(*encoded, 0, 5, 0);
    const auto rest = decoder.decode(*encoded, 5, 10, 0);
    split.insert(split.end(), rest.begin(), rest.end());
    EXPECT_EQ(split, whole);
    std::vector<int64_t> tokens;
    for (const auto& emission : whole)
        tokens.push_back(emission.token);
    EXPECT_EQ(tokens, (std::vector<int64_t>{1, 0, 2, 1, 3}));

    decoder.reset();
    EXPECT_EQ(decoder.decode(*encoded, 0, 10, 0), whole);
}

TEST_F(UnifiedRnntDecoderTest, MissingOutputsAreProcessingFailures) {
    auto decoder = makeDecoder(10);
    const auto family = UnifiedModelFamily::parakeetEnglish();
    const auto state = [&](int64_t layers) { return "tensor<fp32, [" + std::to_string(layers) + ", 1, 3]>"; };
    // A prediction network without "decoder", and a joint without "token_id".
    const auto brokenDecoder = directory_.path() / "broken_decoder.mlmodelc";
    testing::MlBundleWriter(brokenDecoder)
        .write(testing::toneProgram("tensor<int32, [1, 1]> targets, tensor<int32, [1]> target_length, " +
                                        state(1) + " h_in, " + state(1) + " c_in",
                                    "        " + state(1) +
                                        " h_out = identity(x = h_in)[name = string(\"h\")];\n" + "        " +
                                        state(1) + " c_out = identity(x = c_in)[name = string(\"c\")];\n",
                                    "h_out, c_out"));
    const auto brokenJoint = directory_.path() / "broken_joint.mlmodelc";
    testing::MlBundleWriter(brokenJoint)
        .write(testing::toneProgram(
            "tensor<fp32, [1, 4, 1]> encoder_step, tensor<fp32, [1, 4, 1]> decoder_step",
            "        tensor<fp32, [1]> token_prob = reduce_max(axes = tensor<int32, [1]>([1]), "
            "keep_dims = bool(false), x = tensor<fp32, [1, 1]>([[0.5]]))[name = "
            "string(\"p\")];\n",
            "token_prob"));
    const auto config = UnifiedConfig(0, 0, 0, 16000, 1280, 128, 1, 3, std::nullopt, 10, false, family);
    const auto goodSet = directory_.path() / "set0";
    const auto encoded = frames(d, {{0}, {}});
    struct Row {
        std::filesystem::path decoderBundle, jointBundle;
        std::string message;
    };
    const Row rows[] = {
        {brokenDecoder, goodSet / family.jointDecisionFile(),
         "ASR processing failed: Unified decoder failed"},
        {goodSet / family.decoderFile(), brokenJoint,
         "ASR processing failed: Unified joint decision missing token_id"},
    };
    for (const auto& row : rows) {
        UnifiedRnntDecoder broken(MLModel::load(row.decoderBundle), MLModel::load(row.jointBundle), config);
        const auto failure = [&] { broken.decode(*encoded, 0, 2, 0); };
        EXPECT_EQ(testing::failureOf<ASRError>(failure, ASRError::Kind::processingFailed),
                  row.message);
        EXPECT_EQ(broken.lastToken(), 1024);
        EXPECT_EQ(stateValue(broken), 0.0f);
    }
}

}  // namespace
}  // namespace tessaphone
