// The small numeric tools of the offline embedding stage: silent filter-bank frames, recentring on
// the signal frames, weight interpolation, mask similarity, the PLDA transform and the parameters file.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <span>

#include "platform/log/LogSink.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "toolkit/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "toolkit/Diarizer/Offline/Extraction/PLDATransform.hpp"
#include "toolkit/Diarizer/Offline/Extraction/SilenceAwareFbank.hpp"
#include "toolkit/Diarizer/Offline/Extraction/WeightInterpolation.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/ANEMemoryUtils.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Indices of the frames flagged as not silent, for comparing against expected lists.
std::vector<int64_t> signalFrames(const std::vector<bool>& silent) {
    std::vector<int64_t> frames;
    for (size_t i = 0; i < silent.size(); ++i)
        if (!silent[i]) frames.push_back(static_cast<int64_t>(i));
    return frames;
}

// The expected frames follow a 160-sample hop and a 400-sample frame, the geometry used by the
// next test.
TEST(SilenceAwareFbankTest, FramesOfExactZerosAreSilent) {
    std::vector<float> audio(160000, 0.0f);
    std::fill(audio.begin(), audio.begin() + 120000, 0.1f);
    const auto trailing = SilenceAwareFbank::silentFrames(audio, 998);
    ASSERT_EQ(trailing.size(), 998u);
    // Frame 749 still covers sample 119999, the last 0.1; frame 750 starts at sample 120000, where
    // only zeros remain.
    EXPECT_FALSE(trailing[749]);  // samples 119,840 to 120,239
    EXPECT_TRUE(trailing[750]);
    EXPECT_EQ(signalFrames(trailing).size(), 750u);

    std::vector<float> single(160000, 0.0f);
    single[1000] = 1e-30f;
    // Frames i with 160 i ≤ 1000 < 160 i + 400 are 4, 5 and 6. A denormal-small value still counts
    // as signal, and so does NaN below.
    EXPECT_EQ(signalFrames(SilenceAwareFbank::silentFrames(single, 998)), (std::vector<int64_t>{4, 5, 6}));
    single[1000] = std::nanf("");
    EXPECT_EQ(signalFrames(SilenceAwareFbank::silentFrames(single, 998)), (std::vector<int64_t>{4, 5, 6}));
    single[1000] = -0.0f;  // a zero all the same
    EXPECT_TRUE(signalFrames(SilenceAwareFbank::silentFrames(single, 998)).empty());
    std::vector<float> lastOnly(503, 0.0f);  // a length that is not a multiple of four
    lastOnly.back() = -1e-40f;
    // Sample 502 lies in frames 1 to 3 (starting at 160, 320 and 480) but not in frame 0, which
    // ends at 399.
    EXPECT_EQ(signalFrames(SilenceAwareFbank::silentFrames(lastOnly, 4)), (std::vector<int64_t>{1, 2, 3}));
    // Frames past the samples are silent; no frames, no flags.
    EXPECT_EQ(SilenceAwareFbank::silentFrames(std::vector<float>(500, 1.0f), 5),
              (std::vector<bool>{false, false, false, false, true}));
    // In the 500-sample case, frame 3 starts at 480 and still holds samples, while frame 4 starts
    // at 640 past the end and is silent. Asking for zero frames gives an empty vector.
    EXPECT_TRUE(SilenceAwareFbank::silentFrames(audio, 0).empty());
}

