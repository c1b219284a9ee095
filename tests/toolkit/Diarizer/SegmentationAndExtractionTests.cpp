// The segmentation processor's powerset conversion and output checks, audio validation, and the
// embedding extractor's tiling of short audio and masks, run by the interpreter on probe bundles.

#include <gtest/gtest.h>

#include "platform/ml/MLModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/Diarizer/Core/DiarizerError.hpp"
#include "toolkit/Diarizer/Extraction/EmbeddingExtractor.hpp"
#include "toolkit/Diarizer/Segmentation/AudioValidation.hpp"
#include "toolkit/Diarizer/Segmentation/SegmentationProcessor.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using testing::MlBundleWriter;

// Emits one indented program line of the form `type name = call[name = string("name")];`, so each
// op is named after the variable it defines.
std::string statement(const std::string& type, const std::string& name, const std::string& call) {
    return "        " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

// Renders a shape as program text, e.g. {1, 4, 7} becomes "[1, 4, 7]" and an empty shape becomes
// "[]".
std::string shapeText(const std::vector<int64_t>& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i)
        text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

/// A segmentation stand-in whose output `outputName` has the given shape, all zeros.
fs::path writeConstantSegmentation(const fs::path& bundle, const std::string& outputName,
                                   const std::vector<int64_t>& shape) {
    MlBundleWriter writer(bundle);
    std::string s = statement("tensor<fp32, [1, 1, 1]>", "first",
                              "slice_by_size(begin = tensor<int32, [3]>([0, 0, 0]), size = tensor<int32, [3]>([1, 1, "
                              "1]), x = audio)");
    // Fills a tensor of the requested shape, which can break the segmentation contract, with
    // zeros.
    s += statement("tensor<fp32, " + shapeText(shape) + ">", "zeros",
                   "fill(shape = tensor<int32, [" + std::to_string(shape.size()) + "]>(" +
                       shapeText(shape) + "), value = fp32(0))");
    // The named output is derived from "zeros" by adding 0, so it is an op of its own under
    // `outputName`.
    s += statement("tensor<fp32, " + shapeText(shape) + ">", outputName, "add(x = zeros, y = fp32(0))");
    // The audio input is declared as [1, 1, 160000], matching the 160000 passed to getSegments
    // below.
    writer.write(testing::toneProgram("tensor<fp32, [1, 1, 160000]> audio", s, outputName));
    return bundle;
}

/// An embedding stand-in reporting what it was given: row r holds the sum of waveform row r, the
/// sum of mask row r, the last waveform value and the last mask value of the row, then zeros.
fs::path writeProbeEmbedding(const fs::path& bundle, int64_t outputWidth = 256) {
    MlBundleWriter writer(bundle);
    std::string s;
    s += statement("tensor<fp32, [3, 1]>", "wave_sum",
                   "reduce_sum(axes = tensor<int32, [1]>([1]), keep_dims = bool(true), x = waveform)");
    s += statement("tensor<fp32, [3, 1]>", "mask_sum",
                   "reduce_sum(axes = tensor<int32, [1]>([1]), keep_dims = bool(true), x = mask)");
    // Index 159999 is the last of each row's 160000 waveform samples.
    s += statement("tensor<fp32, [3, 1]>", "wave_last",
                   "slice_by_size(begin = tensor<int32, [2]>([0, 159999]), size = tensor<int32, [2]>([3, 1]), x = "
                   "waveform)");
    // Index 588 is the last of each row's 589 mask values.
    s += statement("tensor<fp32, [3, 1]>", "mask_last",
                   "slice_by_size(begin = tensor<int32, [2]>([0, 588]), size = tensor<int32, [2]>([3, 1]), x = mask)");
    // The probe columns take 4 of the output width and the rest is zero-filled; a width of 100
    // leaves 96 zero columns.
    const int64_t rest = outputWidth - 4;
    s += statement("tensor<fp32, [3, " + std::to_string(rest) + "]>", "rest",
                   "fill(shape = tensor<int32, [2]>([3, " + std::to_string(rest) + "]), value = fp32(0))");
    // Concatenation along axis 1 puts the four probe values in columns 0 to 3 of every row.
    s += statement("tensor<fp32, [3, " + std::to_string(outputWidth) + "]>", "embedding",
                   "concat(axis = int32(1), interleave = bool(false), values = (wave_sum, mask_sum, wave_last, "
                   "mask_last, rest))");
    writer.write(
        testing::toneProgram("tensor<fp32, [3, 160000]> waveform, tensor<fp32, [3, 589]> mask", s, "embedding"));
    return bundle;
}

// Each frame carries 7 powerset class scores and becomes 3 per-speaker flags from its top class.
// The cases show class 0 as nobody, class 2 as speaker 1, class 3 as speaker 2, class 4 as
// speakers 0 and 1, class 5 as speakers 0 and 2, and class 6 as speakers 1 and 2. In the tie
// between classes 2 and 5, the first maximum wins and gives {0, 1, 0}.
TEST(SegmentationProcessorTest, PowersetClassesBecomeLocalSpeakers) {
    struct Case {
        std::vector<float> scores;
        std::vector<float> speakers;
    };
    const std::vector<Case> cases = {
        {{9, 0, 0, 0, 0, 0, 0}, {0, 0, 0}}, {{0, 0, 0, 0, 9, 0, 0}, {1, 1, 0}}, {{0, 0, 0, 0, 0, 0, 9}, {0, 1, 1}},
        {{0, 0, 5, 0, 0, 5, 0}, {0, 1, 0}}, {{0, 0, 0, 0, 0, 9, 0}, {1, 0, 1}}, {{0, 0, 0, 9, 0, 0, 0}, {0, 0, 1}},
    };
    std::vector<std::vector<float>> frames;
    for (const auto& c : cases)
        frames.push_back(c.scores);
    // The frames are wrapped as a single chunk, so exactly one converted chunk is expected back.
    const auto converted = SegmentationProcessor::powersetConversion({frames});
    ASSERT_EQ(converted.size(), 1u);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(converted[0][i], cases[i].speakers) << i;
}

TEST(SegmentationProcessorTest, RefusesOutputsOutsideTheContract) {
    testing::TemporaryDirectory directory;
    struct Case {
        std::string name;
        std::vector<int64_t> shape;
        std::string message;
    };
    // An output named "scores" instead of "segments" counts as missing. A last dimension of 5, or
    // a rank-2 shape, breaks the [batch, frames, 7] rule.
    const std::vector<Case> cases = {
        {"scores", {1, 4, 7}, "Processing failed: Missing segments output from segmentation model"},
        {"segments", {1, 4, 5}, "Processing failed: Segmentation output must be [batch, frames, 7]"},
        {"segments", {4, 7}, "Processing failed: Segmentation output must be [batch, frames, 7]"},
    };
    SegmentationProcessor processor;
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto bundle = writeConstantSegmentation(directory.path() / (std::to_string(i) + ".mlmodelc"),
                                                      cases[i].name, cases[i].shape);
        const auto model = platform::ml::MLModel::load(bundle);
        try {
            processor.getSegments(std::vector<float>(1000, 0.1f), *model, 160000);
            // Reached only if getSegments accepted a shape outside the contract.
            ADD_FAILURE() << cases[i].message;
        } catch (const DiarizerError& error) {
            EXPECT_EQ(error.kind(), DiarizerError::Kind::processingFailed);
            // Only the prefix of the message is compared, so any detail appended to it is allowed.
            EXPECT_TRUE(std::string(error.what()).starts_with(cases[i].message)) << error.what();
        }
    }
    // Within the contract: one batch, three values per frame.
    const auto model =
        platform::ml::MLModel::load(writeConstantSegmentation(directory.path() / "ok.mlmodelc", "segments", {2, 4, 7}));
    // The model emits a batch of 2, yet one chunk is expected. All-zero scores tie, so class 0
    // wins and every frame maps to no speakers.
    const auto result = processor.getSegments(std::vector<float>(1000, 0.1f), *model, 160000);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0], std::vector<std::vector<float>>(4, std::vector<float>(3, 0.0f)));
}

