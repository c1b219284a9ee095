#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/dsp/RealFFT.hpp"

namespace tessaphone {

/// The toolkit's shared log-mel front end: 32-bit float mono samples in, a flat
/// array of natural-log mel energies out, ready to be copied into a model input.
///
/// One instance is configured once and then serves any number of calls. Three
/// framings exist because the models were trained with different front ends:
/// - centre-padded whole buffers (`computeFlatTransposed`, time-major, or
///   `computeFlat`, mel-major);
/// - pre-padded stream chunks (`computeFlatTransposed` with `prePadded`, a
///   caller-fixed frame count and the previous chunk's last sample for the
///   pre-emphasis, so that chunk after chunk gives the frames of one long buffer);
/// - the simple unpadded, unemphasised nested form `compute`.
///
/// Construction takes a `Settings` value, written with designated initialisers
/// naming only what differs from the usual setting (16 kHz, 128 mels, 512-point
/// DFT, hop 160, window 400, pre-emphasis 0.97, padTo 1, additive log floor
/// 2^-24, symmetric Hann window, filters 0 Hz to half the sample rate, padding
/// value 0):
///
///     AudioMelSpectrogram mel({.sampleRate = 8000, .nMels = 80, .preemph = 0,
///                              .logFloor = 1e-10f, .logFloorMode =
///                              AudioMelSpectrogram::LogFloorMode::clamped, .windowPeriodic = true});
///
/// The fields come in the order of designated initialisers: the classic
/// arguments first, then `fMin`, `fMax` and `padValue` (the value the centre
/// padding is filled with; padding is never pre-emphasised). Their defaults give
/// the classic behaviour. `fMin`/`fMax` shape the computed filterbank; with a
/// prepared filterbank they are only stored.
///
/// Errors: a prepared window that does not hold exactly `winLength` values, a
/// prepared flat filterbank that does not hold exactly `nMels` x (`nFFT`/2 + 1)
/// values, or unusable sizes (sample rate, `nFFT`, `hopLength` or `nMels` below
/// 1, `winLength` outside 0 ... `nFFT`) throw `std::invalid_argument`. The
/// extractions themselves never throw (except for memory exhaustion).
///
/// The power spectrum is |X[k]|^2 of the unscaled `nFFT`-point DFT (through the
/// platform's real FFT). The filterbank product runs each band over its
/// non-zero bins only, which equals the dense matrix-vector product up to float
/// rounding. A flat extraction allocates only its padded signal and its output;
/// nothing is allocated per frame.
///
/// Not thread-safe: every extraction writes the instance's scratch buffers, so
/// calls on one instance must not overlap (give each concurrent user its own
/// instance). Move-only.
class AudioMelSpectrogram {
public:
    enum class PaddingMode { center, prePadded };
    enum class LogFloorMode { additive, clamped };

    static constexpr float defaultPreemph = 0.97f;

    struct Settings {
        int64_t sampleRate = 16000;
        int64_t nMels = 128;
        int64_t nFFT = 512;
        int64_t hopLength = 160;
        int64_t winLength = 400;
        float preemph = defaultPreemph;
        int64_t padTo = 1;          ///< values below 2 become 1
        float logFloor = 0x1p-24f;  ///< 2^-24
        LogFloorMode logFloorMode = LogFloorMode::additive;
        bool windowPeriodic = false;
        std::optional<std::vector<float>> window = std::nullopt;  ///< exactly winLength values
        std::optional<std::vector<float>> filterbank =
            std::nullopt;  ///< nMels x (nFFT/2 + 1) values, row-major
        float fMin = 0;
        std::optional<float> fMax = std::nullopt;  ///< sampleRate x 0.5 when absent
        float padValue = 0;
    };

    /// Flat log-mel values: `mel` holds nMels x `numFrames` values; `melLength`
    /// frames are real, the rest (up to `numFrames`, a multiple of padTo) are 0.0.
    struct Result {
        std::vector<float> mel;
        int64_t melLength = 0;
        int64_t numFrames = 0;
    };

    /// `mel` is [1][nMels][frames].
    struct NestedResult {
        std::vector<std::vector<std::vector<float>>> mel;
        int64_t melLength = 0;
    };

    /// The usual setting.
    AudioMelSpectrogram();
    explicit AudioMelSpectrogram(Settings settings);

    ~AudioMelSpectrogram();
    AudioMelSpectrogram(AudioMelSpectrogram&&) noexcept;
    AudioMelSpectrogram& operator=(AudioMelSpectrogram&&) noexcept;
    AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
    AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

