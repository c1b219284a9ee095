#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

/// Streaming sample-rate conversion of one or more planar float channels
/// (backed by libsoxr).
///
/// Quality: libsoxr's very-high-quality recipe (28-bit precision, linear phase)
/// with the pass band raised to 0.97 of the lower Nyquist frequency, so speech
/// keeps its top octave at 44.1/22.05 kHz inputs; everything above the output's
/// Nyquist frequency is suppressed (stop band from 1.0).
///
/// Timing: the output is time-aligned with the input (the filter's delay is
/// absorbed, not prepended): input frame i lands at output position
/// i × out/in. `process` holds back the filter's look-ahead; `flush` ends the
/// signal and delivers the rest. The total output of a whole signal of n input
/// frames is exactly `outputLength(n)` = round(n × out / in) (half away from
/// zero): libsoxr delivers that count for every rate pair tried (48k→16k,
/// 44.1k→16k, 22.05k→16k, 16k→48k, 8k→16k), and `flush` trims or zero-pads the
/// last frame should it ever differ.
///
/// `Quality::lowLatency` trades that pass band for a short filter: libsoxr's
/// high-quality recipe (20-bit precision, linear phase, its default pass band),
/// which holds back about 20 ms at 48 kHz → 16 kHz instead of the very-high
/// recipe's 100 ms and more. Live capture uses it, so that audio converted
/// while recording trails the microphone only slightly.
///
/// Move-only; not synchronised.
namespace platform::audio {

class AudioResampler {
public:
    enum class Quality { veryHigh, lowLatency };

    /// Throws std::invalid_argument for a rate that is not positive and finite
    /// or no channels, std::runtime_error when libsoxr refuses.
    AudioResampler(double inputRate, double outputRate, uint32_t channelCount,
                   Quality quality = Quality::veryHigh);
    AudioResampler(AudioResampler&& other) noexcept;
    AudioResampler& operator=(AudioResampler&& other) noexcept;
    AudioResampler(const AudioResampler&) = delete;
    AudioResampler& operator=(const AudioResampler&) = delete;
    ~AudioResampler();

    double inputRate() const { return inputRate_; }
    double outputRate() const { return outputRate_; }
    uint32_t channelCount() const { return channelCount_; }

    struct Progress {
        size_t inputFramesUsed = 0;
        size_t outputFramesWritten = 0;
    };

    /// Feeds up to `inputFrames` frames (`input[c]` for each channel) and writes
    /// up to `outputCapacity` frames to `output[c]`. Input that was not used (the
    /// output was full) must be offered again. Throws std::logic_error after `flush` began.
    Progress process(const float* const* input, size_t inputFrames, float* const* output,
                     size_t outputCapacity);

    /// Ends the input and writes up to `outputCapacity` of the remaining frames;
    /// returns how many. Call until it returns 0 (or `isFinished()`).
    size_t flush(float* const* output, size_t outputCapacity);

    /// True once `flush` has delivered the whole output.
    bool isFinished() const { return finished_; }

    /// Frames fed and delivered so far.
    int64_t inputFramesConsumed() const { return totalInput_; }
    int64_t outputFramesProduced() const { return totalOutput_; }

    /// Forgets the signal; the next `process` starts a new one.
    void reset();

    /// round(inputFrames × outputRate / inputRate), half away from zero.
    static int64_t outputLength(int64_t inputFrames, double inputRate, double outputRate);

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
    double inputRate_;
    double outputRate_;
    uint32_t channelCount_;
    int64_t totalInput_ = 0;
    int64_t totalOutput_ = 0;
    bool flushing_ = false;
    bool drained_ = false;   // libsoxr has nothing more to give
    bool finished_ = false;  // the whole output was delivered
};

}  // namespace platform::audio
