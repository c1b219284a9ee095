#include <gtest/gtest.h>
#include <stdexcept>

#include "tests/support/AudioSignals.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"

namespace tessaphone {
namespace {

TEST(StreamingAsrUtilsTest, AppendsTargetBuffersAsTheyAreAndConvertsOthers) {
    StreamingAudioConverter converter;
    std::vector<float> samples = {7.0f};
    const auto tone = testing::sine(440, 16000, 1600, 0.25f);
    StreamingAsrUtils::appendAudio(*testing::makeFloatBuffer({tone}, 16000), converter, samples);
    ASSERT_EQ(samples.size(), 1601u);
    EXPECT_EQ(samples[0], 7.0f);
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), samples.begin() + 1));

    // 48 kHz stereo: mono at 16 kHz, the tone kept; the resampler's look-ahead comes with the end.
    const auto left = testing::sine(440, 48000, 48000, 0.5f);
    const std::vector<float> silent(48000, 0.0f);
    std::vector<float> converted;
    StreamingAsrUtils::appendAudio(*testing::makeFloatBuffer({left, silent}, 48000), converter, converted);
    EXPECT_LT(converted.size(), 16000u);
    StreamingAsrUtils::finishAudio(converter, converted);
    EXPECT_EQ(converted.size(), 16000u);
    EXPECT_NEAR(testing::zeroCrossingFrequency(converted, 16000), 440.0, 2.0);
}

TEST(StreamingAsrUtilsTest, RemainingAudioIsPaddedToOneChunk) {
    struct Row {
        size_t samples;
        bool processed;
        size_t real;  // leading samples passed unchanged; the rest of the chunk is zeros
    };
    const Row rows[] = {{0, false, 0}, {100, true, 100}, {2560, true, 2560}, {3000, true, 2560}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.samples);
        std::vector<float> buffer(row.samples);
        for (size_t i = 0; i < row.samples; ++i)
            buffer[i] = static_cast<float>(i + 1);
        std::vector<std::vector<float>> chunks;
        const bool processed = StreamingAsrUtils::processRemainingAudio(
            buffer, 2560,
            [&](std::span<const float> chunk) { chunks.emplace_back(chunk.begin(), chunk.end()); });
        EXPECT_EQ(processed, row.processed);
        EXPECT_TRUE(buffer.empty());
        if (!row.processed) {
            EXPECT_TRUE(chunks.empty());
            continue;
        }
        ASSERT_EQ(chunks.size(), 1u);
        ASSERT_EQ(chunks[0].size(), 2560u);
        for (size_t i = 0; i < 2560; ++i)
            ASSERT_EQ(chunks[0][i], i < row.real ? static_cast<float>(i + 1) : 0.0f) << i;
    }

    // A failing chunk keeps the padded buffer.
    std::vector<float> buffer(100, 1.0f);
    EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(
                     buffer, 2560, [](std::span<const float>) { throw std::runtime_error("model failed"); }),
                 std::runtime_error);
    EXPECT_EQ(buffer.size(), 2560u);
}

TEST(StreamingAsrUtilsTest, SharedStateResetsAndTokensDecode) {
    std::vector<float> audio = {1, 2, 3};
    std::vector<int64_t> tokens = {4, 5};
    int64_t chunks = 9;
    StreamingAsrUtils::resetSharedState(audio, tokens, chunks);
    EXPECT_TRUE(audio.empty());
    EXPECT_TRUE(tokens.empty());
    EXPECT_EQ(chunks, 0);

    testing::TemporaryDirectory directory;
    const std::string vocabulary = R"({"1": "\u2581hel", "2": "lo", "3": "\u2581world"})";
    testing::writeBytes(directory.path() / "vocab.json",
                        std::as_bytes(std::span(vocabulary.data(), vocabulary.size())));
    const Tokenizer tokenizer(directory.path() / "vocab.json");
    EXPECT_EQ(StreamingAsrUtils::decodeTokens(std::vector<int64_t>{1, 2, 3}, tokenizer), "hello world");
    EXPECT_EQ(StreamingAsrUtils::decodeTokens(std::vector<int64_t>{1, 42, 2}, tokenizer), "hello");
    EXPECT_EQ(StreamingAsrUtils::decodeTokens(std::vector<int64_t>{}, tokenizer), "");
}

}  // namespace
}  // namespace tessaphone