TEST(SilenceAwareFbankTest, OneSampleOfSignalMarksExactlyTheFramesThatCoverIt) {
    // Lengths around the hop, the frame and their halves; the sample at each edge of those.
    for (const int64_t n : {1, 79, 80, 81, 159, 160, 161, 399, 400, 401, 503, 1000, 16001}) {
        std::vector<int64_t> positions = {0, 79, 80, 159, 160, 239, 240, 319, 399, 400, 479, 480, 559, 560};
        for (const int64_t back : {1, 2, 81, 160, 161, 400})
            positions.push_back(n - back);
        // A ceiling division. For example, n = 401 gives 3, the frames starting at 0, 160 and 320.
        const int64_t started = (n + 159) / 160;  // frames that start inside the samples
        for (const int64_t frames : {started / 2, started - 1, started, started + 3}) {
            // Also the last piece of the last frame asked for, and the sample after it.
            auto around = positions;
            // Samples at the tail of the last frame asked for and just past it, to catch frames
            // counted one too many.
            for (const int64_t k : {160 * frames + 159, 160 * frames + 239, 160 * frames + 240})
                around.push_back(k);
            for (const int64_t k : around) {
                if (k < 0 || k >= n || frames < 0) continue;
                std::vector<float> audio(static_cast<size_t>(n), 0.0f);
                audio[static_cast<size_t>(k)] = -2.5f;
                std::vector<int64_t> expected;
                for (int64_t i = 0; i < frames; ++i)
                    if (160 * i <= k && k < 160 * i + 400 && 160 * i < n) expected.push_back(i);
                const auto silent = SilenceAwareFbank::silentFrames(audio, frames);
                // One flag per requested frame, even past the end of the audio.
                ASSERT_EQ(silent.size(), static_cast<size_t>(frames));
                EXPECT_EQ(signalFrames(silent), expected)
                    << n << " samples, " << frames << " frames, at " << k;
            }
        }
    }
}

TEST(SilenceAwareFbankTest, RecentringSubtractsEachBinsSignalMeanOnlyWhenSomeFramesAreSilent) {
    // Three bins of five frames in a padded layout; the audio holds signal under frames 0 to 2 only.
    const auto features =
        ANEMemoryUtils::createAlignedArray({1, 1, 3, 5}, MLMultiArrayDataType::float32, true);
    // The row stride is padded beyond 5, so recentring must follow strides rather than assume
    // packed rows.
    ASSERT_NE(features->strides()[2], 5);
    const auto fill = [&] {
        for (int64_t r = 0; r < 3; ++r)
            for (int64_t f = 0; f < 5; ++f)
                features->setValue(std::vector<int64_t>{0, 0, r, f}, static_cast<double>(10 * r + f));
    };
    const auto audio =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1000}, MLMultiArrayDataType::float32);
    for (int64_t i = 0; i < 500; ++i)
        audio->setValue(i, 0.5);
    fill();
    // Every frame of a row, silent frame 4 included, loses that row's signal mean. For example,
    // row 2 frame 4 gives 24 − 21.5 = 2.5.
    OfflineEmbeddingExtractor::recenterOnSignal(*features, *audio);
    // Frames 0 to 3 cover signal (frame 3 starts at 480, frame 4 at 640); row r's signal mean is 10 r + 1.5.
    for (int64_t r = 0; r < 3; ++r)
        for (int64_t f = 0; f < 5; ++f)
            EXPECT_FLOAT_EQ(features->value(std::vector<int64_t>{0, 0, r, f}), static_cast<double>(f) - 1.5);

    // All signal, all silence, or the wrong rank: unchanged.
    for (const double level : {0.0, 0.5}) {
        // Level 0 makes every frame silent and 0.5 makes none silent; either way cell (2, 4) keeps
        // its 24.
        for (int64_t i = 0; i < 1000; ++i)
            audio->setValue(i, level);
        fill();
        OfflineEmbeddingExtractor::recenterOnSignal(*features, *audio);
        EXPECT_EQ(features->value(std::vector<int64_t>{0, 0, 2, 4}), 24.0) << level;
    }
}

