// The synthesizer's pieces, and whole chunks run by the real interpreter on the designed model set
// (tests/support/ToneModelGenerator+Supertonic.hpp) from a filled cache folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/MLMultiArray.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "platform/text/Unicode.hpp"
#include "tests/support/FailureOf.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "tests/toolkit/TTS/Supertonic3/Supertonic3TestSupport.hpp"
#include "toolkit/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "toolkit/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"
#include "toolkit/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"
#include "toolkit/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Error.hpp"

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaphone {
namespace {

using Tones = testing::SupertonicToneModels;
using Q = Supertonic3Quantization;
using VE = Supertonic3VectorEstimator;

// Indexes into the voice names of the fixture's table: 1 is "F2" and 5 is "M1".
constexpr int64_t F2 = 1;  // two frames per token
constexpr int64_t M1 = 5;  // three frames per token

Supertonic3Error::Kind kindOf(const std::function<void()>& call, std::string* message = nullptr) {
    return testing::kindOf<Supertonic3Error>(call, Supertonic3Error::Kind::configLoadFailed, message);
}

// There is one row per duration, and 24 latent channels × a compress factor of 6 give 144
// channels. The length is the longest item in frames of 512 × 6 = 3072 samples.
TEST(Supertonic3LatentSamplerTests, SizesMaskAndZeroedTail) {
    const auto result = Supertonic3LatentSampler::sampleNoisyLatent({2.0f, 1.0f}, 44100, 512, 6, 24, testing::seededUniform(3));
    EXPECT_EQ(result.bsz, 2);
    EXPECT_EQ(result.channels, 144);
    EXPECT_EQ(result.length, 29);  // ceil(88200 / 3072)
    ASSERT_EQ(result.noisyLatent.size(), 2u * 144 * 29);
    ASSERT_EQ(result.latentMask.size(), 2u * 29);
    // The second item is 44100 samples: 15 frames; the rest of its row is masked out and silent.
    EXPECT_EQ(std::count(result.latentMask.begin(), result.latentMask.begin() + 29, 1.0f), 29);
    // The second item's 44100 samples need ceil(44100 / 3072) = 15 frames; its remaining 14 frames
    // are masked out.
    EXPECT_EQ(std::count(result.latentMask.begin() + 29, result.latentMask.end(), 1.0f), 15);
    for (int64_t c = 0; c < 144; ++c) {
        // The noise is laid out as [item][channel][frame], so item 1, channel c starts at (144 +
        // c) × 29.
        const float* row = result.noisyLatent.data() + (144 + c) * 29;
        for (int64_t t = 15; t < 29; ++t) ASSERT_EQ(row[t], 0.0f);
        // Frame 14 is the last unmasked frame, so it still carries noise.
        EXPECT_NE(row[14], 0.0f);
    }
    // Seeded runs repeat; other seeds differ.
    const auto again = Supertonic3LatentSampler::sampleNoisyLatent({2.0f, 1.0f}, 44100, 512, 6, 24, testing::seededUniform(3));
    EXPECT_EQ(again.noisyLatent, result.noisyLatent);
    // A different seed gives a different first item.
    EXPECT_NE(Supertonic3LatentSampler::sampleNoisyLatent({2.0f}, 44100, 512, 6, 24, testing::seededUniform(4)).noisyLatent,
              std::vector<float>(result.noisyLatent.begin(), result.noisyLatent.begin() + 144 * 29));
}

TEST(Supertonic3LatentSamplerTests, BoxMullerDrawsAndEdgeLengths) {
    int64_t draws = 0;
    const auto constant = [&] {
        ++draws;
        return 0.5f;
    };
    // 0.05 s gives 2205 samples: one frame; each value takes two draws.
    const auto one = Supertonic3LatentSampler::sampleNoisyLatent({0.05f}, 44100, 512, 6, 24, constant);
    EXPECT_EQ(one.length, 1);
    // Box–Muller takes two uniforms for each normal value: 144 values need 288 draws.
    EXPECT_EQ(draws, 2 * 144);
    // With u1 = u2 = 0.5 the value is sqrt(-2 ln 0.5) × cos(π), about -1.177.
    EXPECT_NEAR(one.noisyLatent[0], std::sqrt(-2.0f * std::log(0.5f)) * std::cos(6.283185f * 0.5f), 1e-6);
    // u1 of 0 is raised to 0.0001.
    const auto floor = Supertonic3LatentSampler::sampleNoisyLatent({0.05f}, 44100, 512, 6, 24, [] { return 0.0f; });
    // cos(0) = 1 leaves sqrt(-2 ln 0.0001), about 4.29. The floor keeps the logarithm finite.
    EXPECT_NEAR(floor.noisyLatent[0], std::sqrt(-2.0f * std::log(0.0001f)), 1e-4);
    const auto none = Supertonic3LatentSampler::sampleNoisyLatent({}, 44100, 512, 6, 24, constant);
    // No durations give a zero-length latent, not an error.
    EXPECT_EQ(none.length, 0);
    EXPECT_TRUE(none.noisyLatent.empty());
    // Each length fills that many leading 1s in a row of 3: 0 gives no 1s, 2 gives two, and 5
    // fills the whole row.
    EXPECT_EQ(Supertonic3LatentSampler::mask({0, 2, 5}, 3), (std::vector<float>{0, 0, 0, 1, 1, 0, 1, 1, 1}));
    // The system source stays in [0, 1).
    for (int i = 0; i < 5000; ++i) {
        const float u = Supertonic3LatentSampler::systemUniform();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
    }
}

TEST(Supertonic3MultiArrayTests, BuildAndExtract) {
    std::string message;
    EXPECT_EQ(kindOf([] { Supertonic3MultiArray::makeFloat32({1, 2, 3}, {1, 1, 12}); }, &message),
              Supertonic3Error::Kind::invalidTensorShape);
    // The value count must equal the product of the shape: [1, 1, 12] needs 12 values, not 3.
    EXPECT_EQ(message, "Supertonic3 makeFloat32 tensor shape mismatch: expected 12 (shape [1, 1, 12]), got 3");
    EXPECT_EQ(kindOf([] { Supertonic3MultiArray::makeInt32({1}, {2}); }, &message), Supertonic3Error::Kind::invalidTensorShape);
    EXPECT_EQ(message, "Supertonic3 makeInt32 tensor shape mismatch: expected 2 (shape [2]), got 1");
    // An empty shape is a scalar with one element.
    const auto scalar = Supertonic3MultiArray::makeFloat32({7.5f}, {});
    EXPECT_EQ(scalar->count(), 1);

    const auto ints = Supertonic3MultiArray::makeInt32({1, -2, 3, 4}, {2, 2});
    EXPECT_EQ(ints->dataType(), MLMultiArrayDataType::int32);
    // Integers come back as floats with the same values and order.
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*ints), (std::vector<float>{1, -2, 3, 4}));
    for (const auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float64}) {
        MLMultiArray array({3}, type);
        // 0, 0.5 and 1 are exact in float16 and float64, so the extracted values can be compared
        // exactly.
        for (int i = 0; i < 3; ++i) array.setValue(i, 0.5 * i);
        EXPECT_EQ(Supertonic3MultiArray::extractFloats(array), (std::vector<float>{0, 0.5f, 1}));
    }
}

