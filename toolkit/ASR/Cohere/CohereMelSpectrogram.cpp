/*
 * Turns audio samples into normalised log-mel frames for the Cohere encoder. The constructor
 * validates the configuration, picks the FFT size, and builds the centred Hann window, the Slaney
 * filter bank and each band's non-zero bin range once. compute then frames, transforms and filters
 * the audio with these tables and normalises each band over the frames that hold audio.
 * padOrTruncate later brings the result to the encoder's fixed frame count.
 */
#include "toolkit/ASR/Cohere/CohereMelSpectrogram.hpp"

#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "platform/dsp/RealFFT.hpp"
#include "toolkit/ASR/Cohere/CohereAsrError.hpp"

namespace tessaphone {

namespace {

constexpr float melBreakHz = 1000.0f;
constexpr float linearStep = 200.0f / 3.0f;
constexpr float logStep = 0.068751775f;  // ln(6.4) / 27
constexpr float melBreak = 15.0f;

// Linear below 1000 Hz, so 1000 Hz gives 1000 / (200/3) = 15 mel; logarithmic above it, continuing
// from that 15.
float hzToMel(float hz) {
    if (hz < melBreakHz) return hz / linearStep;
    return melBreak + std::log(hz / melBreakHz) / logStep;
}

// Inverse of hzToMel: the break falls at mel 15, so melToHz(15) is 1000 Hz.
float melToHz(float mel) {
    if (mel >= melBreak) return melBreakHz * std::exp((mel - melBreak) * logStep);
    return mel * linearStep;
}

// Smallest power of two that is neither below winLength nor below 2: a 400-sample window gives
// 512, and a 512-sample one stays 512.
int64_t fftSize(int64_t winLength) {
    int64_t size = 1;
    while (size < winLength || size < 2) size *= 2;
    return size;
}

}  // namespace

CohereMelSpectrogram::CohereMelSpectrogram(Config config) : config_(config) {
    if (config_.winLength < 2)
        throw CohereAsrError::invalidInput("mel window of " + std::to_string(config_.winLength) +
                                           " samples; at least 2 are needed");
    if (config_.hopLength < 1)
        throw CohereAsrError::invalidInput("mel hop of " + std::to_string(config_.hopLength) +
                                           " samples; at least 1 is needed");
    if (config_.nMels < 1 || config_.sampleRate < 1)
        throw CohereAsrError::invalidInput("mel front end needs at least one band and a positive sample rate");
    if (config_.winLength > platform::dsp::RealFFT::maxLength)
        throw CohereAsrError::invalidInput("mel window of " + std::to_string(config_.winLength) +
                                           " samples is longer than the largest FFT");
    nFFT_ = fftSize(config_.winLength);
    // Makes sure once that an FFT of this size can be made, before compute creates its own on
    // every call.
    if (!platform::dsp::RealFFT::create(nFFT_))
        throw CohereAsrError::invalidInput("no FFT of " + std::to_string(nFFT_) + " points can be prepared");

    std::vector<float> window(static_cast<size_t>(config_.winLength));
    // Dividing by winLength - 1 makes the window symmetric, with zeros at both ends; winLength of
    // at least 2 keeps the divisor non-zero.
    const double denominator = static_cast<double>(config_.winLength - 1);
    for (int64_t i = 0; i < config_.winLength; ++i)
        window[static_cast<size_t>(i)] =
            static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / denominator)));
    if (config_.winLength >= nFFT_) {
        paddedWindow_ = std::move(window);
    } else {
        paddedWindow_.assign(static_cast<size_t>(nFFT_), 0.0f);
        // The window sits in the middle of the FFT frame: 400 samples in a 512-point frame start
        // at (512 - 400) / 2 = 56.
        const int64_t offset = (nFFT_ - config_.winLength) / 2;
        std::copy(window.begin(), window.end(), paddedWindow_.begin() + offset);
    }

    melFilter_ = slaneyMelFilter(config_.sampleRate, nFFT_, config_.nMels, config_.fMin, config_.fMax);
    // Trimming each band's leading and trailing zero weights lets compute sum only the non-zero
    // span; an all-zero band ends as an empty range at the row's end, so its energy is 0 and its
    // value is log(logZeroGuard).
    for (const auto& row : melFilter_) {
        int64_t first = 0;
        auto last = static_cast<int64_t>(row.size());
        while (first < last && row[static_cast<size_t>(first)] == 0.0f) ++first;
        while (last > first && row[static_cast<size_t>(last - 1)] == 0.0f) --last;
        bandBins_.emplace_back(first, last);
    }
}