TEST(WeightInterpolationTest, SamplesWithHalfSampleAlignment) {
    std::vector<float> ramp(589);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i);
    EXPECT_EQ(WeightInterpolation::InterpolationCoefficients(589, 589).interpolate(ramp), ramp);

    // The source position is (i + 0.5) × 589/200 − 0.5. For i = 0 that is 0.9725, between indices
    // 0 and 1; for i = 199 it is 587.0275, between 587 and 588.
    const WeightInterpolation::InterpolationCoefficients down(589, 200);
    EXPECT_EQ(down.lowerIndices[0], 0);
    EXPECT_EQ(down.upperIndices[0], 1);
    EXPECT_NEAR(down.upperWeights[0], 0.9725f, 1e-4f);
    EXPECT_NEAR(down.lowerWeights[0], 0.0275f, 1e-4f);
    EXPECT_EQ(down.lowerIndices[199], 587);
    EXPECT_EQ(down.upperIndices[199], 588);
    // maxIndex is the last input index, 589 − 1.
    EXPECT_EQ(down.maxIndex, 588);

    const auto up =
        WeightInterpolation::InterpolationCoefficients(3, 6).interpolate(std::vector<float>{0, 1, 2});
    // Positions for 3 to 6 are (i + 0.5)/2 − 0.5, from −0.25 to 2.25. The ends clamp to the first
    // and last input, giving 0 and 2.
    EXPECT_EQ(up, (std::vector<float>{0, 0.25f, 0.75f, 1.25f, 1.75f, 2}));
    EXPECT_EQ(WeightInterpolation::InterpolationCoefficients(1, 4).interpolate(std::vector<float>{0.7f}),
              (std::vector<float>(4, 0.7f)));
    EXPECT_EQ(WeightInterpolation::InterpolationCoefficients(1, 4).maxIndex, 0);
    // An empty input gives an empty output rather than six values.
    EXPECT_TRUE(WeightInterpolation::InterpolationCoefficients(3, 6).interpolate({}).empty());
}

TEST(MaskCosineSimilarityTest, CosineOrZero) {
    struct Case {
        std::vector<float> a, b;
        float expected;
    };
    // Mismatched lengths, an empty side or a zero-norm side all give 0 instead of a cosine.
    for (const auto& [a, b, expected] : std::vector<Case>{{{1, 0}, {1, 0}, 1},
                                                          {{1, 1}, {1, 0}, std::sqrt(0.5f)},
                                                          {{1, 0}, {0, 1}, 0},
                                                          {{}, {1}, 0},
                                                          {{1, 1}, {1}, 0},
                                                          {{0, 0}, {1, 1}, 0}})
        EXPECT_NEAR(OfflineEmbeddingExtractor::maskCosineSimilarity(a, b), expected, 1e-6f);
}

TEST(ModelShapeHintsTest, ShapesFallBackEntryByEntry) {
    using E = OfflineEmbeddingExtractor;
    platform::ml::MLMultiArrayConstraint fixed{{1, 589}, MLMultiArrayDataType::float32, {}};
    // A fixed shape gives its element count, 1 × 589. With no constraint the fallback 7 is used.
    EXPECT_EQ(E::resolveElementCount(&fixed, 7), 589);
    EXPECT_EQ(E::resolveElementCount(nullptr, 7), 7);
    platform::ml::MLMultiArrayConstraint open{{1, 80, 0}, MLMultiArrayDataType::float32, {}};
    // The open entry 0 adds no factor, so {1, 80, 0} counts 80.
    EXPECT_EQ(E::resolveElementCount(&open, 7), 80);
    // Each non-positive entry takes the fallback's entry at the same index: the 0 becomes 160000.
    EXPECT_EQ(E::sanitizedShape(&open, {1, 1, 160000}), (std::vector<int64_t>{1, 80, 160000}));
    // Past the end of the fallback the entry comes out as 3 here; with an empty fallback it comes
    // out as 1.
    EXPECT_EQ(E::sanitizedShape(std::vector<int64_t>{0, -1, 0, 5}, {2, 3}),
              (std::vector<int64_t>{2, 3, 3, 5}));
    EXPECT_EQ(E::sanitizedShape(std::vector<int64_t>{0, 4}, {}), (std::vector<int64_t>{1, 4}));
    platform::ml::MLMultiArrayConstraint ranged{{}, MLMultiArrayDataType::float32, {}};
    ranged.shapeConstraint.type = platform::ml::MLMultiArrayShapeConstraintType::range;
    ranged.shapeConstraint.sizeRangeForDimension = {platform::ml::MLSizeRange::fromBounds(0, 4),
                                                    platform::ml::MLSizeRange::fromBounds(16, -1)};
    // Counts one dimension per listed range.
    EXPECT_EQ(E::dimensionHint(&ranged), 2);
    // 3 lies in [0, 4] and is kept; 9 is under the lower bound 16 and is raised to it.
    EXPECT_EQ(E::sanitizedShape(&ranged, {3, 9}), (std::vector<int64_t>{3, 16}));
    ranged.shapeConstraint.sizeRangeForDimension.clear();
    // With no ranges, 0 becomes 1 and 9 is kept.
    EXPECT_EQ(E::sanitizedShape(&ranged, {0, 9}), (std::vector<int64_t>{1, 9}));
    platform::ml::MLMultiArrayConstraint listed{{1, 1, 0}, MLMultiArrayDataType::float32, {}};
    listed.shapeConstraint.type = platform::ml::MLMultiArrayShapeConstraintType::enumerated;
    listed.shapeConstraint.enumeratedShapes = {{1, 2}, {1, 3, 4, 5}};
    // The rank of the first enumerated shape, {1, 2}.
    EXPECT_EQ(E::dimensionHint(&listed), 2);
    // The first enumerated shape replaces both the constraint's own shape and the fallback.
    EXPECT_EQ(E::sanitizedShape(&listed, {9}), (std::vector<int64_t>{1, 2}));
}

