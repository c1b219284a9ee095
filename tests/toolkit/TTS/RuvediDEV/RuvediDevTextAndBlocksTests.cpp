// Pocket text normalisation and chunking, the synthesis building blocks and the Mimi state, on the
// designed tokenizer and models.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevSynthesizer.hpp"
#include "toolkit/TTS/RuvediDEV/Pipeline/SeededRNG.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"

namespace tessaphone {
namespace {

using Synth = RuvediDevSynthesizer;
using Chunk = Synth::TextChunk;
using Language = RuvediDevLanguage;
using testing::PocketToneSet;

// Built once from the tone set's tokenizer bytes on first use and shared by every test in this
// file.
const SentencePieceTokenizer& tokenizer() {
    static const SentencePieceTokenizer instance = [] {
        const auto bytes = PocketToneSet::tokenizerModel();
        return SentencePieceTokenizer(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }();
    return instance;
}

// Returns the payload of a processingFailed RuvediDEVError thrown by the action. The tests compare
// it against "no error" for a call that does not throw.
std::string processingFailure(const std::function<void()>& action) {
    return testing::failureDetailOf<RuvediDEVError>(action, RuvediDEVError::Kind::processingFailed,
                                                    &RuvediDEVError::payload);
}

TEST(RuvediDevTextTests, Normalization) {
    struct Case {
        const char* input;
        bool mid;
        Language language;
        const char* text;
        int64_t frames;
    };
    const Case cases[] = {
        {"hello world", false, Language::english, "        Hello world.", 3},
        {"one two three four five six", false, Language::english, "One two three four five six.", 1},
        {"Hello,;", false, Language::english, "        Hello.", 3},
        {"so, and then;", true, Language::english, "so, and then;", 1},
        {"", false, Language::english, "        ", 3},
        {"  \u201Cquoted\u201D \t\n it\u2019s   here!  ", false, Language::english, "        \"quoted\" it's here!", 3},
        {"\u00ABBonjour\u00BB", false, Language::french24L, "        \"Bonjour\".", 3},
        {"\u00ABBonjour\u00BB", false, Language::english, "        \u00ABBonjour\u00BB.", 3},
        {"\u00E9t\u00E9\u00A0chaud", false, Language::french24L, "        \u00C9t\u00E9 chaud.", 3},
    };
    for (const auto& c : cases) {
        const auto result = Synth::normalizeText(c.input, c.mid, c.language);
        EXPECT_EQ(result.text, c.text) << c.input;
        EXPECT_EQ(result.framesAfterEos, c.frames) << c.input;
    }
}

TEST(RuvediDevTextTests, SentenceAndClauseSplits) {
    using List = std::vector<std::string>;
    // Title and initial abbreviations, and decimal points, do not end a sentence, but each extra
    // dot of an ellipsis becomes a piece of its own. "Vol." is kept whole for French but splits
    // for English.
    EXPECT_EQ(Synth::splitSentences("Dr. Smith arrived. He sat.", Language::english),
              (List{"Dr. Smith arrived.", "He sat."}));
    EXPECT_EQ(Synth::splitSentences("It costs 3.50 dollars.", Language::english), (List{"It costs 3.50 dollars."}));
    EXPECT_EQ(Synth::splitSentences("J. K. wrote it.", Language::english), (List{"J. K. wrote it."}));
    EXPECT_EQ(Synth::splitSentences("Hello... world", Language::english), (List{"Hello.", ".", ".", "world"}));
    EXPECT_EQ(Synth::splitSentences("Really? Yes! Fine", Language::english), (List{"Really?", "Yes!", "Fine"}));
    EXPECT_EQ(Synth::splitSentences("M. Dupont part. Il pleut.", Language::french24L),
              (List{"M. Dupont part.", "Il pleut."}));
    EXPECT_EQ(Synth::splitSentences("Vol. two.", Language::french24L), (List{"Vol. two."}));
    EXPECT_EQ(Synth::splitSentences("Vol. two.", Language::english), (List{"Vol.", "two."}));
    // A comma between digits is not a clause boundary. Each clause keeps its own trailing
    // punctuation.
    EXPECT_EQ(Synth::splitAtClauseBoundaries("1,000 apples, 2 pears"), (List{"1,000 apples,", "2 pears"}));
    EXPECT_EQ(Synth::splitAtClauseBoundaries("a; b: c,"), (List{"a;", "b:", "c,"}));
}

TEST(RuvediDevTextTests, LimitsAndEstimates) {
    // 512 − 126 − 1 = 385 when the cache limits the chunk; with the voice at position 0, the
    // requested 50 is smaller and is kept.
    EXPECT_EQ(Synth::effectiveMaxTokensPerChunk(512, 126, 512), 385);
    EXPECT_EQ(Synth::effectiveMaxTokensPerChunk(50, 0, 512), 50);
    EXPECT_EQ(processingFailure([] { Synth::effectiveMaxTokensPerChunk(512, 511, 512); }),
              "RuvediDEV voice conditioning uses 511 of 512 cache positions, leaving too little room for generation");
    EXPECT_EQ(processingFailure([] { Synth::effectiveMaxTokensPerChunk(0, 0, 512); }),
              "RuvediDEV maxTokensPerChunk must be greater than zero");
    EXPECT_EQ(processingFailure([] { Synth::effectiveMaxTokensPerChunk(5, -1, 512); }),
              "RuvediDEV voice cache position cannot be negative");

    RuvediDevVoiceData cloned;
    cloned.promptLength = 125;
    // A cloned prompt of 125 rows gives position 126, and an empty prompt gives 0. A shipped
    // snapshot gives its cacheSeqLen (9) while it has no layers, and once layers are set the
    // result follows their offsets (4 and 7 give 7).
    EXPECT_EQ(Synth::voiceCachePosition(cloned), 126);
    cloned.promptLength = 0;
    EXPECT_EQ(Synth::voiceCachePosition(cloned), 0);
    RuvediDevVoiceData shipped;
    shipped.cacheSnapshot.emplace();
    shipped.cacheSnapshot->cacheSeqLen = 9;
    EXPECT_EQ(Synth::voiceCachePosition(shipped), 9);
    shipped.cacheSnapshot->layers = {{{}, 4}, {{}, 7}};
    EXPECT_EQ(Synth::voiceCachePosition(shipped), 7);

    for (const auto& [text, frames] : std::vector<std::pair<std::string, int64_t>>{
             {"", 25}, {"one", 32}, {"a b\tc\n d", 50}, {"1 2 3 4 5 6 7 8 9 10", 88}}) {
        EXPECT_EQ(Synth::estimateRequiredCacheFrames(text), frames) << text;
    }
    for (const auto& [text, frames] :
         std::vector<std::pair<std::string, int64_t>>{{"", 25}, {"one", 37}, {"one  two", 50}, {"one\ttwo", 37}}) {
        EXPECT_EQ(Synth::estimateMaxFrames(text), frames) << text;
    }
}

TEST(RuvediDevTextTests, Chunking) {
    auto chunk = [](const std::string& text, int64_t maxTokens, std::optional<int64_t> preferred,
                    std::optional<int64_t> position = std::nullopt) {
        return Synth::chunkTextWithMetadata(text, tokenizer(), maxTokens, preferred, position, Language::english, 512);
    };
    // An empty text still yields one empty chunk, not none.
    EXPECT_EQ(chunk("", 50, 50), (std::vector<Chunk>{{"", false}}));
    // Fits whole: one chunk, cleaned only.
    EXPECT_EQ(chunk("  hello   world ", 50, 50), (std::vector<Chunk>{{"hello world", false}}));
    // Sentences packed up to the preferred size (each word one token, the full stop one more).
    EXPECT_EQ(chunk("hello world. good morning. the quick fox.", 50, 6),
              (std::vector<Chunk>{{"hello world. good morning.", false}, {"the quick fox.", false}}));
    // An oversized sentence is cut at clauses, then words: every piece after its first continues the
    // sentence, pieces are never merged across that flag, and the words stay in order.
    const std::string longText = "the quick brown fox jumps over the lazy dog, we speak slowly today. hello.";
    const auto pieces = chunk(longText, 7, std::nullopt);
    // Only the first piece of the long sentence has the mid-sentence flag false. "hello." starts a
    // new sentence, so it is never merged into the piece before it.
    EXPECT_EQ(pieces, (std::vector<Chunk>{{"the", false},
                                          {"quick brown fox jumps over the lazy", true},
                                          {"dog, we speak slowly today.", true},
                                          {"hello.", false}}));
    std::string rejoined;
    for (const auto& piece : pieces) rejoined += (rejoined.empty() ? "" : " ") + piece.text;
    EXPECT_EQ(rejoined, longText);
    // The cache test: at position 440, a text leaves room only for its estimated audio when short.
    const auto tight = chunk("hello world good morning. the lazy dog.", 50, 50, 440);
    EXPECT_EQ(tight.size(), 2u);
    for (const auto& c : tight) {
        const auto normalized = Synth::normalizeText(c.text, c.isMidSentence, Language::english).text;
        EXPECT_LE(440 + static_cast<int64_t>(tokenizer().encode(normalized).size()) +
                      Synth::estimateRequiredCacheFrames(normalized),
                  512)
            << c.text;
    }
}

TEST(RuvediDevBlocksTests, EmbeddingNoiseAndSequences) {
    // The table holds 3 full rows of 1024 plus 5 spare floats, so valid ids are 0..2. Row r starts
    // with r + 1, which shows which row each id got.
    RuvediDevConstantsBundle constants{std::vector<float>(32, 1.0F), std::vector<float>(3 * 1024 + 5, 0.0F),
                                       tokenizer(), std::nullopt};
    for (int row = 0; row < 3; ++row) constants.textEmbedTable[static_cast<std::size_t>(row * 1024)] = float(row + 1);
    const auto rows = Synth::embedTokens({-5, 1, 3}, constants);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], 1.0F);  // clamped to row 0
    EXPECT_EQ(rows[1][0], 2.0F);
    EXPECT_EQ(rows[2][0], 3.0F);  // clamped to the last of 3 rows
    EXPECT_EQ(rows[2].size(), 1024u);
    EXPECT_TRUE(Synth::embedTokens({}, constants).empty());

