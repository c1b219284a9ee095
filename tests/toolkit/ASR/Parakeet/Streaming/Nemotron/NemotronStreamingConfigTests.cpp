// The English Nemotron model's metadata, chunk sizes, mel front end and the chunk pipeline's array
// helpers.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <numeric>

#include "tests/support/FailureOf.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "toolkit/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"

namespace tessaphone {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

class NemotronStreamingConfigTest : public ::testing::Test {
protected:
    NemotronStreamingConfig read(const std::string& text) {
        const auto file = directory_.path() / "metadata.json";
        // The file is truncated so each case in a loop replaces the last one. The temporary stream
        // is flushed and closed at the end of this statement, before the constructor below reads
        // the file.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        // Anything the constructor throws reaches the caller unchanged. The format tests rely on
        // this to see both the ASRError and the raw JSON parse exception.
        return NemotronStreamingConfig(file);
    }

    // Holds the one metadata.json that every read in a test rewrites. It lives as long as the
    // fixture.
    testing::TemporaryDirectory directory_;
};

// A default-constructed config is 224 mel frames per 2240 ms, so one mel frame is 10 ms. 35840
// samples is 2240 ms at 16 samples per ms. 233 is 224 plus the 9 kept frames, just as the file
// fallback below has 121 = 112 + 9.
TEST_F(NemotronStreamingConfigTest, DefaultsDescribeThe2240msModel) {
    const NemotronStreamingConfig config;
    EXPECT_EQ(config.chunkMelFrames, 224);
    EXPECT_EQ(config.chunkMs, 2240);
    EXPECT_EQ(config.totalMelFrames, 233);
    EXPECT_EQ(config.chunkSamples(), 35840);
    EXPECT_EQ(config.cacheChannelShape, (std::vector<int64_t>{1, 24, 70, 1024}));
    EXPECT_EQ(config.cacheTimeShape, (std::vector<int64_t>{1, 24, 1024, 8}));
}

// A config read from a file starts from the 1120 ms values, not the 2240 ms defaults. Each key
// replaces its fallback only when it holds an integer that fits, and a bad key leaves the other
// keys alone.
TEST_F(NemotronStreamingConfigTest, EveryKeyFallsBackOnItsOwnToThe1120msModel) {
    struct Case {
        const char* json;
        int64_t chunkMelFrames, chunkMs, preEncodeCache, totalMelFrames;
    };
    // Reading does not check that keys agree with each other: 224 frames with 1120 ms is kept as
    // written. A fractional value, a quoted number and 2^64−1 (which does not fit int64) each keep
    // the fallback.
    const Case cases[] = {
        {"{}", 112, 1120, 9, 121},
        {R"({"chunk_mel_frames": 224})", 224, 1120, 9, 121},
        {R"({"pre_encode_cache": 9.5})", 112, 1120, 9, 121},
        {R"({"pre_encode_cache": "9"})", 112, 1120, 9, 121},
        {R"({"chunk_mel_frames": 56, "chunk_ms": 560, "pre_encode_cache": 9, "total_mel_frames": 65})", 56, 560, 9, 65},
        {R"({"chunk_ms": 18446744073709551615})", 112, 1120, 9, 121},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto config = read(c.json);
        EXPECT_EQ(config.chunkMelFrames, c.chunkMelFrames);
        EXPECT_EQ(config.chunkMs, c.chunkMs);
        EXPECT_EQ(config.preEncodeCache, c.preEncodeCache);
        EXPECT_EQ(config.totalMelFrames, c.totalMelFrames);
        EXPECT_EQ(config.blankIdx, 1024);
        EXPECT_EQ(config.decoderHidden, 640);
    }
    // A shape with one non-integer element falls back whole to {1, 24, 1024, 8}. An all-integer
    // shape is taken as written, even at rank 3, because rank is not checked while reading.
    EXPECT_EQ(read(R"({"cache_time_shape": [1, 2, 3.5]})").cacheTimeShape, (std::vector<int64_t>{1, 24, 1024, 8}));
    EXPECT_EQ(read(R"({"cache_time_shape": [1, 2, 3]})").cacheTimeShape, (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(NemotronStreamingConfigTest, OnlyAJsonObjectIsAConfiguration) {
    // Valid JSON that is not an object is refused as processingFailed with this exact message.
    EXPECT_EQ(testing::failureOf<ASRError>([&] { read("[1, 2]"); }, ASRError::Kind::processingFailed),
              "ASR processing failed: Invalid metadata.json format");
    // Malformed text is not translated into an ASRError; the parser's own exception comes through.
    // For a missing file only the fact of a throw is pinned.
    EXPECT_THROW(read("{not json"), nlohmann::json::exception);
    EXPECT_ANY_THROW(NemotronStreamingConfig(directory_.path() / "missing.json"));
}

// Reading never refuses these values; only validate() does. The refusal must be a processingFailed
// ASRError whose message names the offending key.
TEST_F(NemotronStreamingConfigTest, ValidationRefusesGeometriesTheRecognizerCannotRun) {
    struct Case {
        const char* json;
        const char* key;
    };
    // pre_encode_cache must lie in [0, total_mel_frames]. Against the fallback window of 121, 122
    // is refused and 121 accepted. blank_idx must fit in int32: 2147483647 passes, while
    // 2147483648 and −2147483649 fail. Shapes may be neither empty nor have a zero dimension.
    const Case refused[] = {
        {R"({"chunk_mel_frames": 0})", "chunk_mel_frames"},
        {R"({"chunk_mel_frames": 9223372036854775807})", "chunk_mel_frames"},
        {R"({"mel_features": 0})", "mel_features"},
        {R"({"decoder_layers": -1})", "decoder_layers"},
        {R"({"decoder_hidden": 0})", "decoder_hidden"},
        {R"({"pre_encode_cache": -1})", "pre_encode_cache"},
        {R"({"pre_encode_cache": 122})", "pre_encode_cache"},
        {R"({"cache_channel_shape": [1, 0, 70, 1024]})", "cache_channel_shape"},
        {R"({"cache_time_shape": []})", "cache_time_shape"},
        {R"({"blank_idx": 2147483648})", "blank_idx"},
        {R"({"blank_idx": -2147483649})", "blank_idx"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.json);
        const auto config = read(c.json);
        // A try block is used instead of EXPECT_THROW so that the error's kind and message can be
        // checked.
        try {
            config.validate();
            ADD_FAILURE() << "accepted";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
            EXPECT_NE(std::string(error.what()).find(c.key), std::string::npos) << error.what();
        }
    }
    // The boundary values on the accepted side, plus the all-fallback config.
    for (const char* accepted : {"{}", R"({"pre_encode_cache": 0})", R"({"pre_encode_cache": 121})",
                                 R"({"blank_idx": 2147483647})"}) {
        SCOPED_TRACE(accepted);
        EXPECT_NO_THROW(read(accepted).validate());
    }
    // The built-in 2240 ms defaults must pass their own validation.
    EXPECT_NO_THROW(NemotronStreamingConfig().validate());
}

TEST(NemotronChunkSizeTest, SizesNameTheirRepositoryAndFolder) {
    // The loop below relies on allCases listing the sizes in the order 2240, 1120, 560.
    const auto cases = platform::allCases<NemotronChunkSize>();
    ASSERT_EQ(cases.size(), 3u);
    const std::pair<int64_t, Repo> expected[] = {{2240, Repo::nemotronStreaming2240},
                                                 {1120, Repo::nemotronStreaming1120},
                                                 {560, Repo::nemotronStreaming560}};
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rawValue(cases[i]), expected[i].first);
        EXPECT_EQ(repo(cases[i]), expected[i].second);
        EXPECT_EQ(subdirectory(cases[i]), "nemotron_coreml_" + std::to_string(expected[i].first) + "ms");
        // The folder in the hub repository is the catalogue's sub-path.
        EXPECT_EQ(subPath(repo(cases[i])), subdirectory(cases[i]));
        // The raw millisecond value maps back to the same case.
        EXPECT_EQ(platform::fromRawValue<NemotronChunkSize>(expected[i].first), cases[i]);
    }
    // A millisecond count that matches no size gives an empty result.
    EXPECT_FALSE(platform::fromRawValue<NemotronChunkSize>(int64_t{1000}));
    // One folder name is spelled out literally, so the pattern is not checked only against itself.
    EXPECT_EQ(subdirectory(NemotronChunkSize::ms560), "nemotron_coreml_560ms");
}

// The frame count is samples / 160 + 1, with 160 samples per mel frame (35840 / 224). So 35840
// gives 225, 17920 gives 113, 8960 gives 57, and a single sample still gives one frame. The band
// count passed to make() becomes the middle dimension.
TEST(NemotronMelExtractorTest, AChunkGivesOneFrameMoreThanItsMelFrames) {
    const auto extractor = NemotronMelExtractor::make(128);
    for (const auto& [samples, frames] : {std::pair<size_t, int64_t>{35840, 225}, {17920, 113}, {8960, 57}, {1, 1}}) {
        const std::vector<float> chunk(samples, 0.01f);
        const auto mel = extractor.melSpectrogram(chunk);
        EXPECT_EQ(mel->shape(), (std::vector<int64_t>{1, 128, frames})) << samples;
    }
}

// The second half starts at 8960 = 56 × 160 samples, so whole-signal frame 56 and second-half
// frame 0 cover the same audio. Two sines at different rates put energy in many bands. The sum of
// differences across all 128 bands must exceed 1.0 at the seam, because the second call pads and
// pre-emphasises from its own start. Ten frames later the two results must agree within 1e-3.
TEST(NemotronMelExtractorTest, EachChunkIsPaddedAndPreEmphasisedOnItsOwn) {
    const auto extractor = NemotronMelExtractor::make(128);
    std::vector<float> signal(17920);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = 0.3f * std::sin(0.05f * static_cast<float>(i)) + 0.1f * std::sin(0.31f * static_cast<float>(i));
    const auto whole = extractor.melSpectrogram(signal);
    const auto second = extractor.melSpectrogram(std::span<const float>(signal).subspan(8960));
    // Frame 56 of the whole signal sits where frame 0 of the second half does.
    double difference = 0;
    for (int64_t m = 0; m < 128; ++m)
        difference += std::abs(whole->value(std::vector<int64_t>{0, m, 56}) - second->value(std::vector<int64_t>{0, m, 0}));
    EXPECT_GT(difference, 1.0);
    // Away from the seam the two agree.
    for (int64_t m = 0; m < 128; m += 9)
        EXPECT_NEAR(whole->value(std::vector<int64_t>{0, m, 66}), second->value(std::vector<int64_t>{0, m, 10}), 1e-3);
}

// Array helpers -------------------------------------------------------------------------------------

/// A [1, rows, columns] fp32 view over `storage` with padded strides (row stride columns + 3,
/// column stride 2); element [0, r, c] holds value(r, c).
std::shared_ptr<MLMultiArray> stridedArray(std::vector<float>& storage, int64_t rows, int64_t columns,
                                           float (*value)(int64_t, int64_t)) {
    // Both strides differ from a dense layout, so a reader that ignores strides reads the wrong
    // elements.
    const int64_t columnStride = 2;
    const int64_t rowStride = columns * columnStride + 3;
    // Every slot starts at −999. Reading a padding slot by mistake therefore gives a value that no
    // test expects. With rows 4 and columns 6 the row stride is 15 and the storage holds 61
    // floats.
    storage.assign(static_cast<size_t>(rows * rowStride + 1), -999.0f);
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c)
            storage[static_cast<size_t>(r * rowStride + c * columnStride)] = value(r, c);
    }
    // The outer stride is rows × rowStride. The array points into storage.data(), so every test
    // keeps its storage vector in scope while using the array.
    return std::make_shared<MLMultiArray>(storage.data(), std::vector<int64_t>{1, rows, columns},
                                          MLMultiArrayDataType::float32,
                                          std::vector<int64_t>{rows * rowStride, rowStride, columnStride});
}

