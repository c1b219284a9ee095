// The tone model generator: the alphabet, the audio and the unified model set, run through the
// front end and the interpreter with a plain greedy loop written here.

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/AudioSignals.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/Shared/AudioMelSpectrogram.hpp"

namespace tessaphone::testing {
namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Word-initial pieces carry this marker in front; continuation pieces such as "at" do not.
const std::string marker(toneWordMarker);

TEST(ToneModelGeneratorTest, AlphabetGivesEveryPieceItsOwnBandAndSpellsTexts) {
    const ToneAlphabet alphabet({marker + "the", marker + "c", "at", marker + "cat", marker + "s", "a"});
    std::set<int64_t> bands;
    for (size_t i = 0; i < alphabet.size(); ++i) {
        // Every tone lies on a multiple of 31.25 Hz, and the next check keeps neighbouring tones
        // at least 250 Hz apart.
        EXPECT_EQ(std::fmod(alphabet.frequency(i), 31.25), 0.0);
        if (i > 0) {
            EXPECT_GE(alphabet.frequency(i) - alphabet.frequency(i - 1), 250.0);
        }
        bands.insert(alphabet.melBand(i));
    }
    // A set merges equal bands, so its size equals the alphabet size only if every piece maps to
    // its own mel band.
    EXPECT_EQ(bands.size(), alphabet.size());

    // Longest match first; a word's first piece carries the marker.
    EXPECT_EQ(alphabet.spell("the cat"), (std::vector<size_t>{0, 3}));
    // Spaces around and between words are ignored: cat matches the whole marked piece 3, and sat,
    // absent as a whole word, becomes marked s (4) followed by at (2).
    EXPECT_EQ(alphabet.spell(" cat  sat "), (std::vector<size_t>{3, 4, 2}));
    EXPECT_EQ(alphabet.spell(""), (std::vector<size_t>{}));
    EXPECT_THROW(alphabet.spell("dog"), std::invalid_argument);
    EXPECT_THROW(alphabet.spell("at"), std::invalid_argument);  // "at" never starts a word
    // "the the" throws although "the" spells alone; synthesizeTones below likewise refuses the
    // index list {1, 1}.
    EXPECT_THROW(alphabet.spell("the the"), std::invalid_argument);
    // Pieces must be distinct, and there may be at most maximumSize() of them.
    EXPECT_THROW(ToneAlphabet({"a", "a"}), std::invalid_argument);
    EXPECT_THROW(ToneAlphabet(std::vector<std::string>(ToneAlphabet::maximumSize() + 1, "x")),
                 std::invalid_argument);
    EXPECT_EQ(ToneAlphabet::ofWords({"one", "two"}).pieces(),
              (std::vector<std::string>{marker + "one", marker + "two"}));
}

TEST(ToneModelGeneratorTest, BurstsSitAtTheirFrequencyAndTimes) {
    const auto alphabet = ToneAlphabet::ofWords({"one", "two", "three"});
    const ToneTiming timing;
    const auto recording = synthesizeTones(alphabet, "two one three", timing);
    ASSERT_EQ(recording.events.size(), 3u);
    // The first burst starts after the lead-in, and each later one follows a burst plus a word
    // gap.
    EXPECT_DOUBLE_EQ(recording.events[0].startSeconds, timing.leadSeconds);
    EXPECT_DOUBLE_EQ(recording.events[1].startSeconds,
                     timing.leadSeconds + timing.burstSeconds + timing.wordGapSeconds);
    EXPECT_EQ(recording.events[1].piece, marker + "one");
    // The recording ends tailSeconds after the last burst, checked to within one sample at 16 kHz.
    EXPECT_NEAR(recording.durationSeconds(), recording.events.back().endSeconds + timing.tailSeconds,
                1.0 / 16000);

    // Inside the first burst its own tone dominates; between bursts only the pilots remain.
    const auto at = [&](double seconds) { return static_cast<size_t>(seconds * 16000); };
    // 2048 samples, 128 ms at 16 kHz, starting 50 ms after the first burst's onset.
    const std::span<const float> burst(recording.samples.data() + at(recording.events[0].startSeconds + 0.05),
                                       2048);
    // The first word, two, is piece 1; its band should read the burst plus its own pilot, within
    // 1.5 times the pilot's depth-scaled swing.
    EXPECT_NEAR(toneAmplitude(burst, alphabet.frequency(1), 16000),
                timing.burstAmplitude + timing.pilotAmplitude,
                timing.pilotAmplitude * timing.pilotDepth * 1.5);
    // Piece 0 is not playing here, so its band holds only its pilot level.
    EXPECT_LT(toneAmplitude(burst, alphabet.frequency(0), 16000), timing.pilotAmplitude * 1.5);
    const std::span<const float> gap(recording.samples.data() + at(recording.events[0].endSeconds + 0.05),
                                     2048);
    // 50 ms after the burst ends, piece 1's band has fallen back to pilot level.
    EXPECT_LT(toneAmplitude(gap, alphabet.frequency(1), 16000), timing.pilotAmplitude * 1.5);

    // Index lists are validated too: a piece repeated back to back and index 7 in a three-piece
    // alphabet both throw.
    EXPECT_THROW(synthesizeTones(alphabet, std::vector<size_t>{1, 1}), std::invalid_argument);
    EXPECT_THROW(synthesizeTones(alphabet, std::vector<size_t>{7}), std::invalid_argument);
}

/// One 15 s window the way the unified recognizer prepares it: log-mel of the zero-padded
/// window, each band normalised over the valid frames, padded frames 0.
std::shared_ptr<MLMultiArray> normalisedMel(std::span<const float> samples) {
    // 1501 frames is 240000 / 160 + 1, the frame count for a 15 s window at 16 kHz with a
    // 160-sample hop and center padding.
    constexpr int64_t frames = 1501;
    std::vector<float> window(240000, 0.0f);
    // Longer input is cut to the window; shorter input leaves zeros after it.
    std::copy_n(samples.begin(), std::min<size_t>(samples.size(), window.size()), window.begin());
    AudioMelSpectrogram mel({.fMax = 8000});
    const auto flat =
        mel.computeFlatTransposed(window, 0, AudioMelSpectrogram::PaddingMode::center, frames).mel;
    // Frames backed by real audio: one per 160 samples, capped at 1501, so 1 s of audio gives 100.
    const int64_t valid = std::min<int64_t>(frames, static_cast<int64_t>(samples.size()) / 160);
    auto array =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 128, frames}, MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(array->dataPointer());
    // Zero-filled first so that frames past valid stay 0 in every band.
    std::fill_n(out, 128 * frames, 0.0f);
    for (int64_t b = 0; b < 128; ++b) {
        double sum = 0, squares = 0;
        for (int64_t f = 0; f < valid; ++f)
            sum += flat[f * 128 + b];
        const double mean = sum / valid;
        for (int64_t f = 0; f < valid; ++f)
            squares += (flat[f * 128 + b] - mean) * (flat[f * 128 + b] - mean);
        // Sample deviation (divided by valid − 1, at least 1) plus 1e-5, so a constant band is
        // divided by 1e-5 instead of zero and comes out as 0.
        const double deviation = std::sqrt(squares / std::max<int64_t>(1, valid - 1)) + 1e-5;
        for (int64_t f = 0; f < valid; ++f)
            out[b * frames + f] = static_cast<float>((flat[f * 128 + b] - mean) / deviation);
    }
    return array;
}