    // The NaN sequence has shape {1,1,32}; a BOS embedding of 40 floats becomes a 32-element
    // array.
    const auto nan = Synth::createNaNSequence();
    EXPECT_EQ(nan->shape(), (std::vector<int64_t>{1, 1, 32}));
    EXPECT_TRUE(std::isnan(static_cast<float*>(nan->dataPointer())[31]));
    EXPECT_EQ(Synth::createBosEmbedding(std::vector<float>(40, 2.0F))->shape(), (std::vector<int64_t>{32}));
    EXPECT_EQ(Synth::createSequenceFromLatent(std::vector<float>(32, 3.0F))->value(31), 3.0);

    // Negative, infinite and NaN temperatures are refused, while 0 is accepted.
    for (const float bad : {-0.1F, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_NE(processingFailure([&] { Synth::validateTemperature(bad); }), "no error");
    }
    EXPECT_EQ(processingFailure([] { Synth::validateTemperature(0); }), "no error");
}

TEST(RuvediDevBlocksTests, NoiseHasKnownValuesBySeed) {
    // The draws behind the noise: eight bounded draws of seed 42.
    SeededRNG bounded(42);
    std::vector<uint32_t> draws;
    for (int i = 0; i < 8; ++i) draws.push_back(bounded.next(16777217U));
    EXPECT_EQ(draws, (std::vector<uint32_t>{798407, 7147834, 3794073, 242528, 14871647, 96594, 5924318, 15459841}));

    // Gaussian noise of variance 0.7 from those draws, two per value (u1, then u2, cosine branch).
    SeededRNG noisy(42);
    // Four Gaussian values take two draws each, eight in all, so this generator ends in the same
    // state as the one that made the eight bounded draws above.
    const auto noise = noisy.latentNoise(4, 0.7F);
    const std::vector<double> expected = {-1.8458218243927162, 1.436694776204674, 0.4105734707707205,
                                          1.0632360599845339};
    ASSERT_EQ(noise.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(noise[i], expected[i], 2e-5) << i;
    EXPECT_EQ(noisy.state, bounded.state);
    // Temperature 0 draws as much and gives zeros.
    SeededRNG cold(42);
    EXPECT_EQ(cold.latentNoise(4, 0.0F), std::vector<float>(4, 0.0F));
    EXPECT_EQ(cold.state, bounded.state);
}

/// The designed flow and Mimi decoders.
class RuvediDevDecoderTests : public ::testing::Test {
protected:
    // Writes the flow decoder and a float32 Mimi decoder once, then loads both for every test in
    // the suite.
    static void SetUpTestSuite() {
        directory_ = std::make_unique<testing::TemporaryDirectory>();
        PocketToneSet::writeFlowDecoder(directory_->path() / "flow.mlmodelc");
        PocketToneSet::writeMimiDecoder(directory_->path() / "mimi.mlmodelc", false);
        flow_ = platform::ml::MLModel::load(directory_->path() / "flow.mlmodelc");
        mimi_ = platform::ml::MLModel::load(directory_->path() / "mimi.mlmodelc");
    }
    // The models are released before the directory holding their bundles is removed.
    static void TearDownTestSuite() {
        flow_.reset();
        mimi_.reset();
        directory_.reset();
    }
    static std::unique_ptr<testing::TemporaryDirectory> directory_;
    static std::shared_ptr<platform::ml::MLModel> flow_;
    static std::shared_ptr<platform::ml::MLModel> mimi_;
};
std::unique_ptr<testing::TemporaryDirectory> RuvediDevDecoderTests::directory_;
std::shared_ptr<platform::ml::MLModel> RuvediDevDecoderTests::flow_;
std::shared_ptr<platform::ml::MLModel> RuvediDevDecoderTests::mimi_;

TEST_F(RuvediDevDecoderTests, FlowDecodingDrawsSeededNoise) {
    auto transformer = std::make_shared<platform::ml::MLMultiArray>(std::vector<int64_t>{1, 1, 1024},
                                                                    platform::ml::MLMultiArrayDataType::float32);
    // 325 at index 0 of the transformer output is passed through to the latent, while index 1 gets
    // noise.
    transformer->setValue(0, 325.0);
    SeededRNG a(42);
    SeededRNG b(42);
    // Two generators with the same seed give identical latents.
    const auto first = Synth::flowDecode(*transformer, 0.7F, *flow_, a);
    const auto second = Synth::flowDecode(*transformer, 0.7F, *flow_, b);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first[0], 325.0F);
    EXPECT_NE(first[1], 0.0F);
    // Temperature 0: zero noise, while the generator still advances by 64 draws.
    SeededRNG cold(42);
    SeededRNG reference(42);
    const auto silent = Synth::flowDecode(*transformer, 0.0F, *flow_, cold);
    EXPECT_EQ(silent[1], 0.0F);
    // Temperature 0 still advances the generator by 64 bounded draws, keeping later draws aligned
    // with a run at a nonzero temperature.
    for (int i = 0; i < 64; ++i) reference.next(16777217U);
    EXPECT_EQ(cold.state, reference.state);
}

TEST_F(RuvediDevDecoderTests, MimiStateStartsFromFilesAndCarriesThePhase) {
    const auto keys = RuvediDevMimiKeys::discover(*mimi_);
    const auto root = directory_->path() / "pack";
    // No folder: zeros.
    auto state = Synth::loadMimiInitialState(root, keys);
    ASSERT_EQ(state.tensors.size(), 1u);
    EXPECT_EQ(state.tensors.at("attn0_offset")->value(0), 0.0);
    // A file of the right size is read; one a float short is ignored.
    const auto folder = root / "constants_bin" / "mimi_init_state";
    std::filesystem::create_directories(folder);
    const float quarter = 0.25F;
    // A 4-byte file exactly fits the one-float tensor and is read.
    std::ofstream(folder / "attn0_offset.bin", std::ios::binary).write(reinterpret_cast<const char*>(&quarter), 4);
    state = Synth::loadMimiInitialState(root, keys);
    EXPECT_EQ(state.tensors.at("attn0_offset")->value(0), 0.25);
    RuvediDevMimiKeys wider = keys;
    // Widened to two floats, the 4-byte file no longer fits and is ignored, so the second element
    // is zero. A zero-length shape gives an empty tensor.
    wider.stateShapes["attn0_offset"] = {2};
    EXPECT_EQ(Synth::loadMimiInitialState(root, wider).tensors.at("attn0_offset")->value(1), 0.0);
    wider.stateShapes["attn0_offset"] = {0};
    EXPECT_EQ(Synth::loadMimiInitialState(root, wider).tensors.at("attn0_offset")->count(), 0);

    // 312.5 Hz starting a quarter cycle in; the phase moves on by 312.5 x 0.08 = 25 cycles.
    std::vector<float> latent(32, 0.0F);
    // Latent 0 sets a 312.5 Hz tone. A frame is 1920 samples at 24 kHz, or 0.08 s, so sample 0 is
    // 0.5 × sin(2π × 0.25) = 0.5, and after 25 whole cycles the stored offset is back at 0.25.
    latent[0] = 312.5F;
    const auto samples = Synth::runMimiDecoder(latent, state, *mimi_, keys);
    ASSERT_EQ(samples.size(), 1920u);
    EXPECT_NEAR(samples[0], 0.5F, 1e-5F);
    EXPECT_NEAR(samples[19], 0.5F * std::sin(2 * M_PI * (0.25 + 312.5 * 19 / 24000.0)), 1e-4);
    EXPECT_NEAR(state.tensors.at("attn0_offset")->value(0), 0.25, 1e-4);


    // A NaN or infinite latent makes the decoder's sine non-finite: refused, never passed on as audio.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        latent[0] = bad;
        EXPECT_EQ(processingFailure([&] { Synth::runMimiDecoder(latent, state, *mimi_, keys); }),
                  "Mimi decoder produced non-finite audio");
    }
    latent[0] = 312.5F;
    // With the state emptied, the decoder refuses to run and names the missing tensor.
    state.tensors.clear();
    EXPECT_EQ(processingFailure([&] { Synth::runMimiDecoder(latent, state, *mimi_, keys); }),
              "Mimi state missing tensor 'attn0_offset'");
}

TEST_F(RuvediDevDecoderTests, Float16MimiAudioIsWidened) {
    const auto bundle = directory_->path() / "mimi_fp16.mlmodelc";
    // The third argument makes this Mimi bundle produce fp16 audio; its samples must come back as
    // floats close to the float32 decoder's.
    PocketToneSet::writeMimiDecoder(bundle, false, true);
    const auto half = platform::ml::MLModel::load(bundle);
    const auto keys = RuvediDevMimiKeys::discover(*mimi_);
    const auto halfKeys = RuvediDevMimiKeys::discover(*half);
    const auto root = directory_->path() / "no-pack";
    auto state = Synth::loadMimiInitialState(root, keys);
    auto halfState = Synth::loadMimiInitialState(root, halfKeys);
    std::vector<float> latent(32, 0.0F);
    latent[0] = 437.5F;
    // Two frames are decoded so that the carried phase is also compared. 437.5 Hz × 0.08 s is 35
    // whole cycles, so both offsets must stay equal.
    for (int frame = 0; frame < 2; ++frame) {
        const auto full = Synth::runMimiDecoder(latent, state, *mimi_, keys);
        const auto widened = Synth::runMimiDecoder(latent, halfState, *half, halfKeys);
        ASSERT_EQ(widened.size(), 1920u);
        for (std::size_t i = 0; i < full.size(); i += 97) EXPECT_NEAR(widened[i], full[i], 1e-3F) << frame << " " << i;
        EXPECT_NE(widened[5], 0.0F);
    }
    EXPECT_NEAR(halfState.tensors.at("attn0_offset")->value(0), state.tensors.at("attn0_offset")->value(0), 1e-6);
}

}  // namespace
}  // namespace tessaphone
