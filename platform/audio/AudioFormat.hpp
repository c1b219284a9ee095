#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/audio/AudioCommonFormat.hpp"
#include "platform/audio/AudioStreamBasicDescription.hpp"

/// A PCM audio format: sample format, sample rate, channel count and whether
/// the channels are interleaved in one buffer or held one buffer per channel.
///
/// Formats are values, made by the `make` factories, which refuse what no
/// buffer could hold: a rate that is not positive and finite, no channels, or
/// more than `maximumChannelCount`. Two formats are equal when all four
/// properties are equal. The "standard" format of the audio layer is 32-bit
/// float, non-interleaved (what files are read as and what the toolkit uses).
namespace platform::audio {

class AudioFormat {
public:
    static constexpr uint32_t maximumChannelCount = 1024;

    /// A format of one of the four PCM sample formats; nothing for `otherFormat`
    /// or invalid rate or channel count.
    static std::optional<AudioFormat> make(AudioCommonFormat commonFormat, double sampleRate,
                                           uint32_t channelCount, bool interleaved);

    /// 32-bit float, non-interleaved.
    static std::optional<AudioFormat> standard(double sampleRate, uint32_t channelCount);

    /// The format a linear-PCM stream description describes: float 32/64 bits
    /// or signed integer 16/32 bits, native-endian, packed, one frame a packet,
    /// with sizes that agree with the sample size and the interleaving.
    /// Anything else (other bit depths, big-endian, unsigned, inconsistent
    /// sizes) gives nothing.
    static std::optional<AudioFormat> make(const AudioStreamBasicDescription& description);

    /// A format that only describes (a file's stored format, for instance):
    /// its common format may be `otherFormat`. Nothing for an invalid rate or
    /// channel count.
    static std::optional<AudioFormat> describing(AudioCommonFormat commonFormat, double sampleRate,
                                                 uint32_t channelCount, bool interleaved);

    AudioCommonFormat commonFormat() const { return commonFormat_; }
    double sampleRate() const { return sampleRate_; }
    uint32_t channelCount() const { return channelCount_; }
    bool isInterleaved() const { return interleaved_; }

    /// True for the four PCM sample formats a buffer can hold.
    bool isPCM() const { return bytesPerSample(commonFormat_) != 0; }

    /// Bytes of one frame in one buffer: all channels when interleaved, one
    /// channel otherwise. 0 for `otherFormat`.
    uint32_t bytesPerBufferFrame() const;

    /// The buffers a PCM buffer of this format has: 1 when interleaved, one per channel otherwise.
    uint32_t bufferCount() const { return interleaved_ ? 1 : channelCount_; }

    /// The stream description of this format (formatID 0 for `otherFormat`).
    AudioStreamBasicDescription streamDescription() const;

    /// "<2 ch, 44100 Hz, Float32, interleaved>" or "<1 ch, 16000 Hz, Int16, non-interleaved>".
    std::string description() const;

    bool operator==(const AudioFormat&) const = default;

private:
    AudioFormat(AudioCommonFormat commonFormat, double sampleRate, uint32_t channelCount, bool interleaved)
        : commonFormat_(commonFormat),
          sampleRate_(sampleRate),
          channelCount_(channelCount),
          interleaved_(interleaved) {}

    AudioCommonFormat commonFormat_;
    double sampleRate_;
    uint32_t channelCount_;
    bool interleaved_;
};

}  // namespace platform::audio
