/*
 * Tests FormatConverter's pull model. convert fills an output buffer, calls an input block
 * whenever it needs more data, and returns an OutputStatus, while any failure is handed back
 * through an exception_ptr. ScriptedInput stands in for the source: it replays a fixed queue of
 * answers and counts how often it is asked. The tests cover the order of statuses across data
 * chunks, a dry spell and the end of the stream; keeping leftover input for later calls;
 * downmixing and upmixing; scaling, rounding and clipping between sample formats; errors reported
 * as a status; and kept converter settings.
 */
#include <cmath>
#include <deque>
#include <gtest/gtest.h>
#include <stdexcept>

#include "platform/audio/FormatConverter.hpp"
#include "platform/audio/FormatConverterError.hpp"
#include "tests/support/AudioSignals.hpp"

namespace platform::audio {
namespace {

using tessaphone::testing::makeFloatBuffer;
using tessaphone::testing::noise;
using tessaphone::testing::sine;
using CF = AudioCommonFormat;
using Status = FormatConverter::OutputStatus;
using Input = FormatConverter::InputStatus;

/// An input block that answers from a script, and records the requests.
struct ScriptedInput {
    // Answers are consumed front first, one per call to the block.
    std::deque<FormatConverter::InputResult> answers;
    int calls = 0;

    FormatConverter::InputBlock block() {
        // The block captures this, so the ScriptedInput must outlive every convert call that uses
        // the block.
        return [this](uint32_t packets) -> FormatConverter::InputResult {
            ++calls;
            // The converter must always ask for at least one packet.
            EXPECT_GE(packets, 1u);
            if (answers.empty()) {
                ADD_FAILURE() << "input block called after its script ended";
                // Answering endOfStream after recording the failure lets the test finish instead
                // of hanging.
                return {Input::endOfStream, nullptr};
            }
            auto answer = answers.front();
            answers.pop_front();
            return answer;
        };
    }
};

// The frame count is samples / channels, so 2000 samples in stereo give 1000 frames.
std::shared_ptr<PCMBuffer> interleavedInt16(const std::vector<int16_t>& samples, uint32_t channels,
                                            double rate) {
    auto buffer = PCMBuffer::make(*AudioFormat::make(CF::pcmFormatInt16, rate, channels, true),
                                  static_cast<uint32_t>(samples.size() / channels));
    // Interleaved data lives in a single buffer at index 0, with channels alternating sample by
    // sample.
    std::copy(samples.begin(), samples.end(), reinterpret_cast<int16_t*>(buffer->bufferData(0)));
    // Without this the buffer would report 0 valid frames.
    buffer->setFrameLength(buffer->frameCapacity());
    return buffer;
}

// Copies only the valid frames of channel 0, up to frameLength.
std::vector<float> channel0(const PCMBuffer& buffer) {
    const float* samples = buffer.floatChannelData()[0];
    return std::vector<float>(samples, samples + buffer.frameLength());
}

TEST(FormatConverter, StatusesFollowTheInputChunksNoDataAndTheEnd) {
    // Stereo Int16 interleaved at 48 kHz in, mono float at 16 kHz out, so downmixing, sample
    // format change and rate conversion happen together.
    const auto inputFormat = *AudioFormat::make(CF::pcmFormatInt16, 48000, 2, true);
    const auto outputFormat = *AudioFormat::standard(16000, 1);
    auto converter = FormatConverter::make(inputFormat, outputFormat);
    ASSERT_TRUE(converter);

    auto chunk = [&](uint32_t seed) {
        std::vector<int16_t> samples(2000);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>((i * 37 + seed) % 2000);
        return FormatConverter::InputResult{Input::haveData, interleavedInt16(samples, 2, 48000)};
    };
    ScriptedInput input;
    // Three chunks, then a pause with no data, then two more chunks and the end of the stream.
    input.answers = {chunk(1),
                     chunk(2),
                     chunk(3),
                     {Input::noDataNow, nullptr},
                     chunk(4),
                     chunk(5),
                     {Input::endOfStream, nullptr}};
    auto output = PCMBuffer::make(outputFormat, 256);

    std::vector<Status> statuses;
    size_t frames = 0;
    std::exception_ptr error;
    // At most 40 calls, to guard against looping forever. A haveData result must fill all 256
    // frames, so any partial output comes with another status.
    for (int call = 0; call < 40; ++call) {
        const Status status = converter->convert(*output, error, input.block());
        EXPECT_FALSE(error);
        statuses.push_back(status);
        frames += output->frameLength();
        if (status == Status::haveData) {
            EXPECT_EQ(output->frameLength(), 256u);
        }
        if (status == Status::endOfStream) break;
    }
    // 5 chunks of 1000 frames at 48 kHz: round(5000 / 3) frames at 16 kHz.
    EXPECT_EQ(frames, 1667u);
    // The single noDataNow answer must surface exactly once as inputRanDry.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), Status::inputRanDry), 1);
    EXPECT_EQ(statuses.back(), Status::endOfStream);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), Status::error), 0);
    // Every scripted answer must have been used.
    EXPECT_TRUE(input.answers.empty());

    // After the end: no frames, and the block is not asked again.
    const int calls = input.calls;
    // After the end, convert writes 0 frames and does not ask the block again.
    EXPECT_EQ(converter->convert(*output, error, input.block()), Status::endOfStream);
    EXPECT_EQ(output->frameLength(), 0u);
    EXPECT_EQ(input.calls, calls);
}