/// A filled cache folder: <root>/supertonic-3 holds the designed set (int4 and int6 variants), and
/// <root>/counting/supertonic-3 the counting estimators.
class Supertonic3PipelineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Built once for the whole suite, since writing the three repositories is shared by every
        // test; it is freed in TearDownTestSuite.
        directory_ = new testing::TemporaryDirectory();
        Tones::writeRepository(repository());
        testing::SupertonicRepositoryOptions int6;
        int6.quantization = "int6";
        // A second repository with int6 variants, used for the dynamic compute-unit checks.
        Tones::writeRepository(directory_->path() / "int6" / "supertonic-3", int6);
        testing::SupertonicRepositoryOptions counting;
        counting.countingEstimator = true;
        // A third repository whose estimators make counting outputs, read back in the
        // step-numbering test.
        Tones::writeRepository(directory_->path() / "counting" / "supertonic-3", counting);
    }
    static void TearDownTestSuite() {
        delete directory_;
        directory_ = nullptr;
    }
    static fs::path root() { return directory_->path(); }
    static fs::path repository() { return root() / "supertonic-3"; }

    static std::shared_ptr<Supertonic3ModelStore> loadedStore(VE option, const fs::path& modelsRoot = root(),
                                                             MLComputeUnits units = MLComputeUnits::cpuOnly) {
        auto store = std::make_shared<Supertonic3ModelStore>(modelsRoot, units, option);
        // Loads every model the option needs before the store is handed out.
        store->loadIfNeeded();
        return store;
    }
    static Supertonic3UnicodeProcessor processor() {
        // Reads the repository's unicode_indexer.json as a list of integers, the same table the
        // store uses.
        return {nlohmann::json::parse(platform::sys::readFile(repository() / "unicode_indexer.json")).get<std::vector<int64_t>>()};
    }
    static Supertonic3Synthesizer synthesizer(VE option, Supertonic3LatentSampler::UniformSource rng = testing::seededUniform(7),
                                              const fs::path& modelsRoot = root()) {
        // Each call loads a fresh store, so the synthesizers in one test share no model state.
        return Supertonic3Synthesizer(AppLogger("Supertonic3Synthesizer"), loadedStore(option, modelsRoot), processor(),
                                      std::move(rng));
    }
    static Supertonic3VoiceStyle voice(int64_t index) {
        // Ordered so that the F2 and M1 constants index the right files.
        static const char* names[] = {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};
        return Supertonic3VoiceStyle::load(repository() / "voice_styles" / (std::string(names[index]) + ".json"));
    }
    // Counts Unicode scalars, which is how the tests measure tokens.
    static int64_t scalars(const std::string& text) { return static_cast<int64_t>(platform::text::scalars(text).size()); }

    static testing::TemporaryDirectory* directory_;
};

