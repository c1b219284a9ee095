// The version-3 pipeline on the designed tone models, run by the real interpreter.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/Float16.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3Error.hpp"
#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3Pipeline.hpp"

namespace fs = std::filesystem;

namespace tessaphone {
namespace {

/// [0, p1, p2, ..., 0] cycling through the twelve phonemes (no id twice in a row).
std::vector<int32_t> ids(size_t phonemes) {
    std::vector<int32_t> result{0};
    for (size_t i = 0; i < phonemes; ++i) result.push_back(static_cast<int32_t>(i % 12 + 1));
    result.push_back(0);
    return result;
}

// Row 0 of the tone voice pack for the given shift, which holds the 256 style values that
// synthesize expects.
std::vector<float> style(float shift) {
    const auto pack = testing::kokoroToneVoicePack(shift);
    return {pack.begin(), pack.begin() + 256};
}

// The acoustic frame count a result should report: the sum of the per-token durations.
int64_t framesOf(const std::vector<int32_t>& durations) {
    int64_t total = 0;
    for (const auto d : durations) total += d;
    return total;
}

// Only the stage names matter; the measured times vary from run to run.
std::set<std::string> keys(const std::map<std::string, double>& timings) {
    std::set<std::string> result;
    for (const auto& [key, ms] : timings) result.insert(key);
    return result;
}

// Building the tone folders and the pipeline is done once for the whole suite. The pipeline is
// deleted before the folder it reads from.
class KokoroV3PipelineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new testing::TemporaryDirectory();
        testing::writeKokoroToneV3Folders(folder_->path());
        pipeline_ = new DuvozaVirV3Pipeline(folder_->path() / "base", folder_->path() / "fast", folder_->path() / "decoder");
    }
    static void TearDownTestSuite() {
        delete pipeline_;
        delete folder_;
    }

    // At speed 1 the durations must match the tone model's, with 600 samples per frame. The
    // decoded tone runs must also match the expected ones for the input and shift.
    static void expectSpoken(const std::vector<int32_t>& input, const DuvozaVirV3Pipeline::Result& result, int32_t shift) {
        const auto durations = testing::kokoroToneDurations(input, 1.0f);
        EXPECT_EQ(result.predictedDurations, durations);
        EXPECT_EQ(result.acousticFrames, framesOf(durations));
        ASSERT_EQ(result.samples.size(), static_cast<size_t>(600 * framesOf(durations)));
        EXPECT_EQ(testing::readKokoroToneRuns(result.samples), testing::expectedKokoroToneRuns(input, shift, durations));
    }

    static testing::TemporaryDirectory* folder_;
    static DuvozaVirV3Pipeline* pipeline_;
};

testing::TemporaryDirectory* KokoroV3PipelineTest::folder_ = nullptr;
DuvozaVirV3Pipeline* KokoroV3PipelineTest::pipeline_ = nullptr;

TEST_F(KokoroV3PipelineTest, BucketsAndTheFallbackReadBackTheSameSpeech) {
    // Buckets come from the sizes named in the fast and decoder folders, sorted ascending.
    EXPECT_EQ(pipeline_->albertBuckets(), (std::vector<int64_t>{32, 64}));
    EXPECT_EQ(pipeline_->decoderBuckets(), (std::vector<int64_t>{120, 200}));
    struct Case {
        size_t phonemes;
        const char* albert;
        const char* decoder;  // "" for the fallback
    };
    // 12 phonemes: 14 ids, 44 frames; 40: 42 ids, 124 frames; 70: 72 ids, 214 frames.
    for (const auto& c : {Case{12, "Albert_32", "Decoder_120"}, Case{40, "Albert_64", "Decoder_200"},
                          Case{70, "Albert", ""}}) {
        SCOPED_TRACE(c.phonemes);
        const auto input = ids(c.phonemes);
        const auto result = pipeline_->synthesize(input, style(80), 1.0f);
        expectSpoken(input, result, 80);
        const bool fast = std::string(c.decoder) != "";
        EXPECT_EQ(result.usedFastVocoder, fast);
        // The timing keys name exactly the stages that ran, so they show which path was taken.
        std::set<std::string> expected = {c.albert, "PostAlbert", "Alignment", "Prosody"};
        if (fast) {
            expected.insert({"NativeSource", c.decoder, "SourceGenerator"});
        } else {
            expected.insert({"Noise", "Vocoder", "Tail"});
        }
        EXPECT_EQ(keys(result.timings), expected);
    }
}