TEST(EmbeddingExtractorTest, ShortAudioAndItsMasksAreTiled) {
    testing::TemporaryDirectory directory;
    EmbeddingExtractor extractor(platform::ml::MLModel::load(writeProbeEmbedding(directory.path() / "probe.mlmodelc")));
    std::vector<float> mask(589);
    // The first 147 mask values cycle through 1, 2 and 3 (49 of each, so they sum to 294), and the
    // rest are zero.
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = i < 147 ? 1.0f + static_cast<float>(i % 3) : 0.0f;
    // 40,000 samples cover 147 of the 589 frames: row 0 holds them four times, the mask's first 147
    // values repeated to 589.
    struct Case {
        size_t samples;
        float waveSum, maskSum, waveLast, maskLast;
    };
    // first147 is the sum of the mask's first 147 values, 294.
    float first147 = 0;
    for (size_t i = 0; i < 147; ++i)
        first147 += mask[i];
    // Worked example for 40,000 samples: the waveform of ones repeats 4 times, so it sums to
    // 160000. The mask needs 589 = 4 × 147 + 1 values, so its sum is 4 × first147 + mask[0] and
    // its last value is mask[0]. At 160,000 samples the mask is used as given and ends in 0. At
    // 200,000 samples the waveform still sums to 160000, so no more than 160000 samples reach the
    // model.
    const std::vector<Case> cases = {
        {40000, 160000, 4 * first147 + mask[0], 1, mask[0]},
        {160000, 160000, first147, 1, 0},
        {200000, 160000, first147, 1, 0},
    };
    for (const auto& c : cases) {
        const auto embeddings = extractor.getEmbeddings(std::vector<float>(c.samples, 1.0f), {mask}, 10);
        ASSERT_EQ(embeddings.size(), 1u);
        ASSERT_EQ(embeddings[0].size(), 256u);
        EXPECT_FLOAT_EQ(embeddings[0][0], c.waveSum) << c.samples;
        EXPECT_FLOAT_EQ(embeddings[0][1], c.maskSum) << c.samples;
        EXPECT_FLOAT_EQ(embeddings[0][2], c.waveLast) << c.samples;
        EXPECT_FLOAT_EQ(embeddings[0][3], c.maskLast) << c.samples;
    }
}

