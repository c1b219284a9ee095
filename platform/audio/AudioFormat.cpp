/*
 * Validates and converts PCM format descriptions. Every factory passes through describing, which
 * checks rate and channel count before the private constructor runs. make also refuses
 * otherFormat, and standard fixes the format to non-interleaved Float32. The stream-description
 * overload maps linear-PCM flags and bit depths to a common format, then requires the
 * description's byte sizes to equal what bytesPerBufferFrame computes for that format.
 * streamDescription builds the reverse mapping, and description renders a readable summary.
 */
#include "platform/audio/AudioFormat.hpp"

#include <charconv>
#include <cmath>

namespace platform::audio {

namespace {

// NaN and infinities fail isfinite, so a rate of 0, -1, NaN or infinity is refused, as is a
// channel count of 0 or one above maximumChannelCount (1025 fails, 1024 passes).
bool validLayout(double sampleRate, uint32_t channelCount) {
    return std::isfinite(sampleRate) && sampleRate > 0 && channelCount > 0 &&
           channelCount <= AudioFormat::maximumChannelCount;
}

std::string shortest(double value) {
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace

std::optional<AudioFormat> AudioFormat::make(AudioCommonFormat commonFormat, double sampleRate,
                                             uint32_t channelCount, bool interleaved) {
    // otherFormat is refused here so that formats meant for buffers stay PCM; describing is the
    // factory that accepts it.
    if (commonFormat == AudioCommonFormat::otherFormat) return std::nullopt;
    return describing(commonFormat, sampleRate, channelCount, interleaved);
}

std::optional<AudioFormat> AudioFormat::standard(double sampleRate, uint32_t channelCount) {
    return make(AudioCommonFormat::pcmFormatFloat32, sampleRate, channelCount, false);
}

std::optional<AudioFormat> AudioFormat::describing(AudioCommonFormat commonFormat, double sampleRate,
                                                   uint32_t channelCount, bool interleaved) {
    if (!validLayout(sampleRate, channelCount)) return std::nullopt;
    return AudioFormat(commonFormat, sampleRate, channelCount, interleaved);
}

std::optional<AudioFormat> AudioFormat::make(const AudioStreamBasicDescription& d) {
    // Only native-endian linear PCM with one frame a packet is taken; compressed or multi-frame
    // packet descriptions give nothing.
    if (d.formatID != kAudioFormatLinearPCM || d.framesPerPacket != 1) return std::nullopt;
    if ((d.formatFlags & kAudioFormatFlagIsBigEndian) != 0) return std::nullopt;
    const bool isFloat = (d.formatFlags & kAudioFormatFlagIsFloat) != 0;
    const bool isSigned = (d.formatFlags & kAudioFormatFlagIsSignedInteger) != 0;
    AudioCommonFormat common;
    // The float and signed-integer flags must not both be set; a description with neither
    // (unsigned integers), or any other bit depth such as 8 or 24, falls to the last branch.
    if (isFloat && !isSigned && d.bitsPerChannel == 32) {
        common = AudioCommonFormat::pcmFormatFloat32;
    } else if (isFloat && !isSigned && d.bitsPerChannel == 64) {
        common = AudioCommonFormat::pcmFormatFloat64;
    } else if (!isFloat && isSigned && d.bitsPerChannel == 16) {
        common = AudioCommonFormat::pcmFormatInt16;
    } else if (!isFloat && isSigned && d.bitsPerChannel == 32) {
        common = AudioCommonFormat::pcmFormatInt32;
    } else {
        return std::nullopt;
    }
    // Interleaving is the default: only the non-interleaved flag gives one buffer per channel.
    const bool interleaved = (d.formatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
    auto format = make(common, d.sampleRate, d.channelsPerFrame, interleaved);
    if (!format) return std::nullopt;
    const uint32_t frameBytes = format->bytesPerBufferFrame();
    // The sizes must agree with the derived format, so a stereo interleaved description whose
    // samples take 4 bytes needs bytesPerFrame and bytesPerPacket of 8, and a non-interleaved one
    // needs 4; padded or inconsistent layouts are refused.
    if (d.bytesPerFrame != frameBytes || d.bytesPerPacket != frameBytes) return std::nullopt;
    return format;
}

uint32_t AudioFormat::bytesPerBufferFrame() const {
    // A non-interleaved buffer holds one channel, so the channel count multiplies the sample size
    // only when interleaved.
    return bytesPerSample(commonFormat_) * (interleaved_ ? channelCount_ : 1);
}

AudioStreamBasicDescription AudioFormat::streamDescription() const {
    AudioStreamBasicDescription d;
    d.sampleRate = sampleRate_;
    d.channelsPerFrame = channelCount_;
    // A non-PCM format gets only its rate and channel count; the linear-PCM fields keep whatever
    // the description type starts with.
    if (!isPCM()) return d;
    d.formatID = kAudioFormatLinearPCM;
    const bool isFloat = commonFormat_ == AudioCommonFormat::pcmFormatFloat32 ||
                         commonFormat_ == AudioCommonFormat::pcmFormatFloat64;
    // The flags never include big-endian, always include packed, and include non-interleaved only
    // for planar formats, matching what the stream-description make checks.
    d.formatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                    kAudioFormatFlagIsPacked | (interleaved_ ? 0 : kAudioFormatFlagIsNonInterleaved);
    d.bitsPerChannel = bytesPerSample(commonFormat_) * 8;
    d.framesPerPacket = 1;
    d.bytesPerFrame = bytesPerBufferFrame();
    d.bytesPerPacket = d.bytesPerFrame;
    return d;
}

// The rate goes through shortest, so a whole rate prints without a fraction.
std::string AudioFormat::description() const {
    return "<" + std::to_string(channelCount_) + " ch, " + shortest(sampleRate_) + " Hz, " +
           std::string(audio::description(commonFormat_)) + ", " +
           (interleaved_ ? "interleaved" : "non-interleaved") + ">";
}

}  // namespace platform::audio
