// The NeuTTS synthesizer's top-k sampling (slot order, clamped k, temperature floor), float
// conversion, and model outputs that break the engine's sizes or give nothing to sample: broken
// bundles beside the designed set, run by the real interpreter.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "platform/Float16.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/FillModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/NeuTts/NeuTtsConstants.hpp"
#include "toolkit/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "toolkit/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

using S = NeuTtsSynthesizer;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

/// The uniform number a generator in this state gives next, as the sampler draws it.
float nextU(uint64_t state) {
    SplitMix64 rng(state);
    return static_cast<float>(static_cast<double>(rng.next() >> 11) * 0x1.0p-53);
}

/// A state whose next draw is below (or, with `above`, at least) one half.
uint64_t stateWith(bool above) {
    for (uint64_t state = 1;; ++state) {
        if ((nextU(state) >= 0.5f) == above) return state;
    }
}

int64_t sample(const std::vector<float>& logits, int64_t k, float temperature, uint64_t state,
               std::optional<int64_t> excluding = std::nullopt) {
    SplitMix64 rng(state);
    return S::sampleTopK(logits, k, temperature, excluding, rng);
}

/// The slot selection as it was first written: every logit that enters rescans all k slots for the
/// first smallest one (O(V k)). The reference for the heap that replaced it.
int64_t referenceTopK(std::span<const float> logits, int64_t k, float temperature, std::optional<int64_t> excluding,
                      SplitMix64& rng) {
    const auto count = static_cast<int64_t>(logits.size());
    const bool excludes = excluding && *excluding >= 0 && *excluding < count;
    const int64_t eligible = count - (excludes ? 1 : 0);
    k = std::clamp<int64_t>(k, 1, std::max<int64_t>(eligible, 1));
    struct Slot {
        int64_t id = -1;
        float value = -inf;
    };
    std::vector<Slot> slots(static_cast<size_t>(k));
    size_t m = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (excludes && i == *excluding) continue;
        const float logit = logits[static_cast<size_t>(i)];
        if (!(logit > slots[m].value)) continue;
        slots[m] = {i, logit};
        m = 0;
        for (size_t j = 1; j < slots.size(); ++j) {
            if (slots[j].value < slots[m].value) m = j;
        }
    }
    float top = -inf;
    for (const Slot& slot : slots) top = std::max(top, slot.value);
    const float t = temperature <= 0.000001f ? 0.000001f : temperature;
    const float inverse = 1.0f / t;
    std::vector<float> weights(slots.size());
    float sum = 0;
    for (size_t j = 0; j < slots.size(); ++j) {
        weights[j] = std::exp((slots[j].value - top) * inverse);
        sum += weights[j];
    }
    if (!(sum > 0)) return slots[0].id;
    for (float& weight : weights) weight /= sum;
    const auto u = static_cast<float>(static_cast<double>(rng.next() >> 11) * 0x1.0p-53);
    float remaining = u;
    for (size_t j = 0; j < slots.size(); ++j) {
        remaining -= weights[j];
        if (remaining <= 0) return slots[j].id;
    }
    for (size_t j = slots.size(); j-- > 0;) {
        if (slots[j].id >= 0) return slots[j].id;
    }
    return -1;
}

