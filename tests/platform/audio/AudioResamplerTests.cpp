/*
 * Tests AudioResampler's streaming interface, using resampleInChunks to feed input through process
 * and then drain the rest with repeated flush calls. The tests check that a whole signal yields
 * the rounded ratio of frames, that tones below the new Nyquist frequency keep their amplitude and
 * frequency while a tone above it is removed, and that an impulse lands at the scaled time. They
 * also check that channels do not leak into each other, that reset makes a later run repeat an
 * earlier one exactly, that process after flush throws, and that the constructor rejects a zero
 * rate or zero channels.
 */
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>

#include "platform/audio/AudioResampler.hpp"
#include "tests/support/AudioSignals.hpp"

namespace platform::audio {
namespace {

using tessaphone::testing::noise;
using tessaphone::testing::rms;
using tessaphone::testing::sine;
using tessaphone::testing::toneAmplitude;
using tessaphone::testing::zeroCrossingFrequency;

/// Resamples planar channels through the streaming interface, feeding input in
/// chunks of `chunk` frames and taking output in chunks of `outputChunk` frames.
std::vector<std::vector<float>> resampleInChunks(AudioResampler& resampler,
                                                 const std::vector<std::vector<float>>& input, size_t chunk,
                                                 size_t outputChunk) {
    // Every channel is taken to be as long as channel 0.
    const size_t channels = input.size();
    const size_t n = input[0].size();
    std::vector<std::vector<float>> output(channels);
    // Output goes into fixed scratch buffers of outputChunk frames each, and collect appends only
    // the frames written on each call.
    std::vector<std::vector<float>> scratch(channels, std::vector<float>(outputChunk));
    std::vector<float*> out(channels);
    std::vector<const float*> in(channels);
    for (size_t c = 0; c < channels; ++c)
        out[c] = scratch[c].data();
    auto collect = [&](size_t frames) {
        for (size_t c = 0; c < channels; ++c) {
            output[c].insert(output[c].end(), scratch[c].begin(), scratch[c].begin() + frames);
        }
    };
    size_t offset = 0;
    while (offset < n) {
        const size_t count = std::min(chunk, n - offset);
        for (size_t c = 0; c < channels; ++c)
            in[c] = input[c].data() + offset;
        // process may take fewer input frames than offered when the output fills up. The offset
        // advances only by inputFramesUsed, so the remainder is offered again on the next pass.
        auto progress = resampler.process(in.data(), count, out.data(), outputChunk);
        offset += progress.inputFramesUsed;
        collect(progress.outputFramesWritten);
    }
    // Once all input is given, flush is called until it returns 0, which drains the filter's tail
    // into the output.
    for (;;) {
        const size_t written = resampler.flush(out.data(), outputChunk);
        if (written == 0) break;
        collect(written);
    }
    return output;
}

TEST(AudioResampler, WholeSignalYieldsRoundedRatioOfFrames) {
    struct Case {
        double from, to;
        size_t frames;
    };
    // The cases include edge lengths such as 1, 7 and 10 frames, and lengths whose ratio is not a
    // whole number, so rounding matters.
    const Case cases[] = {
        {48000, 16000, 48000}, {48000, 16000, 1},     {48000, 16000, 44101}, {44100, 16000, 44100},
        {44100, 16000, 10},    {44100, 16000, 99999}, {16000, 48000, 16001}, {22050, 16000, 22051},
        {8000, 16000, 7},      {16000, 44100, 5000},
    };
    for (const Case& c : cases) {
        AudioResampler resampler(c.from, c.to, 1);
        const auto output = resampleInChunks(resampler, {noise(c.frames, 3)}, 1000, 777);
        // For example, 44101 × 16000 / 48000 = 14700.33 rounds to 14700, and 16001 × 48000 / 16000
        // = 48003.
        const int64_t expected = std::llround(c.frames * c.to / c.from);
        EXPECT_EQ(static_cast<int64_t>(output[0].size()), expected)
            << c.from << " -> " << c.to << ", " << c.frames;
        // The static outputLength must predict the same count as the streaming run.
        EXPECT_EQ(AudioResampler::outputLength(c.frames, c.from, c.to), expected);
        EXPECT_TRUE(resampler.isFinished());
    }
}

TEST(AudioResampler, KeepsAToneInThePassBandAndRemovesOneAboveTheNewNyquist) {
    struct Case {
        double from, to, frequency;
    };
    // Each tone lies below the target's Nyquist frequency. For example, 7500 Hz at 16 kHz sits
    // just under 8000 Hz, which tests the edge of the pass band.
    const Case cases[] = {
        {48000, 16000, 1000}, {44100, 16000, 7500}, {16000, 48000, 3000}, {22050, 16000, 440}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + " at " +
                     std::to_string(c.frequency));
        AudioResampler resampler(c.from, c.to, 1);
        // The input is one second of sine at the source rate.
        const auto output =
            resampleInChunks(resampler, {sine(c.frequency, c.from, size_t(c.from), 0.5f)}, 4096, 4096)[0];
        // The middle, away from the edges where the filter meets the signal's start and end.
        const auto middle = std::span(output).subspan(output.size() / 10, output.size() * 8 / 10);
        // Amplitude within 0.005 of 0.5 is about 1%, and frequency within a relative 1e-4 is ±0.1
        // Hz for a 1 kHz tone.
        EXPECT_NEAR(toneAmplitude(middle, c.frequency, c.to), 0.5, 0.005);
        EXPECT_NEAR(zeroCrossingFrequency(middle, c.to), c.frequency, c.frequency * 1e-4);
    }
    // 9 kHz at 48 kHz would alias to 7 kHz at 16 kHz: it must be gone.
    AudioResampler resampler(48000, 16000, 1);
    const auto output = resampleInChunks(resampler, {sine(9000, 48000, 48000, 0.5f)}, 4096, 4096)[0];
    // Skips 1600 frames at each end, that is 0.1 s at 16 kHz. The RMS limit of 5e-6 is 1e-5 of the
    // input amplitude, about 100 dB down.
    const auto middle = std::span(output).subspan(1600, output.size() - 3200);
    EXPECT_LT(rms(middle), 0.5 * 1e-5);
}

TEST(AudioResampler, OutputIsAlignedInTime) {
    std::vector<float> impulse(48000, 0.0f);
    // A single impulse at frame 24000, the middle of one second at 48 kHz.
    impulse[24000] = 1.0f;
    AudioResampler resampler(48000, 16000, 1);
    const auto output = resampleInChunks(resampler, {impulse}, 1000, 1000)[0];
    const auto peak = std::max_element(output.begin(), output.end(),
                                       [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    // 24000 / 3 = 8000, so the resampler must remove its filter delay and keep the peak in place.
    EXPECT_EQ(peak - output.begin(), 8000);
}

TEST(AudioResampler, ChannelsAreResampledIndependently) {
    AudioResampler resampler(44100, 16000, 2);
    const auto output = resampleInChunks(
        resampler, {sine(500, 44100, 44100, 0.5f), sine(2000, 44100, 44100, 0.25f)}, 3000, 5000);
    ASSERT_EQ(output.size(), 2u);
    const auto left = std::span(output[0]).subspan(1600, 12800);
    const auto right = std::span(output[1]).subspan(1600, 12800);
    EXPECT_NEAR(toneAmplitude(left, 500, 16000), 0.5, 0.005);
    EXPECT_LT(toneAmplitude(left, 2000, 16000), 1e-4);
    EXPECT_NEAR(toneAmplitude(right, 2000, 16000), 0.25, 0.005);
    EXPECT_LT(toneAmplitude(right, 500, 16000), 1e-4);
}

TEST(AudioResampler, ResetStartsANewSignalAndProcessAfterFlushIsRefused) {
    AudioResampler resampler(48000, 16000, 1);
    const auto first = resampleInChunks(resampler, {noise(4800, 1)}, 4800, 4800)[0];
    const float* nothing[1] = {nullptr};
    float sink[1];
    float* out[1] = {sink};
    // After flush, even a call to process with zero frames is refused with logic_error.
    EXPECT_THROW(resampler.process(nothing, 0, out, 1), std::logic_error);
    resampler.reset();
    const auto second = resampleInChunks(resampler, {noise(4800, 1)}, 4800, 4800)[0];
    // After reset, the same input gives output equal bit for bit, so no filter state carries over
    // from the first run.
    EXPECT_EQ(first, second);
    // A zero sample rate and zero channels are both rejected when the resampler is constructed.
    EXPECT_THROW(AudioResampler(0, 16000, 1), std::invalid_argument);
    EXPECT_THROW(AudioResampler(16000, 16000, 0), std::invalid_argument);
}

}  // namespace
}  // namespace platform::audio