CohereMelSpectrogram::~CohereMelSpectrogram() = default;

std::vector<std::vector<float>> CohereMelSpectrogram::slaneyMelFilter(int64_t sampleRate, int64_t nFFT,
                                                                      int64_t nMels, float fMin, float fMax) {
    const int64_t bins = nFFT / 2 + 1;
    std::vector<float> binHz(static_cast<size_t>(bins));
    for (int64_t k = 0; k < bins; ++k)
        binHz[static_cast<size_t>(k)] =
            static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
    const float melLow = hzToMel(fMin);
    const float melHigh = hzToMel(fMax);
    std::vector<float> pointsHz(static_cast<size_t>(nMels + 2));
    // The nMels + 2 edges are evenly spaced in mel between fMin and fMax; band m uses edges m, m +
    // 1 and m + 2, so neighbouring triangles overlap by half.
    for (int64_t i = 0; i < nMels + 2; ++i)
        pointsHz[static_cast<size_t>(i)] =
            melToHz(melLow + static_cast<float>(i) * (melHigh - melLow) / static_cast<float>(nMels + 1));

    std::vector<std::vector<float>> filter(static_cast<size_t>(nMels), std::vector<float>(static_cast<size_t>(bins)));
    for (int64_t m = 0; m < nMels; ++m) {
        const float lower = pointsHz[static_cast<size_t>(m)];
        const float centre = pointsHz[static_cast<size_t>(m + 1)];
        const float upper = pointsHz[static_cast<size_t>(m + 2)];
        auto& row = filter[static_cast<size_t>(m)];
        for (int64_t k = 0; k < bins; ++k) {
            const float f = binHz[static_cast<size_t>(k)];
            if (f < lower || f > upper) continue;
            // The weight rises up to the centre and falls after it; the 1e-10 floor keeps a
            // zero-width side from dividing by zero.
            row[static_cast<size_t>(k)] = f <= centre ? (f - lower) / std::max(centre - lower, 1e-10f)
                                                      : (upper - f) / std::max(upper - centre, 1e-10f);
        }
        const float width = upper - lower;
        // Scaling by 2 / width gives each triangle of height 1 an area of 1 in Hz; a degenerate
        // band gets the capped factor instead.
        const float scale = width <= 1e-10f ? 2e10f : 2.0f / width;
        for (auto& weight : row) weight *= scale;
    }
    return filter;
}