TEST_F(KokoroV3PipelineTest, TheSourceGeneratorListensToTheHarmonicSource) {
    // An id whose tone the native source sees: the envelope opens. The boundary ids are silent.
    const std::vector<int32_t> input = {0, 12, 0};
    const auto result = pipeline_->synthesize(input, style(0), 1.0f);
    float peak = 0;
    for (const float s : result.samples) peak = std::max(peak, std::abs(s));
    // A peak above 0.45 shows that the envelope opened for id 12.
    EXPECT_GT(peak, 0.45f);
    expectSpoken(input, result, 0);
}

TEST_F(KokoroV3PipelineTest, InputsAreValidatedBeforeAnyModelRuns) {
    // Every refusal carries this one payload, so the lambda cannot tell which rule rejected the
    // input. It returns false if synthesize did not throw, and any other exception type escapes it
    // and fails the test.
    const std::string message = "Expected 2...512 valid tokens, finite 256-value style and positive speed";
    const auto refused = [&](const std::vector<int32_t>& input, const std::vector<float>& s, float speed) {
        try {
            pipeline_->synthesize(input, s, speed);
        } catch (const DuvozaVirV3Error& error) {
            return error.kind() == DuvozaVirV3Error::Kind::invalidInput && error.payload() == message;
        }
        return false;
    };
    auto nanStyle = style(0);
    nanStyle[3] = NAN;
    // Refused inputs: fewer than 2 ids, more than 512, an id above 177, a negative id, a style
    // with 255 values, and a style containing NaN.
    EXPECT_TRUE(refused({0}, style(0), 1));
    EXPECT_TRUE(refused(std::vector<int32_t>(513, 1), style(0), 1));
    EXPECT_TRUE(refused({0, 178}, style(0), 1));
    EXPECT_TRUE(refused({0, -1}, style(0), 1));
    EXPECT_TRUE(refused({0, 1}, std::vector<float>(255, 0.5f), 1));
    EXPECT_TRUE(refused({0, 1}, nanStyle, 1));
    // Speeds that are zero, negative, NaN or infinite are refused, and so is 65505, which lies
    // just above 65504, the largest finite float16.
    for (const float speed : {0.0f, -1.0f, NAN, INFINITY, 65505.0f}) EXPECT_TRUE(refused({0, 1}, style(0), speed)) << speed;
    // At the edges: 177 is a valid id; the tiniest speed passes validation and then exceeds the frames.
    try {
        pipeline_->synthesize({0, 177}, style(0), std::ldexp(1.0f, -24));
        FAIL();
    } catch (const DuvozaVirV3Error& error) {
        EXPECT_EQ(error.payload(), "Invalid predicted durations");
    }
}

// Values 0 to 39 over shape {1, 4, 10}, so row r holds 10r to 10r + 9.
TEST(KokoroV3ArraysTest, ResizeTimeCutsOrPadsTheLastAxis) {
    std::vector<float> values(40);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
    const auto source = DuvozaVirArrays::float16Array({1, 4, 10}, values);
    // Growing to 12 keeps row 1's values 10 to 19 at offsets 12 to 21 and pads offsets 22 and 23
    // with zeros.
    const auto longer = DuvozaVirV3Pipeline::resizeTime(*source, 12);
    EXPECT_EQ(longer->shape(), (std::vector<int64_t>{1, 4, 12}));
    const auto read = DuvozaVirArrays::readFloats(*longer);
    EXPECT_EQ(read[12 + 9], 19.0f);
    EXPECT_EQ(read[12 + 10], 0.0f);
    EXPECT_EQ(read[12 + 11], 0.0f);
    // Shrinking to 6 keeps the first six values of each row, so row 1 becomes 10 to 15.
    const auto shorter = DuvozaVirArrays::readFloats(*DuvozaVirV3Pipeline::resizeTime(*source, 6));
    EXPECT_EQ((std::vector<float>(shorter.begin() + 6, shorter.begin() + 12)), (std::vector<float>{10, 11, 12, 13, 14, 15}));
    // Only float16 input with a leading dimension of 1 is accepted; fp32 input or a leading size
    // of 2 throws.
    for (const auto& bad : {DuvozaVirArrays::float32Array({1, 4, 10}, values), DuvozaVirArrays::float16Array({2, 2, 10}, values)})
        EXPECT_THROW(DuvozaVirV3Pipeline::resizeTime(*bad, 5), DuvozaVirV3Error);
    // A target length of zero is refused.
    EXPECT_THROW(DuvozaVirV3Pipeline::resizeTime(*source, 0), DuvozaVirV3Error);
}