// Input and output formats are the same, and one 10000-frame buffer is converted into 3000-frame
// outputs.
TEST(FormatConverter, KeepsTheRestOfALargeInputBufferForTheNextCalls) {
    const auto format = *AudioFormat::standard(16000, 1);
    auto converter = FormatConverter::make(format, format);
    const auto signal = noise(10000, 5);
    ScriptedInput input;
    input.answers = {{Input::haveData, makeFloatBuffer({signal}, 16000)}, {Input::endOfStream, nullptr}};
    auto output = PCMBuffer::make(format, 3000);
    std::exception_ptr error;
    std::vector<float> all;
    std::vector<Status> statuses;
    // Expected outputs are 3000, 3000 and 3000 frames with haveData, then the last 1000 frames
    // with endOfStream.
    for (int call = 0; call < 4; ++call) {
        statuses.push_back(converter->convert(*output, error, input.block()));
        const auto part = channel0(*output);
        all.insert(all.end(), part.begin(), part.end());
    }
    EXPECT_EQ(statuses, (std::vector<Status>{Status::haveData, Status::haveData, Status::haveData,
                                             Status::endOfStream}));
    // With identical formats, the frames pass through unchanged and in order.
    EXPECT_EQ(all, signal);
    // The block is asked only twice, once for the data and once for the end, because the leftover
    // part of the large buffer is kept between calls.
    EXPECT_EQ(input.calls, 2);
}

