#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/audio/SampleBuffer.hpp"
#include "toolkit/Shared/AppLogger.hpp"

/// Turns any audio the toolkit is handed (a file, a PCM buffer, a captured
/// sample buffer, or mono samples at some rate) into what every model consumes:
/// 32-bit float samples, one channel, at the target rate (16 kHz by default).
///
/// Conversions go through `platform::audio::FormatConverter` (which averages
/// channels when it reduces to mono); buffers of three or more channels take a
/// simple path instead: channel average and linear interpolation.
///
/// Files are read in blocks of about a second (at least 4,096 frames), each
/// reduced to mono at once, and the whole mono signal is resampled in one pass
/// at the end. A read error on the first block is thrown unchanged
/// (`platform::audio::AudioFileError`); a read error after some blocks ends the
/// reading and the audio read so far is converted, with a warning naming how
/// many frames of how many were read, so a damaged file can be told from a whole one.
///
/// With `debug`, each conversion through the platform converter logs one debug
/// line ("Audio conversion: ..."), and the linear path one when the rates
/// differ ("Manual resampling: ...").
///
/// Samples that are not finite (NaN, infinities) become 0, and finite ones beyond ±32768 are
/// clipped to full scale, before they reach the resampler, which would spread them, and in what
/// comes out; a call that replaced any logs one warning with their count (FiniteAudio.hpp).
///
/// Each call converts a signal of its own: the whole of a file or buffer. A stream handed over in
/// pieces goes through `StreamingAudioConverter`, which carries the resampler's state across them.
///
/// Stateless after construction: any number of threads may use one converter at once.
namespace tessaphone {

class AudioConverter {
public:
    /// Target = `targetFormat`, or 32-bit float, mono, non-interleaved, 16,000 Hz when none is given.
    explicit AudioConverter(std::optional<platform::audio::AudioFormat> targetFormat = std::nullopt,
                            bool debug = false);
    /// Target = 32-bit float, mono, non-interleaved at `sampleRate`. Throws
    /// std::invalid_argument for a rate that is not positive and finite.
    explicit AudioConverter(double sampleRate, bool debug = false);

    const platform::audio::AudioFormat& targetFormat() const { return targetFormat_; }
    bool debug() const { return debug_; }

    /// Reads and converts a whole audio file of any format the platform opens.
    std::vector<float> resampleAudioFile(const std::filesystem::path& url) const;

    /// A buffer in the target format comes back as a copy of channel 0;
    /// anything else is converted with `convertBuffer`.
    std::vector<float> resampleBuffer(const platform::audio::PCMBuffer& buffer) const;

    /// Mono samples at `sampleRate`: empty stays empty, the target rate returns them unchanged.
    std::vector<float> resample(std::span<const float> samples, double sampleRate) const;

    /// A captured sample buffer, copied (`extractAVAudioPCMBuffer`) and converted.
    std::vector<float> resampleSampleBuffer(const platform::audio::SampleBuffer& sampleBuffer) const;

    /// A PCM buffer of the sample buffer's format holding a copy of its samples.
    std::shared_ptr<platform::audio::PCMBuffer> extractAVAudioPCMBuffer(
        const platform::audio::SampleBuffer& sampleBuffer) const;

    /// True when rate, channel count, common format and interleaving equal the target's.
    bool isTargetFormat(const platform::audio::AudioFormat& format) const;

    /// Channel 0 of a float buffer (frame-length samples); empty without float channels or frames.
    std::vector<float> extractFloatArray(const platform::audio::PCMBuffer& buffer) const;

    /// Converts a buffer to `format` and returns channel 0 of the result. Three
    /// or more input channels take the linear path.
    std::vector<float> convertBuffer(const platform::audio::PCMBuffer& buffer,
                                     const platform::audio::AudioFormat& format) const;

    /// Resamples mono samples from rate `from` to rate `to` with the platform converter.
    std::vector<float> resampleWithAVAudio(std::span<const float> samples, double from, double to) const;

private:
    std::vector<float> linearResample(const platform::audio::PCMBuffer& buffer,
                                      const platform::audio::AudioFormat& format) const;
    std::vector<float> extractMonoFloat32(const platform::audio::PCMBuffer& buffer) const;

    AppLogger logger_;
    platform::audio::AudioFormat targetFormat_;
    bool debug_;
};

}  // namespace tessaphone