class PLDATransformTest : public ::testing::Test {
protected:
    // Each option pair writes its own bundle, so models with different rho sizes or minimum
    // batches can coexist in one test.
    PLDATransform transform(int64_t rhoDimension = 128, int64_t minimumBatch = 1) {
        testing::OfflineDiarizerToneOptions options;
        options.rhoDimension = rhoDimension;
        options.pldaMinimumBatch = minimumBatch;
        const auto bundle = directory_.path() / ("PldaRho" + std::to_string(rhoDimension) + "_" +
                                                 std::to_string(minimumBatch) + ".mlmodelc");
        testing::writeOfflinePldaRhoToneModel(bundle, options);
        return PLDATransform(platform::ml::MLModel::load(bundle), {1.0, 2.0});
    }

    static std::vector<std::vector<float>> embeddings(size_t count) {
        // Row i, element j is sin(0.1 (i + 1) j), so no two rows are equal.
        std::vector<std::vector<float>> rows(count, std::vector<float>(256));
        for (size_t i = 0; i < count; ++i)
            for (size_t j = 0; j < 256; ++j)
                rows[i][j] =
                    static_cast<float>(std::sin(0.1 * static_cast<double>(i + 1) * static_cast<double>(j)));
        return rows;
    }

    /// How far a single-precision product may be from the exact rho value d of `embedding`, in any
    /// order of its additions: a sum of n products, each rounded, then added, errs by at most
    /// γ(n + 1)·Σ|mᵢ·eᵢ| with γ(n) = n·u / (1 − n·u) and u = 2⁻²⁴. Which order the runtime takes
    /// depends on the processor's vector width, so the bound must not.
    static double rhoErrorBound(std::span<const float> embedding, size_t d) {
        static const auto matrix = testing::offlinePldaMatrix(128);
        const size_t n = embedding.size();
        double magnitude = 0.0;
        for (size_t j = 0; j < n; ++j)
            magnitude += std::abs(static_cast<double>(matrix[d * n + j]) * static_cast<double>(embedding[j]));
        // For 256 dimensions, (n + 1) u = 257 × 2⁻²⁴ ≈ 1.5e−5 of the summed magnitudes.
        const double nu = static_cast<double>(n + 1) * std::ldexp(1.0, -24);
        return nu / (1.0 - nu) * magnitude;
    }

    testing::TemporaryDirectory directory_;
};

TEST_F(PLDATransformTest, ProjectsInSlicesOfThirtyTwoKeepingTheOrder) {
    const auto plda = transform();
    EXPECT_EQ(plda.psi, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(plda.embeddingDimension, 256);
    EXPECT_EQ(plda.rhoDimension, 128);
    // 33 rows therefore run as slices of 32 and 1.
    EXPECT_EQ(plda.maxBatchSize, 32);
    EXPECT_TRUE(plda.transform(std::vector<std::vector<float>>{}).empty());
    const auto rows = embeddings(33);
    const auto rho = plda.transform(rows);
    ASSERT_EQ(rho.size(), 33u);
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto expected = testing::offlinePldaRho(rows[i]);
        ASSERT_EQ(rho[i].size(), 128u);
        for (size_t d = 0; d < 128; ++d)
            ASSERT_NEAR(rho[i][d], expected[d], rhoErrorBound(rows[i], d)) << i << " " << d;
    }
    // The single-embedding overload must match the batched row 7 exactly, not just within the
    // error bound.
    EXPECT_EQ(plda.transform(rows[7]), rho[7]);
    // A rho vector scored against itself gives 1.
    EXPECT_NEAR(plda.score(rho[3], rho[3]), 1.0, 1e-12);
}

