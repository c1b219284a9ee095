/*
 * Tests how AudioFormat validates its inputs, compares formats, describes itself as text, and
 * converts to and from an AudioStreamBasicDescription. make returns a value that tests false when
 * the rate is not finite and positive, the channel count is out of range, or the common format is
 * otherFormat. describing accepts otherFormat but checks the rate and channel count in the same
 * way. Stream descriptions must round-trip for every PCM layout, and descriptions with any
 * unsupported field are refused.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "platform/audio/AudioFormat.hpp"

namespace platform::audio {
namespace {

using CF = AudioCommonFormat;

TEST(AudioFormat, RefusesWhatNoBufferCouldHold) {
    struct Case {
        CF common;
        double rate;
        uint32_t channels;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Rejected inputs are a zero, negative, NaN or infinite rate, 0 or 1025 channels, and
    // otherFormat passed to make.
    const Case cases[] = {
        {CF::pcmFormatFloat32, 0, 1},   {CF::pcmFormatFloat32, -16000, 1}, {CF::pcmFormatFloat32, nan, 1},
        {CF::pcmFormatFloat32, inf, 1}, {CF::pcmFormatInt16, 16000, 0},    {CF::pcmFormatInt16, 16000, 1025},
        {CF::otherFormat, 16000, 1},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(AudioFormat::make(c.common, c.rate, c.channels, false))
            << c.rate << " Hz, " << c.channels << " ch, " << description(c.common);
    }
    // Both limits are accepted: a rate as small as 0.5 Hz and exactly 1024 channels. Since 1025 is
    // refused above, the channel cap is 1024.
    EXPECT_TRUE(AudioFormat::make(CF::pcmFormatInt16, 0.5, 1024, true));
    // A describing format may be "other", but still needs a valid rate and channel count.
    EXPECT_TRUE(AudioFormat::describing(CF::otherFormat, 44100, 2, true));
    EXPECT_FALSE(AudioFormat::describing(CF::otherFormat, 0, 2, true));
}

TEST(AudioFormat, EqualOnlyWhenAllFourPropertiesAgree) {
    // standard must equal make with Float32 and non-interleaved. Each EXPECT_NE below changes
    // exactly one of the four properties.
    const auto base = *AudioFormat::make(CF::pcmFormatFloat32, 16000, 1, false);
    EXPECT_EQ(base, *AudioFormat::standard(16000, 1));
    EXPECT_NE(base, *AudioFormat::make(CF::pcmFormatFloat64, 16000, 1, false));
    EXPECT_NE(base, *AudioFormat::make(CF::pcmFormatFloat32, 16001, 1, false));
    EXPECT_NE(base, *AudioFormat::make(CF::pcmFormatFloat32, 16000, 2, false));
    EXPECT_NE(base, *AudioFormat::make(CF::pcmFormatFloat32, 16000, 1, true));
}

TEST(AudioFormat, Description) {
    EXPECT_EQ(AudioFormat::make(CF::pcmFormatFloat32, 44100, 2, true)->description(),
              "<2 ch, 44100 Hz, Float32, interleaved>");
    EXPECT_EQ(AudioFormat::make(CF::pcmFormatInt16, 16000, 1, false)->description(),
              "<1 ch, 16000 Hz, Int16, non-interleaved>");
    // A fractional rate keeps its decimals in the text, while whole rates print without a decimal
    // point.
    EXPECT_EQ(AudioFormat::make(CF::pcmFormatFloat64, 22050.5, 6, false)->description(),
              "<6 ch, 22050.5 Hz, Float64, non-interleaved>");
    EXPECT_EQ(AudioFormat::describing(CF::otherFormat, 48000, 2, true)->description(),
              "<2 ch, 48000 Hz, Other, interleaved>");
}

TEST(AudioFormat, StreamDescriptionRoundTripsForEveryPCMLayout) {
    for (CF common : {CF::pcmFormatFloat32, CF::pcmFormatFloat64, CF::pcmFormatInt16, CF::pcmFormatInt32}) {
        for (bool interleaved : {false, true}) {
            const auto format = *AudioFormat::make(common, 48000, 2, interleaved);
            const AudioStreamBasicDescription d = format.streamDescription();
            // Bits per channel is 8 times the sample size. Bytes per frame counts every channel
            // only when the format is interleaved, so Int16 stereo gives 4 interleaved and 2
            // non-interleaved.
            EXPECT_EQ(d.bitsPerChannel, bytesPerSample(common) * 8);
            EXPECT_EQ(d.bytesPerFrame, bytesPerSample(common) * (interleaved ? 2 : 1));
            // Building a format back from the description must reproduce the same format exactly.
            EXPECT_EQ(AudioFormat::make(d), format) << format.description();
        }
    }
}

TEST(AudioFormat, StreamDescriptionsItCannotHoldGiveNothing) {
    // The base case is Int16 stereo, interleaved, at 16 kHz, which gives 4 bytes per frame.
    const AudioStreamBasicDescription good =
        AudioFormat::make(CF::pcmFormatInt16, 16000, 2, true)->streamDescription();
    struct Case {
        const char* name;
        void (*change)(AudioStreamBasicDescription&);
    };
    const Case cases[] = {
        {"not linear PCM", [](AudioStreamBasicDescription& d) { d.formatID = 0x61616320; }},
        {"24-bit",
         [](AudioStreamBasicDescription& d) {
             d.bitsPerChannel = 24;
             // The frame and packet sizes stay consistent at 6 bytes, so the refusal comes from
             // the 24-bit depth alone.
             d.bytesPerFrame = d.bytesPerPacket = 6;
         }},
        {"big-endian", [](AudioStreamBasicDescription& d) { d.formatFlags |= kAudioFormatFlagIsBigEndian; }},
        {"unsigned",
         [](AudioStreamBasicDescription& d) { d.formatFlags &= ~kAudioFormatFlagIsSignedInteger; }},
        {"frame size disagrees", [](AudioStreamBasicDescription& d) { d.bytesPerFrame = 2; }},
        {"two frames a packet", [](AudioStreamBasicDescription& d) { d.framesPerPacket = 2; }},
        {"no channels", [](AudioStreamBasicDescription& d) { d.channelsPerFrame = 0; }},
        {"no rate", [](AudioStreamBasicDescription& d) { d.sampleRate = 0; }},
    };
    // Checks that the unchanged description is accepted, so each refusal below comes only from its
    // own single change.
    ASSERT_TRUE(AudioFormat::make(good));
    for (const Case& c : cases) {
        AudioStreamBasicDescription d = good;
        c.change(d);
        EXPECT_FALSE(AudioFormat::make(d)) << c.name;
    }
}

}  // namespace
}  // namespace platform::audio