// Every element of a new int32 array of the given shape holds value.
std::shared_ptr<MLMultiArray> int32Array(std::vector<int64_t> shape, int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
    for (int64_t i = 0; i < array->count(); ++i)
        array->setValue(i, value);
    return array;
}

// One non-blank joint decision: the token, the encoder frame it came from and its probability.
struct Emission {
    int64_t token;
    int64_t frame;
    float prob;
};

using Arrays = std::map<std::string, std::shared_ptr<MLMultiArray>>;

/// Greedy transducer decoding of one window with the three bundles.
std::vector<Emission> decodeWindow(const std::filesystem::path& folder, UnifiedEncoderPrecision precision,
                                   std::span<const float> samples, int64_t blank) {
    // File names come from the parakeetEnglish family, and the encoder file also depends on the
    // precision.
    const auto family = UnifiedModelFamily::parakeetEnglish();
    const auto encoder = MLModel::load(folder / family.offlineEncoderFile(precision));
    const auto decoder = MLModel::load(folder / family.decoderFile());
    const auto joint = MLModel::load(folder / family.jointDecisionFile());

    // Uses the same frame count as normalisedMel's valid frames, so the encoder sees the true
    // length.
    const int32_t melLength = static_cast<int32_t>(std::min<size_t>(samples.size() / 160, 1501));
    const auto encoded = encoder->prediction(MLDictionaryFeatureProvider(
        Arrays{{"mel", normalisedMel(samples)}, {"mel_length", int32Array({1}, melLength)}}));
    const auto frames = encoded->featureValue("encoder")->multiArrayValue();
    const auto length =
        static_cast<int64_t>(encoded->featureValue("encoder_length")->multiArrayValue()->value(0));
    // The encoder subsamples by 8, rounding up: 1501 mel frames give (1501 + 7) / 8 = 188 encoder
    // frames.
    EXPECT_EQ(length, (melLength + 7) / 8);
    // Encoder output is laid out [1, d, T], so d is the width of one frame.
    const int64_t d = frames->shape()[1];

    // The same h and c go into every decoder call, and their outputs are never read back.
    auto h = std::make_shared<MLMultiArray>(std::vector<int64_t>{2, 1, 640}, MLMultiArrayDataType::float32);
    auto c = std::make_shared<MLMultiArray>(std::vector<int64_t>{2, 1, 640}, MLMultiArrayDataType::float32);
    auto runDecoder = [&](int32_t token) {
        return decoder
            ->prediction(MLDictionaryFeatureProvider(Arrays{{"targets", int32Array({1, 1}, token)},
                                                            {"target_length", int32Array({1}, 1)},
                                                            {"h_in", h},
                                                            {"c_in", c}}))
            ->featureValue("decoder")
            ->multiArrayValue();
    };
    // Decoding starts from the decoder output for the blank token.
    auto g = runDecoder(static_cast<int32_t>(blank));
    std::vector<Emission> emissions;
    // Stops at the reported encoder length or the array's time dimension, whichever is smaller.
    for (int64_t t = 0; t < std::min(length, frames->shape()[2]); ++t) {
        auto step =
            std::make_shared<MLMultiArray>(std::vector<int64_t>{1, d, 1}, MLMultiArrayDataType::float32);
        // Copies frame t across all d channels into a [1, d, 1] step for the joint.
        for (int64_t i = 0; i < d; ++i)
            step->setValue(i, frames->value(std::vector<int64_t>{0, i, t}));
        // At most 10 symbols per frame, so a joint that never answers blank cannot loop forever;
        // blank moves on to the next frame.
        for (int symbols = 0; symbols < 10; ++symbols) {
            const auto out = joint->prediction(
                MLDictionaryFeatureProvider(Arrays{{"encoder_step", step}, {"decoder_step", g}}));
            const auto token =
                static_cast<int64_t>(out->featureValue("token_id")->multiArrayValue()->value(0));
            if (token == blank) break;
            emissions.push_back(Emission{
                token, t, static_cast<float>(out->featureValue("token_prob")->multiArrayValue()->value(0))});
            // Only an emitted token advances the decoder; after blank, g carries over unchanged to
            // the next frame.
            g = runDecoder(static_cast<int32_t>(token));
        }
    }
    return emissions;
}

