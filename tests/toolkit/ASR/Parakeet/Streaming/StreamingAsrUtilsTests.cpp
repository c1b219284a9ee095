/*
 * Each test here checks one streaming helper against values worked out by hand. The helpers append
 * audio through a converter, drain the leftover buffer in padded fixed-size chunks, drop consumed
 * samples from the front, reset the shared decoder state, and turn token ids into text. Inputs are
 * built in memory, or as a vocabulary file in a temporary directory, so no model is involved.
 */
#include <gtest/gtest.h>
#include <stdexcept>

#include "tests/support/AudioSignals.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"

namespace tessaphone {
namespace {

// A 16 kHz mono buffer needs no conversion, so its 1600 samples land after the existing 7.0. That
// makes 1601, and they match the tone sample for sample.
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
    // 48000 stereo frames at 48 kHz are one second, which becomes 16000 samples at 16 kHz once
    // flushed. Before finishAudio the resampler still holds its look-ahead, hence fewer than
    // 16000.
    EXPECT_LT(converted.size(), 16000u);
    StreamingAsrUtils::finishAudio(converter, converted);
    EXPECT_EQ(converted.size(), 16000u);
    // The zero-crossing rate shows that the 440 Hz tone survived downmixing and resampling, to
    // within 2 Hz.
    EXPECT_NEAR(testing::zeroCrossingFrequency(converted, 16000), 440.0, 2.0);
}

TEST(StreamingAsrUtilsTest, RemainingAudioIsProcessedWholeWithTheLastChunkPadded) {
    struct Row {
        size_t samples;
        size_t chunks;  // chunks of 2560 passed; every sample in order, then zeros up to the last's end
    };
    // Worked rows: 3000 samples make one full chunk of 2560 plus a 440-sample remainder padded to
    // 2560, so two chunks. 7681 is three full chunks plus one sample, so four. Zero samples call
    // nothing and report false.
    const Row rows[] = {{0, 0}, {100, 1}, {2560, 1}, {3000, 2}, {5120, 2}, {7681, 4}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.samples);
        std::vector<float> buffer(row.samples);
        // Samples are numbered from 1, so a zero can only come from padding and any reordering
        // shows.
        for (size_t i = 0; i < row.samples; ++i)
            buffer[i] = static_cast<float>(i + 1);
        std::vector<float> passed;
        size_t chunks = 0;
        const bool processed = StreamingAsrUtils::processRemainingAudio(buffer, 2560, [&](std::span<const float> chunk) {
            ASSERT_EQ(chunk.size(), 2560u);
            passed.insert(passed.end(), chunk.begin(), chunk.end());
            ++chunks;
        });
        EXPECT_EQ(processed, row.samples > 0);
        // On success the buffer is emptied whatever its length.
        EXPECT_TRUE(buffer.empty());
        EXPECT_EQ(chunks, row.chunks);
        ASSERT_EQ(passed.size(), row.chunks * 2560);
        for (size_t i = 0; i < passed.size(); ++i)
            ASSERT_EQ(passed[i], i < row.samples ? static_cast<float>(i + 1) : 0.0f) << i;
    }

    // A failing chunk stays at the front of the buffer (padded when it was the last); the chunks
    // before it are gone.
    for (const size_t failing : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(failing);
        // The buffer holds 2660 samples: one full chunk and a 100-sample remainder. Failing call 0
        // throws on the full chunk, so nothing is removed. Failing call 1 throws on the padded
        // remainder after the first chunk has been dropped, leaving 2560 samples whose index 100
        // is the first padding zero.
        std::vector<float> buffer(2560 + 100, 1.0f);
        size_t calls = 0;
        EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(buffer, 2560,
                                                              [&](std::span<const float>) {
                                                                  if (calls++ == failing)
                                                                      throw std::runtime_error("model failed");
                                                              }),
                     std::runtime_error);
        EXPECT_EQ(buffer.size(), failing == 0 ? 2660u : 2560u);
        if (failing == 1) {
            EXPECT_EQ(buffer[100], 0.0f);
        }
    }
}

TEST(StreamingAsrUtilsTest, ConsumedSamplesLeaveTheFrontInOneMove) {
    struct Row {
        size_t consumed;
        std::vector<float> left;
    };
    // Consuming more than the buffer holds (9 of 4) empties it rather than failing, and every row
    // expects the counter set back to zero.
    const Row rows[] = {{0, {1, 2, 3, 4}}, {1, {2, 3, 4}}, {3, {4}}, {4, {}}, {9, {}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.consumed);
        std::vector<float> samples = {1, 2, 3, 4};
        size_t consumed = row.consumed;
        StreamingAsrUtils::dropConsumed(samples, consumed);
        EXPECT_EQ(samples, row.left);
        EXPECT_EQ(consumed, 0u);
    }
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
    // Pieces that start with the marker open a new word and others attach to the previous piece,
    // so three ids give two words.
    EXPECT_EQ(StreamingAsrUtils::decodeTokens(std::vector<int64_t>{1, 2, 3}, tokenizer), "hello world");
    // Id 42 is not in the vocabulary and is skipped, so only the first two pieces are joined.
    EXPECT_EQ(StreamingAsrUtils::decodeTokens(std::vector<int64_t>{1, 42, 2}, tokenizer), "hello");
    EXPECT_EQ(StreamingAsrUtils::decodeTokens(std::vector<int64_t>{}, tokenizer), "");
}

}  // namespace
}  // namespace tessaphone