TEST_F(PLDATransformTest, AFailedWarmUpIsOnlyLogged) {
    // A model that takes two embeddings or more refuses the one-row warm-up, not the transform.
    testing::RecordingLogSink sink;
    platform::log::ScopedLogSink installed(sink);
    const auto rows = embeddings(3);
    // The minimum-batch-2 model fails the one-row warm-up but serves the 3-row transform.
    const auto rho = transform(128, 2).transform(rows);
    ASSERT_EQ(rho.size(), 3u);
    EXPECT_NEAR(rho[2][5], testing::offlinePldaRho(rows[2])[5], rhoErrorBound(rows[2], 5));
    int warnings = 0;
    for (const auto& entry : sink.entries())
        warnings += entry.message.starts_with("PLDA warmup skipped due to error: ") ? 1 : 0;
    // The warm-up failure is logged exactly once.
    EXPECT_EQ(warnings, 1);
}

TEST_F(PLDATransformTest, RefusesWrongLengthsBatchesAndRhoOutputs) {
    const auto plda = transform();
    struct Case {
        std::function<void()> call;
        OfflineDiarizationError::Kind kind;
        std::string message;
    };
    auto rows = embeddings(6);
    // One 255-value row in a batch of six triggers the plural "embeddings" message.
    rows[4].resize(255);
    const std::vector<Case> cases = {
        {[&] { plda.transform(rows); }, OfflineDiarizationError::Kind::invalidConfiguration,
         "Invalid configuration: Expected 256-dim embeddings, got 255"},
        {[&] { plda.transform(std::vector<float>(192)); },
         OfflineDiarizationError::Kind::invalidConfiguration,
         "Invalid configuration: Expected 256-dim embedding, got 192"},
        {[&] {
             // transformBatch takes at most 32 rows and does not slice the way transform does.
             const auto many = embeddings(33);
             plda.transformBatch(many);
         },
         OfflineDiarizationError::Kind::invalidBatchSize,
         "Invalid batch size: PldaRho batch size must be <= 32, got 33"},
        // A model answering [N, 64] fails cleanly instead of being read past its end.
        {[&] { transform(64).transform(embeddings(3)); }, OfflineDiarizationError::Kind::processingFailed,
         "Processing failed: PldaRho output rho holds 192 values (shape [3, 64]), expected 384 (3 × 128)"},
    };
    // Each call must throw the listed kind, with the message prefixed by that kind.
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.message;
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(PLDAScoreTest, CosineOfTwoRhoVectors) {
    // Scoring needs no model, so a null model and empty psi are enough.
    const PLDATransform plda(nullptr, {});
    std::vector<double> a(128, 0.0), b(128, 0.0);
    a[0] = 1;
    b[0] = 1;
    b[1] = 1;
    // (1, 0, …) against (1, 1, 0, …) gives 1/√2.
    EXPECT_NEAR(plda.score(a, b), std::sqrt(0.5), 1e-12);
    // Equal vectors of 127 values score 0, as do a zero vector and a 64-value vector against a
    // 128-value one.
    EXPECT_EQ(plda.score(std::vector<double>(127, 1.0), std::vector<double>(127, 1.0)), 0.0);
    EXPECT_EQ(plda.score(a, std::vector<double>(128, 0.0)), 0.0);
    EXPECT_EQ(plda.score(a, std::vector<double>(64, 1.0)), 0.0);
}

class PLDAParametersTest : public ::testing::Test {
protected:
    // Creates the parent folders first, so each test can place the file at any depth.
    void writeFile(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // Puts any JSON value where the loader reads tensors.psi.data_base64.
    static std::string withData(const nlohmann::json& data) {
        return nlohmann::json{{"tensors", {{"psi", {{"data_base64", data}}}}}}.dump();
    }
    testing::TemporaryDirectory directory_;
};

TEST_F(PLDAParametersTest, FindsTheFileInTheFolderFirstThenItsRepositorySubfolders) {
    const auto root = directory_.path();
    const std::string file = "plda-parameters.json";
    writeFile(root / (folderName(Repo::diarizer) + "-offline") / file,
              testing::offlinePldaParametersJson(std::vector<float>{1.5f, -2.0f}));
    // Only the folderName-with-suffix subfolder holds a file yet, and it is found.
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(root), (std::vector<double>{1.5, -2.0}));
    writeFile(root / name(Repo::diarizer) / file,
              testing::offlinePldaParametersJson(std::vector<float>{3.0f}));
    // The name(Repo::diarizer) subfolder is preferred over the suffixed one.
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(root), (std::vector<double>{3.0}));
    writeFile(root / file, testing::offlinePldaParametersJson(testing::offlinePldaPsi()));
    const auto psi = OfflineDiarizerModels::loadPLDAPsi(root);
    ASSERT_EQ(psi.size(), 128u);
    // A file at the root wins over both subfolders. Its psi is the generator's 128 values, the
    // last being 0.5 + 127/256.
    EXPECT_EQ(psi[127], 0.5 + 127.0 / 256.0);
    try {
        // A folder holding none of the three files must fail with its own path in the message.
        OfflineDiarizerModels::loadPLDAPsi(root / "empty");
        FAIL();
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Processing failed: PLDA parameters file not found in " + (root / "empty").string());
    }
}