TEST(NeuTtsSamplingTest, HeapSelectionPicksAsTheSlotScanDid) {
    // Logits from a handful of values, so that ties are everywhere, with some NaN and -inf; every k
    // from below 1 to past the vocabulary, with and without an excluded id, at three temperatures.
    SplitMix64 values(2024);
    int64_t compared = 0;
    for (const int64_t size : {1, 2, 3, 7, 16, 41}) {
        for (int trial = 0; trial < 12; ++trial) {
            std::vector<float> logits(static_cast<size_t>(size));
            for (auto& logit : logits) {
                const auto draw = values.next() % 12;
                logit = draw == 0 ? nan : draw == 1 ? -inf : static_cast<float>(draw % 5) * 0.75f;
            }
            const auto excluded = static_cast<int64_t>(values.next() % static_cast<uint64_t>(size));
            for (int64_t k = -1; k <= size + 2; ++k) {
                for (const float temperature : {1.0f, 0.3f, 0.0f}) {
                    for (const auto excluding : {std::optional<int64_t>(), std::optional<int64_t>(excluded)}) {
                        for (uint64_t seed = 0; seed < 6; ++seed) {
                            SplitMix64 expected(seed * 7919 + static_cast<uint64_t>(trial));
                            SplitMix64 actual = expected;
                            ASSERT_EQ(S::sampleTopK(logits, k, temperature, excluding, actual),
                                      referenceTopK(logits, k, temperature, excluding, expected))
                                << "size " << size << " trial " << trial << " k " << k << " t " << temperature;
                            ASSERT_EQ(actual.state, expected.state);
                            ++compared;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 10000);
}

TEST(NeuTtsSamplingTest, SlotOrderDecidesTheDraw) {
    // Slots for k = 2 over 1, 3, 3, 2: (0, 1) -> slot 0; (1, 3) -> slot 1; the second 3 replaces the
    // smaller slot 0. Equal weights: a draw below one half picks slot 0 (id 2), above it slot 1 (id 1).
    const std::vector<float> logits{1, 3, 3, 2};
    EXPECT_EQ(sample(logits, 2, 1.0f, stateWith(false)), 2);
    EXPECT_EQ(sample(logits, 2, 1.0f, stateWith(true)), 1);

    // topK 1: the first of the equal largest logits, one draw consumed; 0 and negative k alike.
    for (const int64_t k : {1, 0, -3}) {
        SplitMix64 rng(42);
        EXPECT_EQ(S::sampleTopK(logits, k, 1.0f, std::nullopt, rng), 1) << k;
        EXPECT_EQ(rng.state, 42 + SplitMix64::increment) << k;
    }
    // The excluded id is never chosen, even as the largest.
    EXPECT_EQ(sample({0, 9, 1}, 1, 1.0f, 3, 1), 2);

    // A k past the vocabulary keeps every token: the same picks as k = count, never -1, never the
    // excluded id; k = count with an excluded id leaves no empty slot either.
    const std::vector<float> spread{0.1f, 0.3f, -0.2f, 0.0f, 0.25f};
    for (uint64_t state = 0; state < 200; ++state) {
        const int64_t all = sample(spread, 5, 1.0f, state);
        EXPECT_EQ(sample(spread, 1000000, 1.0f, state), all);
        const int64_t held = sample(spread, 1000000, 1.0f, state, 4);
        EXPECT_GE(held, 0);
        EXPECT_NE(held, 4);
        EXPECT_EQ(sample(spread, 5, 1.0f, state, 4), held);
    }

    // Temperatures at or below 0.000001 are that floor: still a draw, not argmax.
    const std::vector<float> close{0.0f, 0.000001f};
    int picksOfZero = 0;
    for (uint64_t state = 0; state < 100; ++state) {
        const int64_t floor = sample(close, 2, 0.000001f, state);
        EXPECT_EQ(sample(close, 2, 0.0f, state), floor);
        EXPECT_EQ(sample(close, 2, -5.0f, state), floor);
        picksOfZero += floor == 0;
    }
    EXPECT_GT(picksOfZero, 5);
    EXPECT_LT(picksOfZero, 60);

    // Nothing to keep: -1 without a draw (the synthesizer refuses it, naming the step).
    for (const auto& empty : {std::vector<float>{nan, nan}, std::vector<float>{-inf, -inf}, std::vector<float>{nan, 5}}) {
        SplitMix64 rng(9);
        EXPECT_EQ(S::sampleTopK(empty, 2, 1.0f, empty[1] == 5 ? std::optional<int64_t>(1) : std::nullopt, rng), -1);
        EXPECT_EQ(rng.state, 9u);
    }
}

TEST(NeuTtsFloatBufferTest, HalvesAndFloatsInOtherTypesRefused) {
    MLMultiArray halves({2, 2}, MLMultiArrayDataType::float16);
    auto* h = static_cast<platform::Float16*>(halves.dataPointer());
    for (int i = 0; i < 4; ++i) h[i] = static_cast<platform::Float16>(0.5f * static_cast<float>(i) - 1.0f);
    EXPECT_EQ(S::floatBuffer(halves), (std::vector<float>{-1.0f, -0.5f, 0.0f, 0.5f}));
    MLMultiArray floats({3}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 3; ++i) floats.setValue(i, 1.25 * i);
    EXPECT_EQ(S::floatBuffer(floats), (std::vector<float>{0.0f, 1.25f, 2.5f}));
    for (const auto& [type, message] :
         {std::pair{MLMultiArrayDataType::float64, "Model output 'unexpected dataType 65600' missing or has unexpected type"},
          std::pair{MLMultiArrayDataType::int32, "Model output 'unexpected dataType 131104' missing or has unexpected type"}}) {
        MLMultiArray other({2}, type);
        try {
            S::floatBuffer(other);
            ADD_FAILURE() << message;
        } catch (const S::SynthesisError& error) {
            EXPECT_EQ(error.kind(), S::SynthesisError::Kind::missingOutput);
            EXPECT_STREQ(error.what(), message);
        }
    }
}

using Output = testing::FillOutput;
using testing::fillModel;


/// The designed set, loaded without the hub; each case swaps one model for a broken one.
class NeuTtsModelFaultTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        directory_ = new testing::TemporaryDirectory();
        const fs::path set = directory_->path() / "neutts-2e";
        testing::writeNeuTtsToneModelSet(set);
        designed_.repoDir = set;
        designed_.prefill = platform::ml::MLModel::load(set / "LM-Prefill-T768-M2048-fp16.mlmodelc");
        designed_.decode = platform::ml::MLModel::load(set / "LM-Decode-M2048-fp16-stateful.mlmodelc");
        designed_.codec = platform::ml::MLModel::load(set / "NeuCodec-Decoder-fp16.mlmodelc");
        designed_.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(set / "tokenizer.json");
    }
    static void TearDownTestSuite() {
        designed_ = {};
        delete directory_;
    }

    static std::string failure(const NeuTtsModels& models, NeuTtsSynthesizer::SynthesisError::Kind kind =
                                                               NeuTtsSynthesizer::SynthesisError::Kind::missingOutput) {
        return testing::failureOf<S::SynthesisError>(
            [&] { NeuTtsSynthesizer{models}.synthesize("hi", "emily", "neutral", 1.0f, 50, 1); }, kind,
            "accepted");
    }

    static fs::path bundle(const std::string& name) { return directory_->path() / name; }

    static std::shared_ptr<platform::ml::MLModel> prefill(const std::string& name, const std::vector<Output>& outputs) {
        return fillModel(bundle(name), "tensor<int32, [1, 768]> input_ids, tensor<int32, [1]> input_len", outputs);
    }

    static std::shared_ptr<platform::ml::MLModel> decode(const std::string& name, const std::vector<int64_t>& shape,
                                                         const std::string& value,
                                                         std::optional<int64_t> peak = std::nullopt) {
        testing::writeNeuTtsFillDecode(bundle(name), shape, value, peak);
        return platform::ml::MLModel::load(bundle(name));
    }

    static inline testing::TemporaryDirectory* directory_ = nullptr;
    static inline NeuTtsModels designed_;
};

constexpr int64_t vocabulary = testing::neuTtsToneVocabularySize;

TEST_F(NeuTtsModelFaultTest, PrefillOutputsAreCheckedBeforeTheyAreRead) {
    const Output logits{"logits_last", {1, vocabulary}};
    const struct {
        std::vector<Output> outputs;
        std::string message;
    } cases[] = {
        {{logits, {"kv_k", {4}}}, "Model output 'logits_last/kv_k/kv_v' missing or has unexpected type"},
        // Logits that cannot hold the speech tokens.
        {{{"logits_last", {1, 1000}}, {"kv_k", {4}}, {"kv_v", {4}}},
         "Model output 'logits_last (1000 values, expected 65664)' missing or has unexpected type"},
        // One layer short: refused before any state is made or written.
        {{logits, {"kv_k", {27, 4, 2048, 128}}, {"kv_v", {4}}},
         "Model output 'kv_k (28311552 values, expected 29360128)' missing or has unexpected type"},
    };
    int index = 0;
    for (const auto& c : cases) {
        NeuTtsModels broken = designed_;
        broken.prefill = prefill("prefill" + std::to_string(index++), c.outputs);
        EXPECT_EQ(failure(broken), c.message);
    }
}

TEST_F(NeuTtsModelFaultTest, DecodeAndCodecOutputsAreChecked) {
    NeuTtsModels broken = designed_;
    // A decoder returning NaN: the first step after the prefill has nothing to sample, and no id -1
    // goes back into the decoder.
    broken.decode = decode("nan_decode", {1, 1, vocabulary}, "fp32(nan)");
    EXPECT_EQ(failure(broken), "Model output 'logits at step 1 (no finite value to sample)' missing or has unexpected type");

    // Only text ids are sampled (the top 50 of equal logits), then the end token as the 51st: no speech.
    broken.prefill = prefill("zero_prefill",
                             {{"logits_last", {1, vocabulary}}, {"kv_k", {28, 4, 2048, 128}}, {"kv_v", {28, 4, 2048, 128}}});
    broken.decode = decode("end_decode", {1, 1, vocabulary}, "fp32(0)", 103);
    EXPECT_EQ(failure(broken, S::SynthesisError::Kind::noSpeechGenerated), "The language model produced no speech tokens");

    // The codec speaks the first 2000 codes only and returns no non-finite sample.
    std::vector<int64_t> codes(2500, 7);
    EXPECT_EQ(S::decodeCodes(*designed_.codec, codes).size(), 2000u * 480u);
    const auto infinite = fillModel(bundle("inf_codec"), "tensor<int32, [1, ?]> codes", {{"audio", {1, 480}, "fp32(inf)"}});
    try {
        S::decodeCodes(*infinite, codes);
        ADD_FAILURE() << "infinite samples were returned";
    } catch (const S::SynthesisError& error) {
        EXPECT_STREQ(error.what(), "Model output 'audio (non-finite samples)' missing or has unexpected type");
    }
}

}  // namespace
}  // namespace tessaphone