testing::TemporaryDirectory* Supertonic3PipelineTest::directory_ = nullptr;

TEST_F(Supertonic3PipelineTest, ChunkSpellsItsTaggedTextAtTheVoiceTempoAndLevel) {
    for (const auto option : {VE::aneBucketed(Q::int4), VE::dynamic(Q::int4), VE::fp16Dynamic()}) {
        for (const int64_t v : {F2, M1}) {
            const auto output = synthesizer(option).infer("Hello, world", "en", voice(v), 8, 1.0f);
            // The synthesizer tags the text with its language and adds a closing full stop.
            const std::string tagged = "<en>Hello, world.</en>";
            const int64_t tokens = scalars(tagged);
            const int64_t k = Tones::framesPerToken(v);
            const int64_t expected = tokens * k * Tones::samplesPerFrame;
            EXPECT_NEAR(static_cast<double>(output.samples.size()), static_cast<double>(expected), 1.0);
            // The reported duration is the sample count at 44100 Hz.
            EXPECT_NEAR(output.duration, static_cast<double>(expected) / 44100.0, 1e-4);
            float level = 0;
            EXPECT_EQ(Tones::readText(output.samples, 0, tokens, k, &level), tagged);
            EXPECT_NEAR(level, Tones::voiceLevel(v), 1e-3);
        }
    }
}

TEST_F(Supertonic3PipelineTest, BucketRunsEqualFlexibleOnes) {
    const auto style = voice(M1);
    // Both runs use seed 11, so any difference in output could come only from padding to a bucket.
    const auto padded = synthesizer(VE::aneBucketed(Q::int4), testing::seededUniform(11)).infer("Padding test", "en", style, 4, 1.0f);
    const auto flexible = synthesizer(VE::dynamic(Q::int4), testing::seededUniform(11)).infer("Padding test", "en", style, 4, 1.0f);
    ASSERT_EQ(padded.samples.size(), flexible.samples.size());
    // Padding to a bucket leaves every sample within 1e-4 of the unpadded run.
    for (size_t i = 0; i < padded.samples.size(); ++i) ASSERT_NEAR(padded.samples[i], flexible.samples[i], 1e-4) << i;
}

