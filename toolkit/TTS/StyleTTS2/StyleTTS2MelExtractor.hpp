#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "toolkit/TTS/StyleTTS2/StyleTTS2Constants.hpp"

namespace platform::dsp {
class RealFFT;
}

namespace tessaphone {

/// The normalised log-mel spectrogram the StyleTTS2 reference encoder takes: a periodic Hann window
/// centred in a longer transform, reflect padding (clamped, never reflecting twice), an HTK-scale
/// triangular filterbank laid out for `filterSampleRate` (16 kHz for the engine, whatever the audio's
/// rate), the power of the unnormalised FFT, ln(eps + energy), then (x - mean) / std.
/// One extractor serves one thread at a time.
class StyleTTS2MelExtractor {
public:
    struct Result {
        /// Band-major: the value of band b at frame t sits at b * frames + t.
        std::vector<float> mel;
        int64_t frames = 0;
    };

    /// Throws std::invalid_argument for a hop below 1, a window longer than the transform, a negative
    /// or odd transform length or no bands.
    explicit StyleTTS2MelExtractor(int64_t nFFT = StyleTTS2Constants::melNFFT,
                                   int64_t winLength = StyleTTS2Constants::melWinLength,
                                   int64_t hopLength = StyleTTS2Constants::melHopLength,
                                   int64_t nMels = StyleTTS2Constants::melNMels,
                                   int64_t filterSampleRate = StyleTTS2Constants::melFilterSampleRate,
                                   float mean = StyleTTS2Constants::melLogMean, float std = StyleTTS2Constants::melLogStd,
                                   float logEpsilon = StyleTTS2Constants::melLogEpsilon);
    ~StyleTTS2MelExtractor();
    StyleTTS2MelExtractor(const StyleTTS2MelExtractor&) = delete;
    StyleTTS2MelExtractor& operator=(const StyleTTS2MelExtractor&) = delete;

    /// The mel of mono samples: audio.size() / hop + 1 frames with the engine's numbers.
    Result compute(const std::vector<float>& audio);

    int64_t nFFT() const { return nFFT_; }
    int64_t nMels() const { return nMels_; }
    int64_t nFreqBins() const { return nFreqBins_; }
    const std::vector<float>& window() const { return window_; }
    /// nMels rows of nFreqBins weights.
    const std::vector<float>& melFilterbankFlat() const { return melFilterbankFlat_; }

    static std::vector<float> hannWindowPadded(int64_t winLength, int64_t nFFT);
    static std::vector<float> htkMelFilterbank(int64_t nMels, int64_t nFFT, int64_t sampleRate, float fMin,
                                               float fMax);
    static std::vector<float> reflectPad(const std::vector<float>& x, int64_t pad);

private:
    int64_t nFFT_;
    int64_t winLength_;
    int64_t hopLength_;
    int64_t nMels_;
    float mean_;
    float std_;
    float logEps_;
    std::vector<float> window_;
    std::vector<float> melFilterbankFlat_;
    int64_t nFreqBins_;
    std::unique_ptr<platform::dsp::RealFFT> fft_;
};

}  // namespace tessaphone