TEST(FormatConverter, ChannelChanges) {
    const auto left = noise(1000, 1);
    const auto right = noise(1000, 2);
    {
        auto converter =
            FormatConverter::make(*AudioFormat::standard(16000, 2), *AudioFormat::standard(16000, 1));
        ScriptedInput input;
        input.answers = {{Input::haveData, makeFloatBuffer({left, right}, 16000)},
                         {Input::endOfStream, nullptr}};
        auto output = PCMBuffer::make(*AudioFormat::standard(16000, 1), 1000);
        std::exception_ptr error;
        // The output is full before the end is known.
        EXPECT_EQ(converter->convert(*output, error, input.block()), Status::haveData);
        const auto mono = channel0(*output);
        ASSERT_EQ(mono.size(), 1000u);
        for (size_t i = 0; i < mono.size(); ++i)
            ASSERT_EQ(mono[i], 0.5f * (left[i] + right[i])) << i;
    }
    {
        auto converter = FormatConverter::make(*AudioFormat::standard(16000, 1),
                                               *AudioFormat::make(CF::pcmFormatFloat32, 16000, 3, true));
        ScriptedInput input;
        input.answers = {{Input::haveData, makeFloatBuffer({left}, 16000)}, {Input::endOfStream, nullptr}};
        auto output = PCMBuffer::make(converter->outputFormat(), 1000);
        std::exception_ptr error;
        EXPECT_EQ(converter->convert(*output, error, input.block()), Status::haveData);
        ASSERT_EQ(output->frameLength(), 1000u);
        // In the interleaved layout, channel c of frame i sits at index i × 3 + c.
        const auto* samples = reinterpret_cast<const float*>(output->bufferData(0));
        for (size_t i = 0; i < 1000; ++i) {
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(samples[i * 3 + c], left[i]);
        }
    }
    // Changing 3 channels to 2, or 2 to 3, makes no converter.
    EXPECT_FALSE(FormatConverter::make(*AudioFormat::standard(16000, 3), *AudioFormat::standard(16000, 2)));
    EXPECT_FALSE(FormatConverter::make(*AudioFormat::standard(16000, 2), *AudioFormat::standard(16000, 3)));
}

