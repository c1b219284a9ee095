/*
 * Turns a 24 kHz sample vector into log-mel frames for the synthesizer's prompt conditioning. The
 * Hann window and the triangular filterbank are built by the two local helpers once, on first use,
 * through function-local statics. Every extract call reuses them together with the extractor's own
 * DFT setup. Each frame is windowed, transformed and reduced to magnitudes of the non-negative
 * bins, then weighted by each filter row and logged with a floor.
 */
#include "toolkit/TTS/VantryTts/VantryTtsMelExtractor.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>

#include "toolkit/TTS/VantryTts/VantryTtsConstants.hpp"

namespace tessaphone {

namespace {

// One magnitude per non-negative frequency: 1024 / 2 + 1 = 513 bins, which is also the row length
// of the filterbank.
constexpr int64_t kBins = VantryTtsMelExtractor::nFFT / 2 + 1;

// Element i is 0.5 × (1 − cos(i·c / length)); dividing by length rather than length − 1 is what
// makes the window periodic, as the header states.
std::vector<float> periodicHannWindow(int64_t length) {
    const float c = std::bit_cast<float>(0x40C90FDAu);
    std::vector<float> window(static_cast<std::size_t>(length));
    for (int64_t i = 0; i < length; ++i) {
        window[static_cast<std::size_t>(i)] =
            0.5f * (1.0f - std::cos(static_cast<float>(i) * c / static_cast<float>(length)));
    }
    return window;
}

std::vector<float> htkMelFilterbank(int64_t nFFT, int64_t nMels, int64_t sampleRate) {
    const double nyquist = static_cast<double>(sampleRate) / 2.0;
    // Mel points are spaced evenly from 0 up to the mel value of the Nyquist frequency, using the
    // HTK formula 2595 · log10(1 + f / 700); at 24 kHz the top is the mel of 12000 Hz.
    const double melMax = 2595.0 * std::log10(1.0 + nyquist / 700.0);
    // There are nMels + 2 edges: filter m uses edges m, m + 1 and m + 2 as its lower foot, peak
    // and upper foot, so neighbouring triangles overlap by half.
    std::vector<double> hz(static_cast<std::size_t>(nMels + 2));
    for (int64_t i = 0; i < nMels + 2; ++i) {
        const double mel = melMax * static_cast<double>(i) / static_cast<double>(nMels + 1);
        hz[static_cast<std::size_t>(i)] = 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
    }
    const int64_t bins = nFFT / 2 + 1;
    std::vector<float> filters(static_cast<std::size_t>(nMels * bins), 0.0f);
    for (int64_t m = 0; m < nMels; ++m) {
        const double lower = hz[static_cast<std::size_t>(m)];
        const double centre = hz[static_cast<std::size_t>(m + 1)];
        const double upper = hz[static_cast<std::size_t>(m + 2)];
        for (int64_t k = 0; k < bins; ++k) {
            // Bin k sits at k / 512 of Nyquist, so bin 0 is 0 Hz and bin 512 is 12000 Hz for the
            // shipped constants.
            const double f = nyquist * static_cast<double>(k) / static_cast<double>(nFFT / 2);
            const double rising = (f - lower) / (centre - lower);
            const double falling = (upper - f) / (upper - centre);
            // The smaller of the two slopes, clipped at 0, gives a triangle peaking at 1 on the
            // centre; weights are not scaled by filter width.
            const double weight = std::max(0.0, std::min(rising, falling));
            filters[static_cast<std::size_t>(m * bins + k)] = static_cast<float>(weight);
        }
    }
    return filters;
}

}  // namespace

const std::vector<float>& VantryTtsMelExtractor::hannWindow() {
    static const std::vector<float> window = periodicHannWindow(nFFT);
    return window;
}

const std::vector<float>& VantryTtsMelExtractor::melFilterbankFlat() {
    static const std::vector<float> filters = htkMelFilterbank(nFFT, nMels, sampleRate);
    return filters;
}

VantryTtsMelExtractor::VantryTtsMelExtractor() : fftSetup_(platform::dsp::ComplexDFT::create(nFFT)) {}

std::vector<std::vector<float>> VantryTtsMelExtractor::extract(const std::vector<float>& audio) const {
    const auto n = static_cast<int64_t>(audio.size());
    // Fewer than 128 samples yields no frames, matching frameCount, which gives (n + 128) / 256 =
    // 0 there. A DFT setup that could not be created also yields none rather than throwing.
    if (n < 128 || !fftSetup_) return {};
    const int64_t frames = frameCount(n);
    const int64_t pad = nFFT / 2;
    std::vector<float> padded(static_cast<std::size_t>(n + nFFT));
    // Reflect padding of 512 samples on each side without repeating the edge sample: the left pad
    // holds audio[512] … audio[1] and the right pad audio[n − 2] … audio[n − 513]. The indices are
    // clamped, so a clip shorter than 513 samples repeats its end samples instead of reflecting.
    for (int64_t k = 0; k < pad; ++k) {
        padded[static_cast<std::size_t>(k)] = audio[static_cast<std::size_t>(std::min(n - 1, pad - k))];
        padded[static_cast<std::size_t>(n + pad + k)] = audio[static_cast<std::size_t>(std::max<int64_t>(0, n - 2 - k))];
    }
    std::copy(audio.begin(), audio.end(), padded.begin() + pad);

    const auto& window = hannWindow();
    const auto& filters = melFilterbankFlat();
    std::vector<std::complex<float>> input(static_cast<std::size_t>(nFFT));
    std::vector<std::complex<float>> output(static_cast<std::size_t>(nFFT));
    std::vector<float> magnitude(static_cast<std::size_t>(kBins));
    std::vector<std::vector<float>> result(static_cast<std::size_t>(frames), std::vector<float>(nMels));
    for (int64_t t = 0; t < frames; ++t) {
        // Frame t starts at t × 256 in the padded buffer. For 24000 samples frameCount gives 24128
        // / 256 = 94 frames; the last spans 23808 to 24831, inside the 25024-sample buffer.
        const float* frame = padded.data() + t * hop;
        for (int64_t i = 0; i < nFFT; ++i) input[static_cast<std::size_t>(i)] = {frame[i] * window[static_cast<std::size_t>(i)], 0.0f};
        fftSetup_->forward(input, output);
        for (int64_t k = 0; k < kBins; ++k) {
            const auto value = output[static_cast<std::size_t>(k)];
            // The filters weight plain magnitude, not power.
            magnitude[static_cast<std::size_t>(k)] = std::sqrt(value.real() * value.real() + value.imag() * value.imag());
        }
        auto& mel = result[static_cast<std::size_t>(t)];
        for (int64_t m = 0; m < nMels; ++m) {
            const float* row = filters.data() + m * kBins;
            float sum = 0;
            for (int64_t k = 0; k < kBins; ++k) sum += row[k] * magnitude[static_cast<std::size_t>(k)];
            // The floor keeps the log finite for silent bins; the synthesizer fills unused vocoder
            // frames with the log of this same floor.
            mel[static_cast<std::size_t>(m)] = std::log(std::max(sum, VantryTtsConstants::logMelFloor));
        }
    }
    return result;
}

}  // namespace tessaphone
