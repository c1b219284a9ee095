#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace tessaphone {

/// The log-mel features of the Cohere encoder: centred frames with zero padding, a symmetric Hann
/// window centred in the FFT frame, a Slaney-normalised filter bank on the Slaney mel scale, the
/// natural logarithm with a guard, per-band mean and variance normalisation over the frames that
/// hold audio, and zeros after them. Independent of the toolkit's shared mel front end.
///
/// Immutable after construction; `compute` allocates its own buffers (and its own FFT scratch), so
/// one instance may serve several threads.
class CohereMelSpectrogram {
public:
    struct Config {
        int64_t sampleRate;
        int64_t winLength;
        /// Must be at least 1.
        int64_t hopLength;
        int64_t nMels;
        float fMin;
        float fMax;
        /// 0 switches pre-emphasis off.
        float preemph;
        /// Exponent of the spectrum magnitude.
        float magPower;
        /// Added to every mel energy before the logarithm.
        float logZeroGuard;
        /// Added to every band's standard deviation before dividing.
        float cmvnEpsilon;
    };

    struct Output {
        /// nMels rows, one value per frame.
        std::vector<std::vector<float>> mel;
        /// Frames that hold audio.
        int64_t validFrames = 0;
    };

    /// Throws CohereAsrError invalidInput for a window under 2 samples or a hop under 1 (a one-point
    /// FFT or a zero hop cannot frame anything), or fewer than 1 band.
    explicit CohereMelSpectrogram(Config config);
    ~CohereMelSpectrogram();
    CohereMelSpectrogram(const CohereMelSpectrogram&) = delete;
    CohereMelSpectrogram& operator=(const CohereMelSpectrogram&) = delete;

    /// The features of the samples: (n / hop + 1) frames for the even FFT sizes used here, of which
    /// n / hop are valid; a band is normalised only when more than one frame is valid.
    Output compute(std::span<const float> audio) const;

    /// max(samples, 0) / hop, rounded down.
    int64_t validFrameCount(int64_t samples) const;

    /// Every row brought to `fixedFrames` frames (cut or zero-padded), and min(validFrames,
    /// fixedFrames) as the feature length (0 for no rows).
    static std::pair<std::vector<std::vector<float>>, int64_t> padOrTruncate(std::vector<std::vector<float>> mel,
                                                                             int64_t validFrames,
                                                                             int64_t fixedFrames);

    /// Slaney triangles on the Slaney mel scale with area normalisation: nMels rows of nFFT/2 + 1.
    static std::vector<std::vector<float>> slaneyMelFilter(int64_t sampleRate, int64_t nFFT, int64_t nMels,
                                                           float fMin, float fMax);

    const Config& config() const { return config_; }
    int64_t nFFT() const { return nFFT_; }
    const std::vector<float>& paddedWindow() const { return paddedWindow_; }
    const std::vector<std::vector<float>>& melFilter() const { return melFilter_; }

private:
    Config config_;
    int64_t nFFT_ = 0;
    std::vector<float> paddedWindow_;
    std::vector<std::vector<float>> melFilter_;
    /// Per band, the bins [first, second) outside which its weights are zero.
    std::vector<std::pair<int64_t, int64_t>> bandBins_;
};

}  // namespace tessaphone