TEST_F(Supertonic3PipelineTest, StepsAreNumberedZeroToNMinusOne) {
    const auto style = voice(F2);
    const std::string text = "Count";
    const int64_t tokens = scalars("<en>Count.</en>");
    const int64_t frames = tokens * Tones::framesPerToken(F2);
    for (const int64_t steps : {1, 8}) {
        const auto output = synthesizer(VE::aneBucketed(Q::int4), testing::seededUniform(5), root() / "counting")
                                .infer(text, "en", style, steps, 1.0f);
        const float duration = output.duration;
        // The same seed and the reported duration reproduce the exact noise the synthesizer drew.
        const auto noise = Supertonic3LatentSampler::sampleNoisyLatent({duration}, 44100, 512, 6, 24, testing::seededUniform(5));
        ASSERT_EQ(noise.length, frames);
        const auto latent = Tones::readLatent(output.samples);
        ASSERT_EQ(static_cast<int64_t>(latent.size()), frames);
        // Channel 0 gains 2^0 + ... + 2^(N-1) + 256 N²; the others are the noise itself.
        const float bump = static_cast<float>((1 << steps) - 1 + 256 * steps * steps);
        for (int64_t t = 0; t + 1 < frames; ++t) {  // the last frame may lack its last sample
            // Channel 0 of frame t is at index t in the single item's [channel][frame] layout.
            ASSERT_NEAR(latent[t][0], noise.noisyLatent[t] + bump, 0.05) << steps << " " << t;
            for (const int64_t c : {1, 50, 143})
                ASSERT_NEAR(latent[t][c], noise.noisyLatent[c * frames + t], 0.05) << steps << " " << t << " " << c;
        }
    }
}

TEST_F(Supertonic3PipelineTest, SpeedAndTheShortestDuration) {
    const auto style = voice(F2);
    auto synth = synthesizer(VE::dynamic(Q::int4));
    const auto normal = synth.infer("Hi!", "en", style, 2, 1.0f);
    // Doubling the speed halves the duration.
    EXPECT_NEAR(synth.infer("Hi!", "en", style, 2, 2.0f).duration, normal.duration / 2, 1e-5);
    // Speeds at or below 0.05, including zero and negative ones, act as 0.05, which makes the
    // speech 20 times longer.
    for (const float slowest : {0.0f, -1.0f, 0.01f, 0.05f})
        EXPECT_NEAR(synth.infer("Hi!", "en", style, 2, slowest).duration, normal.duration * 20, 1e-3);
    // A predicted 0.01 s becomes 0.05 s: 2205 samples of one latent frame.
    auto tiny = style;
    // The duration comes to dpValues[0] × 0.06 × tokens, so this value sets it to 0.01 s.
    tiny.dpValues[0] = 0.01f / (0.06f * static_cast<float>(scalars("<en>Hi!</en>")));
    const auto shortest = synth.infer("Hi!", "en", tiny, 2, 1.0f);
    // It is raised to the 0.05 s floor: 2205 samples in one latent frame.
    EXPECT_FLOAT_EQ(shortest.duration, 0.05f);
    EXPECT_EQ(shortest.samples.size(), 2205u);
}

TEST_F(Supertonic3PipelineTest, StepCountsAndSpeedsOutsideTheirRangeAreRefused) {
    auto synth = synthesizer(VE::dynamic(Q::int4));
    const auto style = voice(F2);
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The largest int64 still gets its exact value in the message.
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    const struct {
        int64_t steps;
        float speed;
        const char* message;
    } cases[] = {
        {0, 1.0f, "vector_estimator inference failed: step count 0 is outside 1...1000"},
        {-1, 1.0f, "vector_estimator inference failed: step count -1 is outside 1...1000"},
        {1001, 1.0f, "vector_estimator inference failed: step count 1001 is outside 1...1000"},
        {most, 1.0f, "vector_estimator inference failed: step count 9223372036854775807 is outside 1...1000"},
        {8, inf, "duration_predictor inference failed: speed inf is not finite"},
        {8, -inf, "duration_predictor inference failed: speed -inf is not finite"},
        {8, std::numeric_limits<float>::quiet_NaN(),
         "duration_predictor inference failed: speed nan is not finite"},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(kindOf([&] { synth.infer("Hi!", "en", style, c.steps, c.speed); }, &message),
                  Supertonic3Error::Kind::inferenceFailed)
            << c.message;
        EXPECT_EQ(message, std::string("Supertonic3 ") + c.message);
    }
    // The ends of the step range are spoken; a huge finite speed is held at the shortest duration.
    EXPECT_FALSE(synth.infer("Hi!", "en", style, 1, 1.0f).samples.empty());
    // A huge finite speed is not refused; the duration stays at the 0.05 s floor.
    EXPECT_NEAR(synth.infer("Hi!", "en", style, 2, 1e30f).duration, 0.05f, 1e-5);
}