TEST(ToneModelGeneratorTest, UnifiedSetTranscribesItsSentenceThroughTheInterpreter) {
    // quick is spelled as marked qu plus ick, and jumps as marked jump plus s, so the sentence
    // uses both word-initial and continuation pieces.
    const auto alphabet =
        ToneAlphabet({marker + "the", marker + "qu", "ick", marker + "brown", marker + "fox", marker + "jump",
                      "s", marker + "over", marker + "lazy", marker + "dog"});
    TemporaryDirectory directory;
    writeUnifiedToneModelSet(directory.path(), alphabet);

    const auto vocabulary = nlohmann::json::parse(std::ifstream(directory.path() / "vocab.json"));
    EXPECT_EQ(vocabulary.size(), alphabet.size());
    // Keys are index strings; index 2 is the continuation piece ick, stored without a marker.
    EXPECT_EQ(vocabulary["2"], "ick");
    EXPECT_TRUE(std::filesystem::exists(directory.path() / "metadata.json"));

    const auto recording = synthesizeTones(alphabet, "the quick brown fox jumps over the lazy dog");
    // The recording must fit in one 15 s window, since decodeWindow uses only the first 240000
    // samples.
    ASSERT_LT(recording.durationSeconds(), 15.0);
    for (const auto precision : {UnifiedEncoderPrecision::int8, UnifiedEncoderPrecision::fp16}) {
        SCOPED_TRACE(std::string(rawValue(precision)));
        // Both encoder precisions must decode the same way; 1024 is the blank id handed to the
        // loop.
        const auto emissions = decodeWindow(directory.path(), precision, recording.samples, 1024);
        ASSERT_EQ(emissions.size(), recording.events.size());
        for (size_t i = 0; i < emissions.size(); ++i) {
            EXPECT_EQ(emissions[i].token, recording.events[i].tokenId) << i;
            // The onset frame holds the burst's start (one frame of slack for the attack).
            const double startFrame = recording.events[i].startSeconds / 0.08;
            EXPECT_GE(static_cast<double>(emissions[i].frame), std::floor(startFrame) - 1) << i;
            EXPECT_LE(static_cast<double>(emissions[i].frame), std::floor(startFrame) + 1) << i;
            EXPECT_GT(emissions[i].prob, 0.9f) << i;
        }
    }
}

TEST(ToneModelGeneratorTest, SilenceAndPilotsAloneGiveNoTokens) {
    const auto alphabet = ToneAlphabet::ofWords({"a", "b", "c", "d"});
    TemporaryDirectory directory;
    UnifiedToneModelSetOptions options;
    // Only the fp16 encoder is written, which is the only one this test loads.
    options.encoders = {UnifiedEncoderPrecision::fp16};
    writeUnifiedToneModelSet(directory.path(), alphabet, options);
    // One second of zeros must yield no emissions.
    EXPECT_TRUE(
        decodeWindow(directory.path(), UnifiedEncoderPrecision::fp16, std::vector<float>(16000, 0.0f), 1024)
            .empty());
    // With no pieces, only the lead and tail are synthesized, so the recording holds just the
    // pilot tones, and these must not produce any token.
    const auto pilots =
        synthesizeTones(alphabet, std::vector<size_t>{}, {.leadSeconds = 1.0, .tailSeconds = 1.0});
    EXPECT_TRUE(decodeWindow(directory.path(), UnifiedEncoderPrecision::fp16, pilots.samples, 1024).empty());
}

}  // namespace
}  // namespace tessaphone::testing
