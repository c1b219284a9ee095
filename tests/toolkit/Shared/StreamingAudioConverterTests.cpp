/*
 * Checks StreamingAudioConverter against a one-shot AudioConverter conversion of the same signal.
 * A stream fed in pieces and then finished must give the same sample count as the whole
 * conversion, within 1e-5 per sample. The tests cover arbitrary piece sizes, mono spans given with
 * their rate, input already at the target format, a change of format mid-stream, reset(),
 * non-finite samples and the constructor's target rate. The helpers cut channel vectors into frame
 * ranges, drive one converter piece by piece through to finish(), and measure the largest
 * per-sample difference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/log/LogSink.hpp"
#include "tests/support/AudioSignals.hpp"
#include "tests/support/RecordingLogSink.hpp"
#include "toolkit/Shared/AudioConverter.hpp"
#include "toolkit/Shared/StreamingAudioConverter.hpp"

namespace tessaphone {
namespace {

using platform::audio::AudioFormat;
using platform::audio::PCMBuffer;
using testing::makeFloatBuffer;
using testing::noise;
using testing::sine;

using Channels = std::vector<std::vector<float>>;

/// Frames [first, first + count) of every channel.
Channels slice(const Channels& channels, size_t first, size_t count) {
    // Copies the frame range out of each channel; first + count must not exceed any channel's
    // length.
    Channels part;
    for (const auto& channel : channels)
        part.emplace_back(channel.begin() + static_cast<std::ptrdiff_t>(first),
                          channel.begin() + static_cast<std::ptrdiff_t>(first + count));
    return part;
}

/// The stream fed to `converter` in pieces of the given sizes (cycled), then finished.
std::vector<float> streamInPieces(StreamingAudioConverter& converter, const Channels& channels, double rate,
                                  const std::vector<size_t>& sizes) {
    std::vector<float> result;
    // The frame count comes from the first channel, so all channels must be the same length.
    const size_t total = channels.front().size();
    for (size_t first = 0, i = 0; first < total; ++i) {
        // Sizes are cycled and the last piece is clipped to what remains. With {7} and 88200
        // frames this gives 12600 pieces; with {441} it gives exactly 200.
        const size_t count = std::min(sizes[i % sizes.size()], total - first);
        const auto part = converter.convert(*makeFloatBuffer(slice(channels, first, count), rate));
        result.insert(result.end(), part.begin(), part.end());
        first += count;
    }
    // finish() flushes the samples the converter is still holding back; without it the result
    // would be short.
    const auto tail = converter.finish();
    result.insert(result.end(), tail.begin(), tail.end());
    return result;
}

double largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    // Only the common prefix is compared, so callers assert equal sizes first.
    double largest = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        largest = std::max(largest, std::abs(static_cast<double>(a[i]) - b[i]));
    return largest;
}

/// Two seconds of 44.1 kHz stereo with different content on each side.
Channels stereoAt44k() {
    // 88200 frames are two seconds at 44.1 kHz. The right channel is seeded noise plus a 6800 Hz
    // tone, so a wrong downmix or a wrong channel order would show.
    const size_t n = 88200;
    auto left = sine(440, 44100, n, 0.4f);
    auto right = noise(n, 7, 0.3f);
    const auto high = sine(6800, 44100, n, 0.2f);
    for (size_t i = 0; i < n; ++i)
        right[i] += high[i];
    return {left, right};
}

TEST(StreamingAudioConverterTest, AnySplitOfAStreamGivesTheSamplesOfTheWholeStream) {
    const auto channels = stereoAt44k();
    const auto whole =
        AudioConverter().convertBuffer(*makeFloatBuffer(channels, 44100), *AudioFormat::standard(16000, 1));
    // Two seconds at 16 kHz mono is 32000 samples.
    ASSERT_EQ(whole.size(), 32000u);

    // The fixed seed makes the 64 mixed piece sizes, each between 1 and 5000 frames, the same on
    // every run.
    std::mt19937 random(3);
    std::vector<size_t> mixed(64);
    for (auto& size : mixed)
        size = std::uniform_int_distribution<size_t>(1, 5000)(random);
    // The splits range from single frames up to the whole 88200-frame signal in one piece.
    const std::vector<std::vector<size_t>> splits = {{1}, {7}, {100}, {441}, {4410}, {88200}, mixed};

    StreamingAudioConverter converter;  // one converter for every stream: finish() starts the next afresh
    for (const auto& sizes : splits) {
        // Labels any failure with the split's first size so the failing split can be told apart.
        SCOPED_TRACE(std::to_string(sizes.front()) + (sizes.size() > 1 ? " (mixed sizes)" : ""));
        const auto streamed = streamInPieces(converter, channels, 44100, sizes);
        ASSERT_EQ(streamed.size(), whole.size());
        EXPECT_LE(largestDifference(streamed, whole), 1e-5);
    }
}

TEST(StreamingAudioConverterTest, MonoSamplesAtAGivenRateAreOneStreamToo) {
    const auto samples = sine(1000, 48000, 48000, 0.5f);
    const auto whole = AudioConverter().resampleWithAVAudio(samples, 48000, 16000);
    StreamingAudioConverter converter;
    std::vector<float> streamed;
    // 48000 samples in 160-sample pieces make exactly 300 calls.
    for (size_t first = 0; first < samples.size(); first += 160) {
        const auto part =
            converter.convert(std::span<const float>(samples).subspan(first, std::min<size_t>(160, samples.size() - first)), 48000);
        streamed.insert(streamed.end(), part.begin(), part.end());
    }
    // The filter's look-ahead is held back until the stream ends.
    EXPECT_LT(streamed.size(), whole.size());
    const auto tail = converter.finish();
    streamed.insert(streamed.end(), tail.begin(), tail.end());
    ASSERT_EQ(streamed.size(), whole.size());
    EXPECT_LE(largestDifference(streamed, whole), 1e-5);
    // Once the stream has been finished, a second finish() has nothing left to give.
    EXPECT_TRUE(converter.finish().empty());
}

TEST(StreamingAudioConverterTest, TargetFormatPassesThroughAndAFormatChangeEndsTheStreamBefore) {
    StreamingAudioConverter converter;
    const auto direct = sine(300, 16000, 1000, 0.5f);
    // Mono at 16 kHz is the default target, so the samples come back unchanged.
    EXPECT_EQ(converter.convert(*makeFloatBuffer({direct}, 16000)), direct);

    // 22.05 kHz, then 16 kHz again: the 22.05 kHz part comes out whole before the direct samples.
    const auto other = sine(500, 22050, 22050, 0.5f);
    const auto otherWhole = AudioConverter().resampleWithAVAudio(other, 22050, 16000);
    auto first = converter.convert(*makeFloatBuffer({other}, 22050));
    const auto second = converter.convert(*makeFloatBuffer({direct}, 16000));
    // The second call flushes the rest of the 22.05 kHz stream and then emits the direct samples,
    // so the two outputs together hold both parts.
    ASSERT_EQ(first.size() + second.size(), otherWhole.size() + direct.size());
    // Everything in the second output before its last direct.size() samples is the tail of the
    // 22.05 kHz stream.
    const std::vector<float> secondsHead(second.begin(),
                                         second.end() - static_cast<std::ptrdiff_t>(direct.size()));
    first.insert(first.end(), secondsHead.begin(), secondsHead.end());
    EXPECT_LE(largestDifference(first, otherWhole), 1e-5);
    EXPECT_EQ(std::vector<float>(second.end() - static_cast<std::ptrdiff_t>(direct.size()), second.end()), direct);
    EXPECT_TRUE(converter.finish().empty());
}

TEST(StreamingAudioConverterTest, ResetForgetsTheHeldBackSamples) {
    const auto loud = sine(440, 44100, 4410, 0.9f);
    const auto quiet = sine(440, 44100, 44100, 0.1f);
    const auto quietWhole = AudioConverter().resampleWithAVAudio(quiet, 44100, 16000);

    StreamingAudioConverter converter;
    // The loud samples held back here are dropped by reset(); if they were not, they would leak
    // into the quiet output and break the 1e-5 bound.
    converter.convert(loud, 44100);
    converter.reset();
    auto streamed = converter.convert(quiet, 44100);
    const auto tail = converter.finish();
    streamed.insert(streamed.end(), tail.begin(), tail.end());
    ASSERT_EQ(streamed.size(), quietWhole.size());
    EXPECT_LE(largestDifference(streamed, quietWhole), 1e-5);
}

TEST(StreamingAudioConverterTest, NonFiniteSamplesBecomeZeroBeforeTheResampler) {
    testing::RecordingLogSink sink;
    platform::log::ScopedLogSink installed{sink};
    auto samples = sine(440, 44100, 44100, 0.5f);
    auto zeroed = samples;
    // There are 100 NaNs at frames 1000–1099 and one infinity at frame 20000; the expected output
    // is built from the same tone with zeros in those places.
    for (size_t i = 1000; i < 1100; ++i) {
        samples[i] = std::numeric_limits<float>::quiet_NaN();
        zeroed[i] = 0;
    }
    samples[20000] = std::numeric_limits<float>::infinity();
    zeroed[20000] = 0;
    const auto expected = AudioConverter().resampleWithAVAudio(zeroed, 44100, 16000);

    StreamingAudioConverter converter;
    std::vector<float> streamed;
    // 44100 is 100 × 441, so every subspan of 441 stays in range.
    for (size_t first = 0; first < samples.size(); first += 441) {
        const auto part = converter.convert(std::span<const float>(samples).subspan(first, 441), 44100);
        streamed.insert(streamed.end(), part.begin(), part.end());
    }
    const auto tail = converter.finish();
    streamed.insert(streamed.end(), tail.begin(), tail.end());
    ASSERT_EQ(streamed.size(), expected.size());
    EXPECT_LE(largestDifference(streamed, expected), 1e-5);
    const auto entries = sink.entries();
    const auto warnings = std::count_if(entries.begin(), entries.end(), [](const auto& entry) {
        return entry.message.find("non-finite audio sample") != std::string::npos;
    });
    // There are 101 non-finite samples but only two warnings. The NaN run lies inside one
    // 441-frame piece (frames 882–1322) and the infinity inside another (frames 19845–20285).
    EXPECT_EQ(warnings, 2);
}

TEST(StreamingAudioConverterTest, RefusesATargetRateThatIsNotPositive) {
    // A zero target rate is rejected; 24000 sets the target to 24 kHz mono.
    EXPECT_THROW(StreamingAudioConverter(0.0), std::invalid_argument);
    EXPECT_EQ(StreamingAudioConverter(24000).targetFormat(), *AudioFormat::standard(24000, 1));
}

}  // namespace
}  // namespace tessaphone