TEST_F(Supertonic3PipelineTest, TokenIdsAreClampedToThe32BitRange) {
    // 'H' maps to 2^32, which would wrap to id 0 (a tone); clamped it is an id beyond every channel.
    auto processorWithHugeId = processor();
    // Sets the id for 'H'; in "<en>Hi.</en>" 'H' is token 4, counting from 0.
    processorWithHugeId.indexer['H'] = int64_t{1} << 32;
    const Supertonic3Synthesizer synth(AppLogger("Supertonic3Synthesizer"), loadedStore(VE::dynamic(Q::int4)),
                                       processorWithHugeId, testing::seededUniform(1));
    const auto output = synth.infer("Hi", "en", voice(F2), 8, 1.0f);
    const int64_t k = Tones::framesPerToken(F2);
    // The frames of token 4 are silent, so the id was not wrapped to 0.
    EXPECT_LT(Tones::strongestTone(output.samples, static_cast<size_t>(4 * k * Tones::samplesPerFrame)).amplitude, 1e-3);
    // The following token still reads "i", so only 'H' is affected.
    EXPECT_EQ(Tones::readText(output.samples, static_cast<size_t>(5 * k * Tones::samplesPerFrame), 1, k), "i");
}

TEST_F(Supertonic3PipelineTest, Refusals) {
    auto synth = synthesizer(VE::aneBucketed(Q::int4));
    const auto style = voice(F2);
    std::string message;
    EXPECT_EQ(kindOf([&] { synth.infer("\xF0\x9F\x98\x80", "en", style, 8, 1.0f); }, &message), Supertonic3Error::Kind::emptyText);
    EXPECT_EQ(message, "Supertonic3 received empty text after normalization.");
    EXPECT_EQ(kindOf([&] { synth.infer("hi", "zh", style, 8, 1.0f); }), Supertonic3Error::Kind::unsupportedLanguage);
    EXPECT_EQ(kindOf([&] { synth.infer("hi", "en", style, -1, 1.0f); }), Supertonic3Error::Kind::inferenceFailed);
    // A tagged text longer than the encoder's 128 tokens is refused, never cropped (the manager cuts
    // such chunks before they get here): 200 letters, the tags and the full stop are 210 scalars.
    EXPECT_EQ(kindOf([&] { synth.infer(std::string(200, 'a'), "en", style, 8, 1.0f); }, &message),
              Supertonic3Error::Kind::textTooLong);
    // 200 letters, plus 4 for "<en>", 1 for the full stop and 5 for "</en>", make 210.
    EXPECT_EQ(message, "Supertonic3 input chunk has 210 chars; max chunk length is 128.");

    auto shortStyle = style;
    // The style's duration table should hold 1 × 8 × 16 = 128 values, not 100.
    shortStyle.dpValues.resize(100);
    EXPECT_EQ(kindOf([&] { synth.infer("hi", "en", shortStyle, 8, 1.0f); }, &message), Supertonic3Error::Kind::invalidTensorShape);
    EXPECT_TRUE(message.starts_with("Supertonic3 tensor tensor shape mismatch: expected [1, 8, 16], got len=100 (")) << message;

    // Durations that are not finite or need more than 10,240 latent frames stop before any latent is made.
    for (const float tempo : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f, 5000.0f}) {
        auto strange = style;
        strange.dpValues[0] = tempo;
        const auto kind = kindOf([&] { synth.infer("hi", "en", strange, 8, 1.0f); }, &message);
        EXPECT_EQ(kind, Supertonic3Error::Kind::inferenceFailed) << tempo;
        EXPECT_TRUE(message.starts_with("Supertonic3 duration_predictor inference failed: ")) << message;
    }
    // 600 frames do not fit the largest bucket.
    auto slow = style;
    // Chooses the duration so that it is 600 frames of 3072 samples at 44100 Hz, more than the
    // 512-frame largest bucket.
    slow.dpValues[0] = 600.0f * 3072.0f / (0.06f * 44100.0f * static_cast<float>(scalars("<en>hi.</en>")));
    EXPECT_EQ(kindOf([&] { synth.infer("hi", "en", slow, 8, 1.0f); }, &message), Supertonic3Error::Kind::inferenceFailed);
    EXPECT_TRUE(message.starts_with("Supertonic3 vector_estimator inference failed: latent length 60")) << message;

    // A level that is not a number makes the vocoder's samples not finite: refused, never returned.
    auto broken = style;
    // A NaN in the style makes the vocoder's output not finite, and that output is refused, not
    // returned.
    broken.ttlValues[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(kindOf([&] { synth.infer("hi", "en", broken, 8, 1.0f); }, &message), Supertonic3Error::Kind::inferenceFailed);
    EXPECT_TRUE(message.starts_with("Supertonic3 vocoder inference failed: ")) << message;
}