TEST(EmbeddingExtractorTest, QuietMasksShortMasksAndShortOutputs) {
    testing::TemporaryDirectory directory;
    EmbeddingExtractor extractor(platform::ml::MLModel::load(writeProbeEmbedding(directory.path() / "probe.mlmodelc")));
    // With no masks there is nothing to embed, and the result is empty.
    EXPECT_TRUE(extractor.getEmbeddings(std::vector<float>(100, 1.0f), {}, 10).empty());
    // The 589 values sum to about 10 in float, which is why the third argument below is 9.999
    // rather than 10.
    const std::vector<float> exact(589, 10.0f / 589);
    std::vector<float> below = exact;
    // Halving the first value lowers the sum by about 0.0085, to roughly 9.9915, just under 9.999.
    below[0] *= 0.5f;
    const std::vector<float> shortMask(100, 1.0f);
    const auto embeddings =
        extractor.getEmbeddings(std::vector<float>(160000, 0.5f), {exact, below, shortMask}, 9.999f);
    EXPECT_NEAR(embeddings[0][1], 10.0f, 1e-3f);
    // A mask whose sum falls below the third argument yields an all-zero embedding of the full
    // width, not an empty one.
    EXPECT_EQ(embeddings[1], std::vector<float>(256, 0.0f));
    // A mask shorter than the first reads as zero-padded.
    EXPECT_FLOAT_EQ(embeddings[2][1], 100.0f);

    // This model emits 100 columns instead of 256.
    EmbeddingExtractor narrow(
        platform::ml::MLModel::load(writeProbeEmbedding(directory.path() / "narrow.mlmodelc", 100)));
    // The result of the narrow model is expected to be replaced by 256 zeros.
    EXPECT_EQ(narrow.getEmbeddings(std::vector<float>(160000, 0.5f), {exact}, 1)[0], std::vector<float>(256, 0.0f));
}

TEST(AudioValidationTest, ReportsIssuesInOrder) {
    struct Case {
        std::vector<float> samples;
        float duration;
        std::vector<std::string> issues;
    };
    // Issues follow a fixed order: too short, then no data, then too quiet. Empty input collects
    // all three. The durations imply 16,000 samples per second, e.g. 8000 samples give 0.5 s.
    const std::vector<Case> cases = {
        {{}, 0, {"Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent"}},
        {std::vector<float>(8000, 0.5f), 0.5f, {"Audio too short (minimum 1 second)"}},
        {std::vector<float>(16000, 0.005f), 1.0f, {"Audio too quiet or silent"}},
        {std::vector<float>(16000, 0.5f), 1.0f, {}},
    };
    for (const auto& c : cases) {
        const auto result = AudioValidation::validateAudio(c.samples);
        EXPECT_FLOAT_EQ(result.durationSeconds, c.duration);
        EXPECT_EQ(result.issues, c.issues);
        // isValid holds exactly when no issue was reported.
        EXPECT_EQ(result.isValid, c.issues.empty());
    }
    // An embedding of 256 values of 0.005 is rejected while {0.1, 0.1} passes. A NaN entry or an
    // empty vector is also rejected.
    EXPECT_FALSE(AudioValidation::validateEmbedding(std::vector<float>(256, 0.005f)));
    EXPECT_TRUE(AudioValidation::validateEmbedding(std::vector<float>{0.1f, 0.1f}));
    EXPECT_FALSE(AudioValidation::validateEmbedding(std::vector<float>{1, std::numeric_limits<float>::quiet_NaN()}));
    EXPECT_FALSE(AudioValidation::validateEmbedding({}));
}

}  // namespace
}  // namespace tessaphone