// Each (band, frame) pair gets a distinct whole number: band 2, frame 5 gives 2005.
float chunkValue(int64_t band, int64_t frame) {
    return static_cast<float>(band * 1000 + frame);
}
// Cache values are negative and end in .5, for example band 1, frame 2 gives −1002.5. They can
// never equal a chunk value or the −999 padding.
float cacheValue(int64_t band, int64_t frame) {
    return -static_cast<float>(band * 1000 + frame) - 0.5f;
}

// Reads element [0, band, frame] through the array's strides.
double at(const MLMultiArray& array, int64_t band, int64_t frame) {
    return array.value(std::vector<int64_t>{0, band, frame});
}

// With a window of 8 frames and 3 kept frames, the encoder input is [1, 4, 8]. Frames 0 to 2 come
// from the cache, and chunk frames 0 to 4 fill frames 3 to 7.
TEST(NemotronChunkArraysTest, TheEncoderInputHoldsTheKeptFramesThenTheChunk) {
    NemotronStreamingConfig config;
    config.melFeatures = 4;
    config.preEncodeCache = 3;
    config.totalMelFrames = 8;
    std::vector<float> chunkStorage, cacheStorage;
    const auto chunk = stridedArray(chunkStorage, 4, 6, chunkValue);
    const auto cache = stridedArray(cacheStorage, 4, 3, cacheValue);

    // Without a cache, as at the start of a stream, the kept region is filled with zeros.
    const auto first = StreamingNemotronAsrManager::prependMelCache(*chunk, nullptr, config);
    ASSERT_EQ(first->shape(), (std::vector<int64_t>{1, 4, 8}));
    const auto input = StreamingNemotronAsrManager::prependMelCache(*chunk, cache.get(), config);
    for (int64_t band = 0; band < 4; ++band) {
        for (int64_t frame = 0; frame < 3; ++frame) {
            EXPECT_EQ(at(*first, band, frame), 0.0);
            EXPECT_EQ(at(*input, band, frame), cacheValue(band, frame));
        }
        // Five of the chunk's six frames fit behind the kept ones; the last never reaches the encoder.
        for (int64_t frame = 3; frame < 8; ++frame)
            EXPECT_EQ(at(*input, band, frame), chunkValue(band, frame - 3));
    }

    // The kept frames are the chunk's last ones, including the one the encoder never saw.
    const auto kept = StreamingNemotronAsrManager::extractMelCache(*chunk, 3);
    ASSERT_EQ(kept->shape(), (std::vector<int64_t>{1, 4, 3}));
    for (int64_t band = 0; band < 4; ++band) {
        for (int64_t frame = 0; frame < 3; ++frame)
            EXPECT_EQ(at(*kept, band, frame), chunkValue(band, 3 + frame));
    }
    // Asking for more frames than the chunk has gives all six.
    EXPECT_EQ(StreamingNemotronAsrManager::extractMelCache(*chunk, 10)->shape(), (std::vector<int64_t>{1, 4, 6}));
}

