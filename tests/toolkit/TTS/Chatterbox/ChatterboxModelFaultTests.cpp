// Model outputs that break the engine's sizes or give non-finite values are refused with an error
// naming them, never read out of range or returned: tiny bundles run by the real interpreter stand
// in for the broken models, over the designed tables, voice and tokenizer.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/FillModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/toolkit/TTS/Chatterbox/ChatterboxStageFaults.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxMLSupport.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"
#include "toolkit/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "toolkit/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

namespace C = ChatterboxConstants;

using Output = testing::FillOutput;
using testing::fillModel;


// Fixture whose designed tables, voice and tokenizer are loaded once per suite into base_; each
// test copies base_ and swaps in its own prefill or decode bundles.
class ChatterboxModelFaultTest : public ::testing::Test {
protected:
    // Writes the tone model set into a suite-wide temporary directory and loads the three shared
    // assets from it; both statics are freed again in TearDownTestSuite.
    static void SetUpTestSuite() {
        directory_ = new testing::TemporaryDirectory();
        const fs::path set = directory_->path() / "set";
        testing::writeChatterboxToneModelSet(set);
        base_ = new ChatterboxModels();
        base_->tokenizer = std::make_shared<const ChatterboxTokenizer>(set / "tokenizer/grapheme_mtl_merged_expanded_v1.json");
        base_->tables = std::make_shared<const ChatterboxTables>(ChatterboxTables::load(set / "tables/tables.safetensors"));
        base_->voice = std::make_shared<const ChatterboxTables::Voice>(
            ChatterboxTables::loadVoice(set / "tables/voice-default.safetensors"));
    }
    static void TearDownTestSuite() {
        delete base_;
        delete directory_;
    }

    static std::string failure(const std::function<void()>& body) {
        return testing::failureDetailOf<ChatterboxError>(body, ChatterboxError::Kind::processingFailed,
                                                         &ChatterboxError::payload, "accepted");
    }

    // Every bundle folder sits in the one suite directory, so each bundle needs a name of its own.
    fs::path bundle(const std::string& name) const { return directory_->path() / name; }

    static testing::TemporaryDirectory* directory_;
    static ChatterboxModels* base_;
};

testing::TemporaryDirectory* ChatterboxModelFaultTest::directory_ = nullptr;
ChatterboxModels* ChatterboxModelFaultTest::base_ = nullptr;

TEST_F(ChatterboxModelFaultTest, ShortPrefillOutputsAreRefused) {
    const std::string parameters = "tensor<fp32, [2, 256, 1024]> inputs_embeds, tensor<int32, [1]> input_len";
    // The good logits size: 2 × 8194 = 16388 values, which the first case misses by two with 2 ×
    // 8193 = 16386.
    const Output logits{"logits", {2, 1, 8194}};
    const Output align{"align_attn", {3, 2, 1024}};
    // kv_k and kv_v of 4 values: the first two cases still fail on logits and align_attn, so those
    // are checked before the key-value sizes; the third fails on kv_k, the fourth on kv_v being
    // absent.
    const Output kv{"kv_k", {4}};
    const Output kvV{"kv_v", {4}};
    // "Hi." in English: 4 ids, so 6 text ids and a prefill of 34 + 6 + 2 = 42 positions.
    const struct {
        std::vector<Output> outputs;
        std::string detail;
    } cases[] = {
        {{{"logits", {2, 1, 8193}}, align, kv, kvV}, "logits output holds 16386 values, fewer than 16388"},
        {{logits, {"align_attn", {3, 2, 540}}, kv, kvV}, "align_attn output holds 3240 values, fewer than 5162"},
        {{logits, align, kv, kvV}, "kv_k output holds 4 values, fewer than 62914560"},
        {{logits, align, kv}, "prefill outputs missing"},
    };
    // The expected errors all come from prefill outputs, so one decode bundle serves every case.
    const auto decode = fillModel(bundle("decode"), "tensor<fp32, [2, 1, 1024]> inputs_embeds, tensor<int32, [1]> cur_len",
                                  {{"logits", {2, 1, 8194}}, {"align_attn", {3, 1, 1024}}});
    int index = 0;
    for (const auto& c : cases) {
        // The copy shares the loaded assets through their shared pointers; only prefill and decode
        // are replaced.
        ChatterboxModels models = *base_;
        models.decode = decode;
        // index gives each case's bundle its own folder, prefill0 to prefill3.
        models.prefill = fillModel(bundle("prefill" + std::to_string(index++)), parameters, c.outputs);
        const ChatterboxSynthesizer synthesizer{models};
        const std::string detail = failure([&] { synthesizer.synthesize("hi", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 1); });
        EXPECT_EQ(detail, c.detail);
    }
}

TEST_F(ChatterboxModelFaultTest, NonFiniteLogitsAndVocoderSamplesAndShortMel) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> guided(3);
    // The last argument only labels the error with its step, here 4.
    EXPECT_EQ(failure([&] { ChatterboxSynthesizer::guide({nan, nan, nan, 0, 0, 0}, 0.5f, guided, 4); }),
              "non-finite logits at step 4");
    EXPECT_EQ(failure([&] {
                  ChatterboxSynthesizer::guide({INFINITY, -INFINITY, nan, 0, 0, 0}, 0.0f, guided, 0);
              }),
              "non-finite logits at step 0");
    // Guided value = first-half logit + 0.5 × (first-half − second-half logit): 1 + 0.5 × (1 − 0)
    // = 1.5 and 2 + 0.5 × (2 − 4) = 1. One NaN beside finite values is accepted, while neither
    // refused case above has any finite guided value.
    ChatterboxSynthesizer::guide({1, 2, nan, 0, 4, 0}, 0.5f, guided, 0);
    EXPECT_EQ(guided[0], 1.5f);
    EXPECT_EQ(guided[1], 1.0f);

    // Runs the shared flow and vocoder fault checks over the base assets, with "fp32(nan)" as the
    // fill value in the format fillModel outputs take.
    testing::expectBrokenFlowAndVocoderRefused<ChatterboxSynthesizer>(*base_, directory_->path(), "fp32(nan)");
}

}  // namespace
}  // namespace tessaphone
