#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/FormatConverter.hpp"
#include "platform/audio/PCMBuffer.hpp"
#include "platform/audio/SampleBuffer.hpp"
#include "toolkit/Shared/AppLogger.hpp"

/// Converts one stream of audio, handed over in buffers of any size, to mono 32-bit float samples at
/// the target rate, carrying the resampler's filter state from one buffer to the next.
///
/// `AudioConverter` converts each buffer as a signal of its own: every buffer starts and ends the
/// resampling filter afresh, so a stream cut into small pieces comes out with seams (clicks where
/// the filter restarts, and a length rounded per piece, which loses audio when pieces are short).
/// Here the pieces are one signal: whatever the split, the samples are those of converting the whole
/// stream in one call (`AudioConverter::convertBuffer` on all of it), within the resampler's own
/// precision, once the stream is ended with `finish()`.
///
/// - Each call returns the converted samples that are ready. The resampler holds back its filter's
///   look-ahead (about 100 ms at 44.1 kHz → 16 kHz), which `finish()` delivers when the stream ends.
/// - A buffer already in the target format is copied out as it is (nothing is held back).
/// - A buffer of another format than the one before (rate, channel count, sample format or
///   interleaving) ends the stream so far, as `finish()` would, and starts a new one: its samples
///   come first in the result.
/// - Channels are averaged to mono before resampling, for any number of channels.
/// - Samples that are not finite become 0, and those beyond ±32768 are clipped to full scale,
///   before they reach the resampler, as in `AudioConverter`.
/// - A failed conversion throws the converter's error (`AudioConverterError`) and forgets the
///   stream, as `reset()` would.
///
/// Owners reset the converter wherever they reset the stream it feeds, and call `finish()` where
/// that stream ends, so that its last samples are not left behind.
///
/// Synchronised: calls from several threads are serialised. A caller that keeps the converted
/// samples in order with other state converts under the lock that guards that state.
namespace tessaphone {

class StreamingAudioConverter {
public:
    /// Target = 32-bit float, mono, non-interleaved at `sampleRate`. Throws std::invalid_argument
    /// for a rate that is not positive and finite.
    explicit StreamingAudioConverter(double sampleRate = 16000);
    ~StreamingAudioConverter();
    StreamingAudioConverter(const StreamingAudioConverter&) = delete;
    StreamingAudioConverter& operator=(const StreamingAudioConverter&) = delete;

    const platform::audio::AudioFormat& targetFormat() const { return targetFormat_; }
    bool isTargetFormat(const platform::audio::AudioFormat& format) const;

    /// The next buffer of the stream; the samples ready so far.
    std::vector<float> convert(const platform::audio::PCMBuffer& buffer);
    /// The next mono samples of the stream at `sampleRate`; without a rate they are at the target's.
    std::vector<float> convert(std::span<const float> samples, std::optional<double> sampleRate);
    /// The next captured sample buffer of the stream.
    std::vector<float> convert(const platform::audio::SampleBuffer& sampleBuffer);

    /// Ends the stream and returns the samples the resampler held back; the next buffer starts a
    /// new stream.
    std::vector<float> finish();

    /// Forgets the stream, and the samples held back with it.
    void reset();

private:
    std::vector<float> convertLocked(const platform::audio::PCMBuffer& buffer);
    void finishLocked(std::vector<float>& result);

    mutable std::mutex mutex_;
    std::shared_ptr<platform::audio::PCMBuffer> output_;  // made on first use, for every call
    AppLogger logger_;
    platform::audio::AudioFormat targetFormat_;
    std::optional<platform::audio::AudioFormat> inputFormat_;    // the stream's format, once it started
    std::unique_ptr<platform::audio::FormatConverter> converter_;  // null while the stream passes through
};

}  // namespace tessaphone