TEST(FormatConverter, SampleFormatsConvertWithScalingRoundingAndClipping) {
    // The inputs include out-of-range 1.5 and -2.0, and the tiny 0.25/32768, which checks
    // rounding.
    const std::vector<float> floats = {0.0f, 0.5f, -0.5f, 1.5f, -2.0f, 0.25f / 32768, 1.0f};
    struct Case {
        CF common;
        std::vector<double> expected;
    };
    // Int16 scales by 32768: 0.5 becomes 16384, 1.0 becomes 32768 and clips to 32767, -2.0 clips
    // to -32768, and 0.25/32768 becomes 0.25, which rounds to 0. Int32 scales by 2^31, so
    // 0.25/32768 becomes 16384. Float64 keeps every value unscaled and unclipped.
    const Case cases[] = {
        {CF::pcmFormatInt16, {0, 16384, -16384, 32767, -32768, 0, 32767}},
        {CF::pcmFormatInt32, {0, 1073741824, -1073741824, 2147483647, -2147483648.0, 16384, 2147483647}},
        {CF::pcmFormatFloat64, {0, 0.5, -0.5, 1.5, -2.0, 0.25 / 32768, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(description(c.common)));
        const auto outputFormat = *AudioFormat::make(c.common, 8000, 1, false);
        auto converter = FormatConverter::make(*AudioFormat::standard(8000, 1), outputFormat);
        ScriptedInput input;
        input.answers = {{Input::haveData, makeFloatBuffer({floats}, 8000)}, {Input::endOfStream, nullptr}};
        auto output = PCMBuffer::make(outputFormat, 16);
        std::exception_ptr error;
        // All 7 frames fit in the 16-frame output, so one call reaches endOfStream.
        ASSERT_EQ(converter->convert(*output, error, input.block()), Status::endOfStream);
        ASSERT_EQ(output->frameLength(), floats.size());
        for (size_t i = 0; i < floats.size(); ++i) {
            double value = 0;
            switch (c.common) {
                case CF::pcmFormatInt16:
                    value = output->int16ChannelData()[0][i];
                    break;
                case CF::pcmFormatInt32:
                    value = output->int32ChannelData()[0][i];
                    break;
                default:
                    // Float64 has no typed accessor here, so the raw buffer is read as doubles.
                    value = reinterpret_cast<const double*>(output->bufferData(0))[i];
                    break;
            }
            EXPECT_EQ(value, c.expected[i]) << i;
        }

        // And back to float: integers are divided by 2^15 or 2^31.
        auto back = FormatConverter::make(outputFormat, *AudioFormat::standard(8000, 1));
        ScriptedInput again;
        again.answers = {{Input::haveData, output}, {Input::endOfStream, nullptr}};
        auto restored = PCMBuffer::make(*AudioFormat::standard(8000, 1), 16);
        ASSERT_EQ(back->convert(*restored, error, again.block()), Status::endOfStream);
        // Going back divides by the same scale, so a clipped 32767 returns as 32767/32768 rather
        // than 1.0.
        const double scale = c.common == CF::pcmFormatInt16   ? 32768
                             : c.common == CF::pcmFormatInt32 ? 2147483648.0
                                                              : 1;
        for (size_t i = 0; i < floats.size(); ++i) {
            EXPECT_EQ(restored->floatChannelData()[0][i], static_cast<float>(c.expected[i] / scale)) << i;
        }
    }
}

TEST(FormatConverter, ErrorsComeBackAsStatusAndErrorObject) {
    const auto format = *AudioFormat::standard(16000, 1);
    auto converter = FormatConverter::make(format, format);
    std::exception_ptr error;
    // Rethrows the stored exception to read its what() text.
    auto message = [&] {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };

    auto wrongOutput = PCMBuffer::make(*AudioFormat::standard(8000, 1), 10);
    // An output buffer at the wrong rate gives the error status and a message quoting both format
    // descriptions.
    EXPECT_EQ(
        converter->convert(*wrongOutput, error, [](uint32_t) { return FormatConverter::InputResult{}; }),
        Status::error);
    EXPECT_EQ(
        message(),
        "The output buffer's format <1 ch, 8000 Hz, Float32, non-interleaved> is not the converter's output "
        "format <1 ch, 16000 Hz, Float32, non-interleaved>");

    auto output = PCMBuffer::make(format, 10);
    ScriptedInput input;
    // An input buffer at 8000 Hz does not match the converter's 16000 Hz input format.
    input.answers = {{Input::haveData, makeFloatBuffer({noise(10, 1)}, 8000)}};
    EXPECT_EQ(converter->convert(*output, error, input.block()), Status::error);
    EXPECT_EQ(
        message(),
        "The input buffer's format <1 ch, 8000 Hz, Float32, non-interleaved> is not the converter's input "
        "format <1 ch, 16000 Hz, Float32, non-interleaved>");

    // A haveData answer without a buffer is treated as an error, not as an empty chunk.
    input.answers = {{Input::haveData, nullptr}};
    EXPECT_EQ(converter->convert(*output, error, input.block()), Status::error);
    EXPECT_EQ(message(), "The input block answered haveData without a buffer");

    // An exception thrown by the block is caught and returned as the error status, with its
    // message kept.
    EXPECT_EQ(converter->convert(*output, error,
                                 [](uint32_t) -> FormatConverter::InputResult {
                                     throw std::runtime_error("the source broke");
                                 }),
              Status::error);
    EXPECT_EQ(message(), "the source broke");

    // A good conversion clears the error.
    input.answers = {{Input::noDataNow, nullptr}};
    // noDataNow gives inputRanDry and resets the error pointer to null.
    EXPECT_EQ(converter->convert(*output, error, input.block()), Status::inputRanDry);
    EXPECT_FALSE(error);
}

TEST(FormatConverter, SettingsAreKept) {
    auto converter =
        FormatConverter::make(*AudioFormat::standard(48000, 1), *AudioFormat::standard(16000, 1));
    // The quality starts at maximumQuality. A value of 500 is clamped to 127 when it is set.
    EXPECT_EQ(converter->sampleRateConverterQuality(), FormatConverter::maximumQuality);
    converter->setSampleRateConverterAlgorithm(FormatConverter::SampleRateConverterAlgorithm::mastering);
    converter->setSampleRateConverterQuality(500);
    EXPECT_EQ(converter->sampleRateConverterAlgorithm(),
              FormatConverter::SampleRateConverterAlgorithm::mastering);
    EXPECT_EQ(converter->sampleRateConverterQuality(), 127);
    // An otherFormat input makes no converter.
    EXPECT_FALSE(FormatConverter::make(*AudioFormat::describing(CF::otherFormat, 16000, 1, true),
                                       *AudioFormat::standard(16000, 1)));
}

}  // namespace
}  // namespace platform::audio