TEST_F(Supertonic3PipelineTest, StoreBucketsAndComputeUnits) {
    auto store = std::make_shared<Supertonic3ModelStore>(root(), MLComputeUnits::cpuAndNeuralEngine, VE::aneBucketed(Q::int4));
    // Until loadIfNeeded has run, even the repository path is refused.
    EXPECT_EQ(kindOf([&] { store->repoDir(); }), Supertonic3Error::Kind::notInitialized);
    EXPECT_EQ(kindOf([&] { store->vectorEstimator(10); }), Supertonic3Error::Kind::notInitialized);
    store->loadIfNeeded();
    EXPECT_EQ(store->repoDir(), repository());
    EXPECT_EQ(store->unicodeIndexerURL(), repository() / "unicode_indexer.json");
    EXPECT_EQ(store->textEncoder()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);

    const auto l256 = store->vectorEstimator(200);
    // A length of 200 needs the 256 bucket, and the bucket's bundle is named after its size.
    EXPECT_EQ(l256.padded, 256);
    EXPECT_EQ(l256.model->bundlePath().filename(), "VectorEstimator_v2_L256_int4.mlmodelc");
    EXPECT_EQ(l256.model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    // The bucket is loaded once and reused for any length it covers.
    EXPECT_EQ(store->vectorEstimator(180).model, l256.model);  // loaded once
    // Lengths of zero or below take the smallest bucket. Lengths on a bucket's edge stay in that
    // bucket: 128 maps to 128, and 129 moves up to 256.
    const std::vector<std::pair<int64_t, int64_t>> buckets = {{128, 128}, {129, 256}, {0, 128}, {-3, 128}, {512, 512}};
    for (const auto& [length, bucket] : buckets) EXPECT_EQ(store->vectorEstimator(length).padded, bucket) << length;
    std::string message;
    // A bucketed option cannot go beyond 512 frames, and the message points to the dynamic form.
    EXPECT_EQ(kindOf([&] { store->vectorEstimator(513); }, &message), Supertonic3Error::Kind::inferenceFailed);
    EXPECT_EQ(message,
              "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE bucket 512; use a "
              "dynamic VectorEstimator");

    store->unload();
    // unload releases the models but keeps the repository path.
    EXPECT_EQ(kindOf([&] { store->vocoder(); }), Supertonic3Error::Kind::notInitialized);
    EXPECT_EQ(store->repoDir(), repository());

    // A dynamic estimator asked for the Neural Engine, or for all units, is loaded for CPU and GPU
    // instead; CPU-only is kept.
    const std::vector<std::pair<MLComputeUnits, MLComputeUnits>> dynamicUnits = {
        {MLComputeUnits::cpuAndNeuralEngine, MLComputeUnits::cpuAndGPU},
        {MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly},
        {MLComputeUnits::all, MLComputeUnits::cpuAndGPU}};
    for (const auto& [asked, used] : dynamicUnits) {
        const auto dynamic = loadedStore(VE::dynamic(Q::int6), root() / "int6", asked);
        // A dynamic estimator pads nothing: 700 stays 700, with no bucket limit.
        EXPECT_EQ(dynamic->vectorEstimator(700).padded, 700);
        EXPECT_EQ(dynamic->vectorEstimator(700).model->configuration().computeUnits, used);
        EXPECT_EQ(dynamic->vectorEstimator(700).model->bundlePath().filename(), "VectorEstimator_v2_int6.mlmodelc");
    }
    // The fp16 dynamic form keeps the `all` compute units as asked.
    EXPECT_EQ(loadedStore(VE::fp16Dynamic(), root(), MLComputeUnits::all)->vectorEstimator(5).model->configuration().computeUnits,
              MLComputeUnits::all);
}

}  // namespace
}  // namespace tessaphone
