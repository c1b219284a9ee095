/*
 * Checks that PCMBuffer lays out sample storage to match an AudioFormat's sample type, channel
 * count and interleaving, and that SampleBuffer copies frames back into a PCMBuffer. Each test
 * builds a format with AudioFormat::make, standard or describing and creates a buffer with
 * PCMBuffer::make, which returns an empty handle when it refuses. The tests then check the typed
 * channel pointers, the frame length limits or the per-buffer byte sizes. The SampleBuffer tests
 * fill a source by raw bytes, copy it out and back, and compare each buffer, then run copyPCMData
 * through each status it can return.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>

#include "platform/audio/PCMBuffer.hpp"
#include "platform/audio/SampleBuffer.hpp"

namespace platform::audio {
namespace {

using CF = AudioCommonFormat;

// Only a non-interleaved buffer exposes typed per-channel pointers, and only the accessor for its
// own sample type is non-null; the interleaved cases and the Float64 case get null from all three.
TEST(PCMBuffer, TypedChannelDataOnlyForNonInterleavedFormatsOfThatType) {
    struct Case {
        CF common;
        bool interleaved;
        bool hasFloat, hasInt16, hasInt32;
    };
    const Case cases[] = {
        {CF::pcmFormatFloat32, false, true, false, false}, {CF::pcmFormatFloat32, true, false, false, false},
        {CF::pcmFormatInt16, false, false, true, false},   {CF::pcmFormatInt16, true, false, false, false},
        {CF::pcmFormatInt32, false, false, false, true},   {CF::pcmFormatFloat64, false, false, false, false},
    };
    for (const Case& c : cases) {
        const auto format = *AudioFormat::make(c.common, 16000, 2, c.interleaved);
        auto buffer = PCMBuffer::make(format, 8);
        // Streaming description() into each assertion names the case that failed.
        ASSERT_TRUE(buffer) << format.description();
        EXPECT_EQ(buffer->floatChannelData() != nullptr, c.hasFloat) << format.description();
        EXPECT_EQ(buffer->int16ChannelData() != nullptr, c.hasInt16) << format.description();
        EXPECT_EQ(buffer->int32ChannelData() != nullptr, c.hasInt32) << format.description();
    }
}

TEST(PCMBuffer, ChannelsAreSeparateZeroFilledBlocks) {
    // Reading floatChannelData here relies on the standard format being non-interleaved Float32,
    // the only case in the first test where that pointer is non-null.
    auto buffer = PCMBuffer::make(*AudioFormat::standard(16000, 3), 100);
    ASSERT_TRUE(buffer);
    float* const* channels = buffer->floatChannelData();
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(channels[c][i], 0.0f);
    }
    // The channels sit back to back in one zeroed block, so with a capacity of 100 frames channel
    // 1 starts exactly 100 floats after channel 0.
    EXPECT_EQ(channels[1], channels[0] + 100);
    EXPECT_EQ(channels[2], channels[1] + 100);
}

TEST(PCMBuffer, RefusesOtherFormatsAndOversizedStorage) {
    // otherFormat has no PCM layout, so make refuses it; 8 Float64 channels of UINT32_MAX frames
    // need 64 bytes per frame, about 2.7e11 bytes, and make refuses that too.
    EXPECT_FALSE(PCMBuffer::make(*AudioFormat::describing(CF::otherFormat, 16000, 1, true), 10));
    EXPECT_FALSE(PCMBuffer::make(*AudioFormat::make(CF::pcmFormatFloat64, 16000, 8, false), UINT32_MAX));
    // A capacity of zero is allowed and gives a valid, empty buffer.
    auto empty = PCMBuffer::make(*AudioFormat::standard(16000, 1), 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->frameCapacity(), 0u);
}

TEST(PCMBuffer, FrameLengthCannotExceedCapacity) {
    auto buffer = PCMBuffer::make(*AudioFormat::standard(16000, 1), 10);
    // The frame length may equal the capacity; one frame more throws out_of_range and leaves the
    // old length in place.
    buffer->setFrameLength(10);
    EXPECT_EQ(buffer->frameLength(), 10u);
    EXPECT_THROW(buffer->setFrameLength(11), std::out_of_range);
    EXPECT_EQ(buffer->frameLength(), 10u);
}

TEST(PCMBuffer, BufferListHasOneBufferPerChannelOrOneForInterleaved) {
    auto planar = PCMBuffer::make(*AudioFormat::make(CF::pcmFormatInt16, 16000, 2, false), 10);
    planar->setFrameLength(4);
    auto list = planar->audioBufferList();
    // A planar buffer gets one list entry per channel; dataByteSize counts only frameLength
    // frames, so 4 frames × 2 bytes = 8, not the capacity of 10.
    ASSERT_EQ(list.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(list[c].numberChannels, 1u);
        EXPECT_EQ(list[c].dataByteSize, 8u);
        EXPECT_EQ(list[c].data, planar->int16ChannelData()[c]);
    }
    auto interleaved = PCMBuffer::make(*AudioFormat::make(CF::pcmFormatInt16, 16000, 2, true), 10);
    interleaved->setFrameLength(4);
    list = interleaved->audioBufferList();
    // An interleaved buffer gets a single entry holding both channels: 4 frames × 2 channels × 2
    // bytes = 16.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].numberChannels, 2u);
    EXPECT_EQ(list[0].dataByteSize, 16u);
}

TEST(SampleBuffer, CopiesItsFramesIntoABufferOfTheSameLayout) {
    for (bool interleaved : {false, true}) {
        const auto format = *AudioFormat::make(CF::pcmFormatInt16, 16000, 2, interleaved);
        auto source = PCMBuffer::make(format, 6);
        // In both layouts buffer 0 holds 6 Int16 samples: 6 frames of channel 0 when planar, or 3
        // frames of 2 samples when interleaved.
        auto* bytes = reinterpret_cast<int16_t*>(source->bufferData(0));
        for (int i = 0; i < 6; ++i)
            bytes[i] = static_cast<int16_t>(100 + i);
        if (!interleaved) {
            auto* second = reinterpret_cast<int16_t*>(source->bufferData(1));
            for (int i = 0; i < 6; ++i)
                second[i] = static_cast<int16_t>(-100 - i);
        }
        // The frame length is chosen so that every written sample is inside the copied range: 6
        // frames planar, 3 frames interleaved.
        source->setFrameLength(interleaved ? 3 : 6);
        const SampleBuffer sampleBuffer = SampleBuffer::copying(*source);
        EXPECT_EQ(sampleBuffer.numSamples(), source->frameLength());

        auto copy = PCMBuffer::make(format, source->frameLength());
        ASSERT_EQ(sampleBuffer.copyPCMData(0, static_cast<int32_t>(source->frameLength()), *copy),
                  SampleBuffer::noErr);
        // bytesPerBufferFrame is the size of one frame within one buffer, 2 bytes planar and 4
        // bytes interleaved, so each buffer compares 12 bytes.
        const size_t planeBytes = source->frameLength() * format.bytesPerBufferFrame();
        for (uint32_t b = 0; b < format.bufferCount(); ++b) {
            EXPECT_EQ(std::memcmp(copy->bufferData(b), source->bufferData(b), planeBytes), 0) << interleaved;
        }
    }
}

TEST(SampleBuffer, CopyStatuses) {
    const auto format = *AudioFormat::make(CF::pcmFormatFloat32, 16000, 1, false);
    const auto description = format.streamDescription();
    auto target = PCMBuffer::make(format, 4);
    auto wrongLayout = PCMBuffer::make(*AudioFormat::make(CF::pcmFormatInt16, 16000, 1, false), 4);
    // 40 bytes hold 10 mono Float32 frames, the count every case below claims except the last two.
    const std::vector<std::byte> tenFrames(40);
    struct Case {
        const char* name;
        SampleBuffer sampleBuffer;
        int32_t offset, count;
        PCMBuffer* destination;
        int32_t status;
    };
    // The ok case copies frames 6 to 9, the last 4; the error cases go 7 + 4 = 11 past 10 frames,
    // start at -1, ask for 5 frames where the target holds 4, claim 11 frames backed by only 40
    // bytes, or claim INT64_MAX samples.
    const Case cases[] = {
        {"ok", SampleBuffer(description, 10, tenFrames), 6, 4, target.get(), SampleBuffer::noErr},
        {"no description", SampleBuffer(std::nullopt, 10, tenFrames), 0, 4, target.get(),
         SampleBuffer::errorRequiredParameterMissing},
        {"other layout", SampleBuffer(description, 10, tenFrames), 0, 4, wrongLayout.get(),
         SampleBuffer::errorInvalidMediaFormat},
        {"past the end", SampleBuffer(description, 10, tenFrames), 7, 4, target.get(),
         SampleBuffer::errorArrayTooSmall},
        {"negative offset", SampleBuffer(description, 10, tenFrames), -1, 2, target.get(),
         SampleBuffer::errorArrayTooSmall},
        {"more than the destination holds", SampleBuffer(description, 10, tenFrames), 0, 5, target.get(),
         SampleBuffer::errorArrayTooSmall},
        {"bytes missing", SampleBuffer(description, 11, tenFrames), 0, 4, target.get(),
         SampleBuffer::errorInvalidSampleData},
        {"absurd sample count", SampleBuffer(description, INT64_MAX, tenFrames), 0, 4, target.get(),
         SampleBuffer::errorInvalidSampleData},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.sampleBuffer.copyPCMData(c.offset, c.count, *c.destination), c.status) << c.name;
    }
}

}  // namespace
}  // namespace platform::audio