int64_t CohereMelSpectrogram::validFrameCount(int64_t samples) const {
    // A negative count is treated as zero; 560000 samples at hop 160 give 3500 valid frames.
    return std::max<int64_t>(samples, 0) / config_.hopLength;
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
    const auto n = static_cast<int64_t>(audio.size());
    const int64_t half = nFFT_ / 2;
    const int64_t hop = config_.hopLength;

    // Pre-emphasis, then centring with zeros.
    std::vector<float> padded(static_cast<size_t>(n + 2 * half), 0.0f);
    // Writes start half a frame in, which leaves nFFT / 2 zeros on each side so the first frame is
    // centred on sample 0.
    float* signal = padded.data() + half;
    // With fewer than two samples, or preemph 0, the audio is copied unchanged; otherwise the
    // first sample keeps its value because it has no predecessor.
    if (config_.preemph != 0.0f && n >= 2) {
        signal[0] = audio[0];
        for (int64_t i = 1; i < n; ++i)
            signal[i] = audio[static_cast<size_t>(i)] - config_.preemph * audio[static_cast<size_t>(i - 1)];
    } else {
        std::copy(audio.begin(), audio.end(), signal);
    }

    const auto paddedLength = static_cast<int64_t>(padded.size());
    // With the padded length of n + nFFT this gives n / hop + 1 frames: 560000 samples give
    // (560512 - 512) / 160 + 1 = 3501. Empty audio still yields one frame made only of padding.
    const int64_t frames = paddedLength >= nFFT_ ? (paddedLength - nFFT_) / hop + 1 : 0;
    const int64_t bins = nFFT_ / 2 + 1;
    Output output;
    output.mel.assign(static_cast<size_t>(config_.nMels), std::vector<float>(static_cast<size_t>(frames), 0.0f));

    // The platform's real FFT returns the unscaled transform X itself (its bins need no halving).
    auto fft = platform::dsp::RealFFT::create(nFFT_);
    if (!fft) throw CohereAsrError::invalidInput("no FFT of " + std::to_string(nFFT_) + " points can be prepared");
    std::vector<float> frame(static_cast<size_t>(nFFT_));
    std::vector<std::complex<float>> spectrum(static_cast<size_t>(bins));
    std::vector<float> magnitude(static_cast<size_t>(bins));
    // A power of exactly 2 uses the squared magnitude directly and skips the square root and pow
    // for every bin.
    const bool squared = config_.magPower == 2.0f;
    for (int64_t t = 0; t < frames; ++t) {
        const float* source = padded.data() + t * hop;
        for (int64_t i = 0; i < nFFT_; ++i)
            frame[static_cast<size_t>(i)] = source[i] * paddedWindow_[static_cast<size_t>(i)];
        fft->forward(frame, spectrum);
        for (int64_t k = 0; k < bins; ++k) {
            const auto value = spectrum[static_cast<size_t>(k)];
            const float power = value.real() * value.real() + value.imag() * value.imag();
            magnitude[static_cast<size_t>(k)] = squared ? power : std::pow(std::sqrt(power), config_.magPower);
        }
        for (int64_t m = 0; m < config_.nMels; ++m) {
            const auto& row = melFilter_[static_cast<size_t>(m)];
            const auto [first, last] = bandBins_[static_cast<size_t>(m)];
            float energy = 0.0f;
            for (int64_t k = first; k < last; ++k)
                energy += row[static_cast<size_t>(k)] * magnitude[static_cast<size_t>(k)];
            output.mel[static_cast<size_t>(m)][static_cast<size_t>(t)] = std::log(config_.logZeroGuard + energy);
        }
    }

    // The trailing frame, centred past the end of the audio, is kept out of the statistics: 3501
    // frames from 560000 samples leave 3500 valid ones.
    const int64_t valid = std::min(validFrameCount(n), frames);
    // With a single valid frame the sample variance would divide by zero, so the bands are left
    // unnormalised.
    if (valid > 1) {
        for (auto& row : output.mel) {
            double sum = 0;
            for (int64_t t = 0; t < valid; ++t) sum += row[static_cast<size_t>(t)];
            const auto mean = static_cast<float>(sum / static_cast<double>(valid));
            double squares = 0;
            for (int64_t t = 0; t < valid; ++t) {
                const double deviation = row[static_cast<size_t>(t)] - mean;
                squares += deviation * deviation;
            }
            auto deviation = static_cast<float>(std::sqrt(squares / static_cast<double>(valid - 1)));
            if (!std::isfinite(deviation)) deviation = 0.0f;
            float divisor = config_.cmvnEpsilon + deviation;
            // A constant band with no epsilon (or a negative one) would divide by zero or flip signs.
            if (!(divisor > 0.0f)) divisor = 1.0f;
            for (int64_t t = 0; t < valid; ++t)
                row[static_cast<size_t>(t)] = (row[static_cast<size_t>(t)] - mean) / divisor;
        }
    }
    // Every frame from valid onward is set to zero, including the trailing one; when no frame is
    // valid, every value is zero.
    for (auto& row : output.mel)
        std::fill(row.begin() + std::max<int64_t>(valid, 0), row.end(), 0.0f);
    output.validFrames = std::max<int64_t>(valid, 0);
    return output;
}

std::pair<std::vector<std::vector<float>>, int64_t> CohereMelSpectrogram::padOrTruncate(
    std::vector<std::vector<float>> mel, int64_t validFrames, int64_t fixedFrames) {
    // With no rows there are no frames to count, so the feature length is 0 whatever validFrames
    // says.
    if (mel.empty()) return {std::move(mel), 0};
    const int64_t featureLength = std::min(validFrames, fixedFrames);
    const auto current = static_cast<int64_t>(mel.front().size());
    // Rows are resized only when the first row's length differs, because every row from compute
    // has the same length. Cutting 3501 frames to a fixed 3500 drops the last one, which compute
    // has already zeroed.
    if (current != fixedFrames) {
        for (auto& row : mel) row.resize(static_cast<size_t>(std::max<int64_t>(fixedFrames, 0)), 0.0f);
    }
    return {std::move(mel), featureLength};
}

}  // namespace tessaphone