// The arrays have 5 bands but melFeatures is 3, so only the first three bands are copied.
TEST(NemotronChunkArraysTest, CopiesAreClippedToTheWindowAndTheBands) {
    NemotronStreamingConfig config;
    config.melFeatures = 3;
    config.preEncodeCache = 2;
    config.totalMelFrames = 4;
    std::vector<float> chunkStorage, cacheStorage;
    const auto shortChunk = stridedArray(chunkStorage, 5, 1, chunkValue);
    const auto wideCache = stridedArray(cacheStorage, 5, 7, cacheValue);
    // The cache is copied up to the window width, min(7, 4) = 4 frames. The chunk is then written
    // from frame preEncodeCache = 2 onward, overwriting only frame 2. So frame 3 still holds cache
    // frame 3.
    const auto input = StreamingNemotronAsrManager::prependMelCache(*shortChunk, wideCache.get(), config);
    ASSERT_EQ(input->shape(), (std::vector<int64_t>{1, 3, 4}));
    for (int64_t band = 0; band < 3; ++band) {
        // The kept frames fill the window from the front (here all of it), then the chunk's one frame.
        EXPECT_EQ(at(*input, band, 0), cacheValue(band, 0));
        EXPECT_EQ(at(*input, band, 1), cacheValue(band, 1));
        EXPECT_EQ(at(*input, band, 2), chunkValue(band, 0));
        EXPECT_EQ(at(*input, band, 3), cacheValue(band, 3));
    }
    // A window shorter than the kept frames.
    config.preEncodeCache = 6;
    config.totalMelFrames = 4;
    const auto clipped = StreamingNemotronAsrManager::prependMelCache(*shortChunk, wideCache.get(), config);
    EXPECT_EQ(at(*clipped, 2, 3), cacheValue(2, 3));
}

