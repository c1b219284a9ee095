/*
 * Computes normalised log-mel spectrograms from mono samples for the reference encoder. The
 * constructor validates its settings and precomputes the centred Hann window, the HTK triangular
 * filterbank and an FFT plan once. compute reuses them on every call: it reflect-pads by half the
 * transform, slices frames at the hop, windows them, takes power spectra, projects each band's
 * weights onto the power, then applies ln(eps + energy) and normalisation. The three static
 * helpers depend only on their arguments, and the constructor builds its tables with them.
 */
#include "toolkit/TTS/StyleTTS2/StyleTTS2MelExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "platform/dsp/RealFFT.hpp"
#include "platform/dsp/VectorOps.hpp"

namespace tessaphone {

// nFreqBins is nFFT / 2 + 1, so an nFFT of 2048 gives 1025 bins.
StyleTTS2MelExtractor::StyleTTS2MelExtractor(int64_t nFFT, int64_t winLength, int64_t hopLength, int64_t nMels,
                                             int64_t filterSampleRate, float mean, float std, float logEpsilon)
    : nFFT_(nFFT), winLength_(winLength), hopLength_(hopLength), nMels_(nMels), mean_(mean), std_(std),
      logEps_(logEpsilon), nFreqBins_(nFFT / 2 + 1) {
    if (hopLength < 1 || nFFT < 2 || nFFT % 2 != 0 || winLength < 0 || winLength > nFFT || nMels < 1)
        throw std::invalid_argument("StyleTTS2MelExtractor: unusable transform settings");
    window_ = hannWindowPadded(winLength, nFFT);
    melFilterbankFlat_ = htkMelFilterbank(nMels, nFFT, filterSampleRate, 0.0f,
                                          static_cast<float>(filterSampleRate) * 0.5f);
    // If RealFFT::create gives no plan, fft_ stays null and compute leaves power at zero, so every
    // band becomes (ln(eps) - mean) / std.
    if (auto fft = platform::dsp::RealFFT::create(nFFT)) fft_ = std::make_unique<platform::dsp::RealFFT>(std::move(*fft));
}

StyleTTS2MelExtractor::~StyleTTS2MelExtractor() = default;

// The window is periodic (divided by winLength) and centred. With winLength 4 and nFFT 8, the
// offset is 2 and indices 2 to 5 get 0, 0.5, 1, 0.5, while the rest stay 0.
std::vector<float> StyleTTS2MelExtractor::hannWindowPadded(int64_t winLength, int64_t nFFT) {
    std::vector<float> window(static_cast<size_t>(std::max<int64_t>(nFFT, 0)), 0.0f);
    const int64_t offset = (nFFT - winLength) / 2;
    for (int64_t i = 0; i < winLength; ++i) {
        const int64_t index = offset + i;
        if (index < 0 || index >= nFFT) continue;
        const float x = (static_cast<float>(i) * 6.283185f) / static_cast<float>(winLength);
        window[static_cast<size_t>(index)] = 0.5f * (1.0f - std::cos(x));
    }
    return window;
}

// Bin j sits at j * sampleRate / nFFT, so 16 kHz with nFFT 8 gives 0, 2000, ..., 8000 Hz. nMels +
// 2 edges are spaced evenly in mel between fMin and fMax, and band b is a triangle over edges b, b
// + 1 and b + 2.
std::vector<float> StyleTTS2MelExtractor::htkMelFilterbank(int64_t nMels, int64_t nFFT, int64_t sampleRate,
                                                           float fMin, float fMax) {
    const int64_t bins = nFFT / 2 + 1;
    std::vector<float> frequencies(static_cast<size_t>(bins));
    const float spacing = static_cast<float>(sampleRate) / static_cast<float>(nFFT);
    for (int64_t j = 0; j < bins; ++j) frequencies[static_cast<size_t>(j)] = spacing * static_cast<float>(j);
    const auto mel = [](float hz) { return 2595.0f * std::log10(1.0f + hz / 700.0f); };
    const float mMin = mel(fMin);
    const float mMax = mel(fMax);
    std::vector<float> hz(static_cast<size_t>(nMels + 2));
    for (int64_t i = 0; i <= nMels + 1; ++i) {
        const float m = mMin + (mMax - mMin) * (static_cast<float>(i) / static_cast<float>(nMels + 1));
        hz[static_cast<size_t>(i)] = 700.0f * (std::pow(10.0f, m / 2595.0f) - 1.0f);
    }
    std::vector<float> bank(static_cast<size_t>(nMels * bins), 0.0f);
    for (int64_t b = 0; b < nMels; ++b) {
        const float left = hz[static_cast<size_t>(b)];
        const float centre = hz[static_cast<size_t>(b + 1)];
        const float right = hz[static_cast<size_t>(b + 2)];
        for (int64_t j = 0; j < bins; ++j) {
            const float f = frequencies[static_cast<size_t>(j)];
            if (f < left || f > right) continue;
            float weight = 0.0f;
            // A side of zero width gives weight 0 instead of dividing by zero.
            if (f <= centre) weight = centre - left > 0.0f ? (f - left) / (centre - left) : 0.0f;
            else weight = right - centre > 0.0f ? (right - f) / (right - centre) : 0.0f;
            bank[static_cast<size_t>(b * bins + j)] = weight > 0.0f ? weight : 0.0f;
        }
    }
    return bank;
}

// [a, b, c] padded by 2 becomes [c, b, a, b, c, b, a], which mirrors without repeating the edge
// sample. When pad reaches the length, indices clamp: [a, b] padded by 3 gives [b, b, b, a, b, a,
// a, a].
std::vector<float> StyleTTS2MelExtractor::reflectPad(const std::vector<float>& x, int64_t pad) {
    if (pad <= 0) return x;
    const auto n = static_cast<int64_t>(x.size());
    // Empty input gives 2 * pad zeros, so compute still has one transform's worth of samples.
    if (n == 0) return std::vector<float>(static_cast<size_t>(2 * pad), 0.0f);
    std::vector<float> out(static_cast<size_t>(n + 2 * pad));
    for (int64_t k = 0; k < pad; ++k) out[static_cast<size_t>(k)] = x[static_cast<size_t>(std::min(n - 1, pad - k))];
    std::copy(x.begin(), x.end(), out.begin() + pad);
    for (int64_t m = 0; m < pad; ++m)
        out[static_cast<size_t>(pad + n + m)] = x[static_cast<size_t>(std::max<int64_t>(n - 2 - m, 0))];
    return out;
}

StyleTTS2MelExtractor::Result StyleTTS2MelExtractor::compute(const std::vector<float>& audio) {
    const auto padded = reflectPad(audio, nFFT_ / 2);
    const auto total = static_cast<int64_t>(padded.size());
    // Fewer samples than one transform give a result with no frames.
    if (total < nFFT_) return {};
    // 24000 samples with nFFT 2048 and hop 300 pad to 26048, giving (26048 - 2048) / 300 + 1 = 81
    // frames.
    const int64_t frames = (total - nFFT_) / hopLength_ + 1;
    Result result;
    result.frames = frames;
    result.mel.assign(static_cast<size_t>(nMels_ * frames), 0.0f);
    std::vector<float> frame(static_cast<size_t>(nFFT_));
    std::vector<std::complex<float>> spectrum(static_cast<size_t>(nFreqBins_));
    std::vector<float> power(static_cast<size_t>(nFreqBins_), 0.0f);
    for (int64_t t = 0; t < frames; ++t) {
        const float* start = padded.data() + t * hopLength_;
        for (int64_t i = 0; i < nFFT_; ++i) frame[static_cast<size_t>(i)] = start[i] * window_[static_cast<size_t>(i)];
        if (fft_) {
            fft_->forward(frame, spectrum);
            // std::norm gives |X|^2 of the unscaled transform; no division by nFFT or by the
            // window sum is applied.
            for (int64_t k = 0; k < nFreqBins_; ++k) power[static_cast<size_t>(k)] = std::norm(spectrum[static_cast<size_t>(k)]);
        }
        for (int64_t b = 0; b < nMels_; ++b) {
            const float energy = platform::dsp::dot(
                std::span<const float>(melFilterbankFlat_.data() + b * nFreqBins_, static_cast<size_t>(nFreqBins_)),
                power);
            // The value is written band-major, so band b's frames are contiguous.
            result.mel[static_cast<size_t>(b * frames + t)] = (std::log(logEps_ + energy) - mean_) / std_;
        }
    }
    return result;
}

}  // namespace tessaphone
