// Chatterbox Nano model outputs that break the engine's sizes or give non-finite values are refused
// with an error naming them, never read out of range or returned: tiny bundles run by the real
// interpreter stand in for the broken models, over small in-memory tables and voice.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/FillModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/toolkit/TTS/Chatterbox/ChatterboxStageFaults.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxMLSupport.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"
#include "toolkit/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

using Output = testing::FillOutput;
using testing::fillModel;


// Fixture with a four-entry vocabulary and zero-filled tables and voice, written fresh for each
// test; tests copy models and add their own prefill and decode bundles.
class ChatterboxNanoModelFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With no merges, "hi" normalises to "Hi." and encodes letter by letter as 4, 2, 3, all
        // below the 8 text-embedding rows.
        std::ofstream(directory / "vocab.json") << R"({"h": 1, "i": 2, ".": 3, "H": 4})";
        std::ofstream(directory / "merges.txt") << "";
        std::ofstream(directory / "added_tokens.json") << "{}";
        models.tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(
            directory / "vocab.json", directory / "merges.txt", directory / "added_tokens.json");
        auto tables = std::make_shared<ChatterboxTables::Nano>();
        tables->textEmb = {8, 768, std::vector<float>(8 * 768, 0.0f)};
        // 6563 speech-embedding rows, matching the 6563 logits the prefill and decode bundles
        // give.
        tables->speechEmb = {6563, 768, std::vector<float>(6563 * 768, 0.0f)};
        models.tables = tables;
        auto voice = std::make_shared<ChatterboxTables::Voice>();
        // Two conditioning rows, ten prompt tokens of id 5 (inside the speech table), 20 × 80
        // prompt features and a 192-value embedding, all zero.
        voice->condEmb = {2, 768, std::vector<float>(2 * 768, 0.0f)};
        voice->promptTokens.assign(10, 5);
        voice->promptFeat = {20, 80, std::vector<float>(20 * 80, 0.0f)};
        voice->embedding.assign(192, 0.0f);
        models.voice = voice;
    }

    static std::string failure(const std::function<void()>& body) {
        return testing::failureDetailOf<ChatterboxError>(body, ChatterboxError::Kind::processingFailed,
                                                         &ChatterboxError::payload, "accepted");
    }

    // Decode bundle taking one 768-wide embedding and a position, returning 6563 logits filled
    // with value.
    std::shared_ptr<platform::ml::MLModel> decodeModel(const std::string& name, const std::string& value) {
        return fillModel(directory / name, "tensor<fp32, [1, 1, 768]> inputs_embeds, tensor<int32, [1]> cur_len",
                         {{"logits", {1, 1, 6563}, value}});
    }

    testing::TemporaryDirectory directory;
    ChatterboxNanoModels models;
};

TEST_F(ChatterboxNanoModelFaultTest, ShortOrNonFiniteOutputsAreRefused) {
    const std::string prefillParameters = "tensor<fp32, [1, 512, 768]> inputs_embeds, tensor<int32, [1]> input_len";
    // The good logits size, one more than the first case's 6562.
    const Output logits{"logits", {1, 1, 6563}};
    // 11 × 12 × 1536 × 64 = 12976128 halves: one block of layerElements (1179648) short of the 12
    // × 1179648 = 14155776 the engine needs.
    const Output kvK{"kv_k", {11, 12, 1536, 64}, "fp16(0)"};
    // kv_v is far too short as well, yet the second case names kv_k, so kv_k is checked first.
    const Output kvV{"kv_v", {4}};
    const struct {
        std::vector<Output> outputs;
        std::string detail;
    } cases[] = {
        {{{"logits", {1, 1, 6562}}, kvK, kvV}, "logits output holds 6562 values, fewer than 6563"},
        {{logits, kvK, kvV}, "kv_k output holds 12976128 values, fewer than 14155776"},
        {{logits, kvK}, "prefill outputs missing"},
    };
    // Zero logits; the expected errors all arise from prefill outputs.
    models.decode = decodeModel("decode", "fp32(0)");
    int index = 0;
    for (const auto& c : cases) {
        // Each case copies the fixture's models and replaces only prefill.
        ChatterboxNanoModels broken = models;
        broken.prefill = fillModel(directory / ("prefill" + std::to_string(index++)), prefillParameters, c.outputs);
        const ChatterboxNanoSynthesizer synthesizer{broken};
        EXPECT_EQ(failure([&] { synthesizer.synthesize("hi", 0.8f, 1000, 0.95f, 1.2f, 1); }), c.detail);
    }
}

TEST_F(ChatterboxNanoModelFaultTest, ShortMelAndNonFiniteSamples) {
    // Shared flow and vocoder fault checks, with "fp32(inf)" as the fill value.
    testing::expectBrokenFlowAndVocoderRefused<ChatterboxNanoSynthesizer>(models, directory.path(), "fp32(inf)");
}

}  // namespace
}  // namespace tessaphone