TEST_F(PLDAParametersTest, DecodesWholeFloatsAndRefusesWhatIsNotThere) {
    const auto folder = directory_.path();
    // 512 bytes and 514 bytes of Base64 both give 128 floats; the trailing bytes are ignored.
    const auto full = testing::offlinePldaParametersJson(testing::offlinePldaPsi());
    const auto encoded = nlohmann::json::parse(full)["tensors"]["psi"]["data_base64"].get<std::string>();
    // 128 floats are 512 bytes, and 4 × ⌈512/3⌉ = 684 characters, one of them '=' padding.
    EXPECT_EQ(encoded.size(), 684u);  // 512 bytes
    writeFile(folder / "plda-parameters.json", withData(encoded));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder).size(), 128u);
    const auto psi = OfflineDiarizerModels::loadPLDAPsi(folder);
    // 514 bytes (the same 512 and two zero bytes): the same 128 values;
    // characters outside the alphabet are skipped.
    ASSERT_EQ(encoded.back(), '=');
    // Dropping the '=' and appending "AAA==" adds two zero bytes, 514 in all. 514/4 still gives
    // 128 whole floats, and the 2 leftover bytes are dropped.
    std::string longer = encoded.substr(0, encoded.size() - 1) + "AAA==";
    // The newline, space and tab land inside the data and must be skipped.
    longer.insert(10, "\n \t");
    writeFile(folder / "plda-parameters.json", withData(longer));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder), psi);

    struct Case {
        std::string content;
        std::string message;
    };
    // "AAAA" decodes to 3 bytes, too few for one float. A number instead of a string and a missing
    // psi tensor both fail to decode.
    for (const auto& [content, message] : std::vector<Case>{
             {withData("AAAA"), "Processing failed: PLDA psi tensor is empty"},
             {withData(12), "Processing failed: Failed to decode PLDA psi parameters"},
             {nlohmann::json{{"tensors", {{"mu", 1}}}}.dump(),
              "Processing failed: Failed to decode PLDA psi parameters"},
         }) {
        writeFile(folder / "plda-parameters.json", content);
        try {
            OfflineDiarizerModels::loadPLDAPsi(folder);
            ADD_FAILURE() << message;
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
    writeFile(folder / "plda-parameters.json", "not json");
    // Malformed JSON surfaces as the JSON library's parse_error, not as an
    // OfflineDiarizationError.
    EXPECT_THROW(OfflineDiarizerModels::loadPLDAPsi(folder), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace tessaphone