    /// Time-major log-mel frames (band b of frame t at t x nMels + b).
    ///
    /// Frames: with `center`, (count + 2 x (nFFT/2) - winLength) / hopLength + 1 and the
    /// signal padded with nFFT/2 values of padValue at both ends; with `prePadded`,
    /// max(0, (count - nFFT) / hopLength + 1) and no padding. `expectedFrameCount`
    /// replaces the count; frames past the signal see zeros (ln of the floor).
    /// `lastAudioSample` is the sample before `audio`, used by the pre-emphasis of the
    /// first sample. No frames, or empty audio: (nMels zeros, 0, 1).
    Result computeFlatTransposed(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                                 std::optional<int64_t> expectedFrameCount = std::nullopt);
    /// Centre padding, computed frame count.
    Result computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0);
    /// Mel-major log-mel frames (band b of frame t at b x numFrames + t), centre padding.
    Result computeFlat(std::span<const float> audio, float lastAudioSample = 0);
    /// No padding, no pre-emphasis, the window at the start of each frame:
    /// (count - winLength) / hopLength + 1 frames; none gives (empty, 0).
    NestedResult compute(std::span<const float> audio);

    int64_t sampleRate() const noexcept { return sampleRate_; }
    int64_t nFFT() const noexcept { return nFFT_; }
    int64_t hopLength() const noexcept { return hopLength_; }
    int64_t winLength() const noexcept { return winLength_; }
    float fMin() const noexcept { return fMin_; }
    float fMax() const noexcept { return fMax_; }
    float preemph() const noexcept { return preemph_; }
    float logFloor() const noexcept { return logFloor_; }
    LogFloorMode logFloorMode() const noexcept { return logFloorMode_; }
    float padValue() const noexcept { return padValue_; }
    int64_t nMels() const noexcept { return nMels_; }
    int64_t padTo() const noexcept { return padTo_; }
    bool windowPeriodic() const noexcept { return windowPeriodic_; }
    const std::vector<float>& hannWindow() const noexcept { return hannWindow_; }
    /// nMels rows of nFFT/2 + 1 weights.
    const std::vector<std::vector<float>>& melFilterbank() const noexcept { return melFilterbank_; }
    /// The same weights row-major: band b starts at b x (nFFT/2 + 1).
    const std::vector<float>& melFilterbankFlat() const noexcept { return melFilterbankFlat_; }

    /// Hann window w[i] = 0.5 x (1 - cos(2 pi i / N)) in single precision, N = length when
    /// periodic, length - 1 when symmetric (a symmetric window of length 1 is {1}).
    static std::vector<float> createHannWindow(int64_t length, bool periodic);
    /// Slaney-scale triangular filters with Slaney area normalisation, nMels rows of
    /// nFFT/2 + 1 weights, in single precision.
    static std::vector<std::vector<float>> createMelFilterbank(int64_t nFFT, int64_t nMels,
                                                               int64_t sampleRate, float fMin, float fMax);

private:
    enum class Layout { timeMajor, melMajor };

    Result extract(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                   std::optional<int64_t> expectedFrameCount, Layout layout);
    Result emptyResult() const;
    /// powerSpec_ = |DFT(frame_)|^2 (zeros without a DFT setup).
    void computePowerSpectrumInPlace();
    /// melColumn_ = filterbank x powerSpec_.
    void applyMelFilterbank();
    /// The logarithm of melColumn_, band b stored at destination[b x stride].
    void storeLogColumn(float* destination, int64_t stride) const;

    int64_t sampleRate_;
    int64_t nFFT_;
    int64_t hopLength_;
    int64_t winLength_;
    float fMin_;
    float fMax_;
    float preemph_;
    float logFloor_;
    LogFloorMode logFloorMode_;
    float padValue_;
    int64_t nMels_;
    int64_t padTo_;
    bool windowPeriodic_;
    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    std::vector<float> melFilterbankFlat_;
    /// Per band, the bins [first, second) outside which its weights are zero.
    std::vector<std::pair<int64_t, int64_t>> bandBins_;
    std::optional<platform::dsp::RealFFT> fft_;
    // Scratch, overwritten frame by frame.
    std::vector<float> frame_;
    std::vector<std::complex<float>> spectrum_;
    std::vector<float> powerSpec_;
    std::vector<float> melColumn_;
};

}  // namespace tessaphone