TEST(NemotronChunkArraysTest, EncoderFramesAndDecoderStepsAreReadThroughStrides) {
    std::vector<float> encodedStorage;
    const auto encoded = stridedArray(encodedStorage, 5, 4, chunkValue);
    // Column 2 of every row is gathered into a [1, rows, 1] array.
    const auto step = StreamingNemotronAsrManager::extractEncoderStep(*encoded, 2);
    ASSERT_EQ(step->shape(), (std::vector<int64_t>{1, 5, 1}));
    for (int64_t i = 0; i < 5; ++i)
        EXPECT_EQ(at(*step, i, 0), chunkValue(i, 2));
    // Index 4 equals the frame count, so it is outside the array and throws.
    EXPECT_THROW(StreamingNemotronAsrManager::extractEncoderStep(*encoded, 4), ASRError);

    // Takes the first column, frame 0, of every row.
    const auto slice = StreamingNemotronAsrManager::sliceDecoderOutput(*encoded);
    ASSERT_EQ(slice->shape(), (std::vector<int64_t>{1, 5, 1}));
    for (int64_t i = 0; i < 5; ++i)
        EXPECT_EQ(at(*slice, i, 0), chunkValue(i, 0));

    // Outputs of another rank are refused rather than read out of bounds.
    const MLMultiArray flat(std::vector<int64_t>{5, 4}, MLMultiArrayDataType::float32);
    EXPECT_THROW(StreamingNemotronAsrManager::extractEncoderStep(flat, 0), ASRError);
    EXPECT_THROW(StreamingNemotronAsrManager::sliceDecoderOutput(flat), ASRError);
    // A zero leading dimension is refused as well.
    const MLMultiArray empty(std::vector<int64_t>{0, 5, 4}, MLMultiArrayDataType::float32);
    EXPECT_THROW(StreamingNemotronAsrManager::extractEncoderStep(empty, 0), ASRError);
}

}  // namespace
}  // namespace tessaphone