TEST(KokoroV3OpenTest, BucketsDiscoveryAndModelOpening) {
    testing::TemporaryDirectory directory;
    const auto fast = directory.path();
    // A bucket comes from a directory named with the prefix and an integer, as a package or a
    // compiled bundle. Size 64 appears in both forms but is counted once. Non-numeric or empty
    // suffixes and the plain .bin file are ignored.
    for (const char* name : {"KokoroAlbert_64.mlpackage", "KokoroAlbert_64.mlmodelc", "KokoroAlbert_32.mlpackage",
                             "KokoroAlbert_x.mlpackage", "KokoroAlbert_.mlpackage"})
        fs::create_directories(fast / name);
    std::ofstream(fast / "KokoroAlbert_16.bin") << "x";
    EXPECT_EQ(DuvozaVirV3Pipeline::buckets(fast, "KokoroAlbert_"), (std::vector<int64_t>{32, 64}));

    // Without any decoder file the pipeline refuses to start.
    testing::TemporaryDirectory v3;
    // The fixture writes no decoder bucket, so the empty decoder folder gives the constructor
    // nothing to open and it fails as a missing model.
    testing::writeKokoroToneV3Folders(v3.path(), {.albertBuckets = {32}, .decoderBuckets = {}});
    fs::create_directories(v3.path() / "decoder");
    try {
        DuvozaVirV3Pipeline(v3.path() / "base", v3.path() / "fast", v3.path() / "decoder");
        FAIL();
    } catch (const DuvozaVirV3Error& error) {
        EXPECT_EQ(error.kind(), DuvozaVirV3Error::Kind::missingModel);
        EXPECT_EQ(error.payload(), "Static buckets");
    }

    // A package is compiled once and its bundle kept; a broken bundle is rebuilt from the package.
    const auto models = directory.path() / "models";
    testing::writeTrivialPackage(models / "Tiny.mlpackage");
    const auto units = platform::ml::MLComputeUnits::cpuOnly;
    // Opening a package builds the compiled bundle beside it.
    EXPECT_NE(DuvozaVirV3Pipeline::open(models, "Tiny", units, false), nullptr);
    EXPECT_TRUE(fs::exists(models / "Tiny.mlmodelc" / "coremldata.bin") || fs::exists(models / "Tiny.mlmodelc" / "model.mil"));
    // Corrupted bundle files with the package still present: open rebuilds the bundle and
    // succeeds.
    std::ofstream(models / "Tiny.mlmodelc" / "model.mil", std::ios::trunc) << "not a program";
    std::ofstream(models / "Tiny.mlmodelc" / "coremldata.bin") << "x";
    EXPECT_NE(DuvozaVirV3Pipeline::open(models, "Tiny", units, false), nullptr);
    // Without the package, the same corruption cannot be rebuilt, so open throws.
    fs::remove_all(models / "Tiny.mlpackage");
    std::ofstream(models / "Tiny.mlmodelc" / "model.mil", std::ios::trunc) << "not a program";
    std::ofstream(models / "Tiny.mlmodelc" / "coremldata.bin") << "x";
    EXPECT_ANY_THROW(DuvozaVirV3Pipeline::open(models, "Tiny", units, false));
    try {
        // A model with neither a package nor a bundle fails, and the payload names it.
        DuvozaVirV3Pipeline::open(models, "Absent", units, false);
        FAIL();
    } catch (const DuvozaVirV3Error& error) {
        EXPECT_EQ(error.payload(), "Absent");
    }
    // No staging folder is left behind.
    for (const auto& entry : fs::directory_iterator(models))
        EXPECT_EQ(entry.path().filename().string().find(".mlmodelc."), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace tessaphone
