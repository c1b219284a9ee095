/*
 * Computes log-mel spectrograms. The constructor validates Settings, stores them, builds or adopts
 * the window and the filterbank, keeps the filterbank both nested and flat, records each band's
 * non-zero bin range, and sets up the FFT and fixed-size scratch buffers. Every flat entry point
 * goes through extract, which pads and pre-emphasises the signal once. Then, frame by frame, it
 * windows into frame_, computePowerSpectrumInPlace fills powerSpec_, applyMelFilterbank fills
 * melColumn_, and storeLogColumn writes the logarithms with a stride that picks the layout.
 * compute runs the same scratch steps in that order without padding or pre-emphasis.
 */
#include "toolkit/Shared/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/dsp/VectorOps.hpp"

namespace tessaphone {

namespace {

namespace dsp = platform::dsp;

// Single-precision constants of the Slaney mel scale and the window.
constexpr float twoPi = 6.283185f;       // 2 pi, from pi rounded toward zero in single precision
// Linear below 1000 Hz: 500 Hz maps to 7.5 mel and 1000 Hz to 15 mel, the value of minLogMel, so
// the two parts meet.
constexpr float hzPerMel = 66.666664f;   // 200 / 3: linear part below 1000 Hz
constexpr float minLogMel = 15.000001f;  // 1000 Hz on the mel scale
// Chosen so that 6400 Hz maps to 15 + ln(6.4) / logStep = 15 + 27 = 42 mel.
constexpr float logStep = 0.068751775f;  // ln(6.4) / 27: logarithmic part from 1000 Hz

float hzToMel(float hz) {
    if (hz < 1000.0f) return hz / hzPerMel;
    return minLogMel + std::log(hz / 1000.0f) / logStep;
}

// The inverse of hzToMel, with the same 15-mel switch point; 42 mel gives back about 6400 Hz.
float melToHz(float mel) {
    if (mel < minLogMel) return mel * hzPerMel;
    return 1000.0f * std::exp((mel - minLogMel) * logStep);
}

/// ln(energy + floor), or ln(max(energy, floor)) where a value not above the floor (NaN included) takes it.
float logMel(float energy, float floor, AudioMelSpectrogram::LogFloorMode mode) {
    // Additive mode keeps zero energy finite: with the default floor 2^-24, ln(0 + 2^-24) is about
    // -16.64.
    if (mode == AudioMelSpectrogram::LogFloorMode::additive) return std::log(energy + floor);
    // The comparison is false for NaN, so in clamped mode a NaN energy also becomes ln(floor).
    return std::log(energy > floor ? energy : floor);
}

[[noreturn]] void invalid(const std::string& message) {
    throw std::invalid_argument("AudioMelSpectrogram: " + message);
}

// Checks the sizes before the window and filterbank sizes, so expectedWeights below is built from
// positive nMels and nFFT. With the defaults it is 128 x 257 = 32,896.
void validate(const AudioMelSpectrogram::Settings& settings) {
    if (settings.sampleRate < 1)
        invalid("sampleRate must be at least 1, got " + std::to_string(settings.sampleRate));
    if (settings.nFFT < 1) invalid("nFFT must be at least 1, got " + std::to_string(settings.nFFT));
    if (settings.hopLength < 1)
        invalid("hopLength must be at least 1, got " + std::to_string(settings.hopLength));
    if (settings.nMels < 1) invalid("nMels must be at least 1, got " + std::to_string(settings.nMels));
    if (settings.winLength < 0 || settings.winLength > settings.nFFT) {
        invalid("winLength must lie in 0 ... nFFT (" + std::to_string(settings.nFFT) + "), got " +
                std::to_string(settings.winLength));
    }
    if (settings.window && static_cast<int64_t>(settings.window->size()) != settings.winLength) {
        invalid("the window holds " + std::to_string(settings.window->size()) + " values, winLength is " +
                std::to_string(settings.winLength));
    }
    const int64_t expectedWeights = settings.nMels * (settings.nFFT / 2 + 1);
    if (settings.filterbank && static_cast<int64_t>(settings.filterbank->size()) != expectedWeights) {
        invalid("the filterbank holds " + std::to_string(settings.filterbank->size()) +
                " values, nMels x (nFFT/2 + 1) is " + std::to_string(expectedWeights));
    }
}

}  // namespace

AudioMelSpectrogram::AudioMelSpectrogram() : AudioMelSpectrogram(Settings{}) {}

// Validation runs before anything is stored or moved out of settings, so a rejected Settings
// leaves no half-built instance.
AudioMelSpectrogram::AudioMelSpectrogram(Settings settings) {
    validate(settings);
    sampleRate_ = settings.sampleRate;
    nFFT_ = settings.nFFT;
    hopLength_ = settings.hopLength;
    winLength_ = settings.winLength;
    fMin_ = settings.fMin;
    // With no fMax given, the filters end at the Nyquist frequency: 8,000 Hz for 16 kHz.
    fMax_ = settings.fMax.value_or(static_cast<float>(settings.sampleRate) * 0.5f);
    preemph_ = settings.preemph;
    logFloor_ = settings.logFloor;
    logFloorMode_ = settings.logFloorMode;
    padValue_ = settings.padValue;
    nMels_ = settings.nMels;
    // Zero or negative padTo becomes 1, so the rounding up in extract never divides by zero.
    padTo_ = std::max<int64_t>(settings.padTo, 1);
    windowPeriodic_ = settings.windowPeriodic;

    // A prepared window is taken as is; otherwise the Hann window has winLength values, none when
    // winLength is 0.
    hannWindow_ =
        settings.window ? std::move(*settings.window) : createHannWindow(winLength_, windowPeriodic_);

    const int64_t bins = nFFT_ / 2 + 1;
    // Whichever form is given, the other is derived from it, so melFilterbank() and
    // melFilterbankFlat() always hold the same weights.
    if (settings.filterbank) {
        melFilterbankFlat_ = std::move(*settings.filterbank);
        melFilterbank_.reserve(static_cast<size_t>(nMels_));
        for (int64_t band = 0; band < nMels_; ++band) {
            auto row = melFilterbankFlat_.begin() + band * bins;
            melFilterbank_.emplace_back(row, row + bins);
        }
    } else {
        melFilterbank_ = createMelFilterbank(nFFT_, nMels_, sampleRate_, fMin_, fMax_);
        melFilterbankFlat_.reserve(static_cast<size_t>(nMels_ * bins));
        for (const auto& row : melFilterbank_)
            melFilterbankFlat_.insert(melFilterbankFlat_.end(), row.begin(), row.end());
    }

    // Each band's range runs from its first non-zero weight to one past its last. Weights non-zero
    // at bins 3 to 7 give (3, 8), because rend() minus the reverse iterator at bin 7 is 8. An
    // all-zero band gets (0, 0), so its dot product covers no bins.
    bandBins_.reserve(static_cast<size_t>(nMels_));
    for (const auto& row : melFilterbank_) {
        auto nonZero = [](float weight) { return weight != 0.0f; };
        auto first = std::find_if(row.begin(), row.end(), nonZero);
        if (first == row.end()) {
            bandBins_.emplace_back(0, 0);
            continue;
        }
        auto last = std::find_if(row.rbegin(), row.rend(), nonZero);
        bandBins_.emplace_back(first - row.begin(), row.rend() - last);
    }

    // When the FFT cannot be created, fft_ stays empty and every power spectrum is zero.
    if (auto fft = dsp::RealFFT::create(nFFT_)) fft_.emplace(std::move(*fft));
    // Scratch is sized here once; frames reuse it, so extractions allocate nothing per frame.
    frame_.assign(static_cast<size_t>(nFFT_), 0.0f);
    spectrum_.assign(static_cast<size_t>(bins), {0.0f, 0.0f});
    powerSpec_.assign(static_cast<size_t>(bins), 0.0f);
    melColumn_.assign(static_cast<size_t>(nMels_), 0.0f);
}

AudioMelSpectrogram::~AudioMelSpectrogram() = default;
AudioMelSpectrogram::AudioMelSpectrogram(AudioMelSpectrogram&&) noexcept = default;
AudioMelSpectrogram& AudioMelSpectrogram::operator=(AudioMelSpectrogram&&) noexcept = default;

// For example, length 4 periodic divides by 4 and gives 0, 0.5, 1, 0.5; length 4 symmetric divides
// by 3 and gives 0, 0.75, 0.75, 0.
std::vector<float> AudioMelSpectrogram::createHannWindow(int64_t length, bool periodic) {
    if (length <= 0) return {};
    if (length == 1 && !periodic) return {1.0f};  // the symmetric formula would divide by zero
    const float denominator = static_cast<float>(periodic ? length : length - 1);
    std::vector<float> window(static_cast<size_t>(length));
    for (int64_t i = 0; i < length; ++i) {
        window[static_cast<size_t>(i)] =
            0.5f * (1.0f - std::cos(twoPi * static_cast<float>(i) / denominator));
    }
    return window;
}

std::vector<std::vector<float>> AudioMelSpectrogram::createMelFilterbank(int64_t nFFT, int64_t nMels,
                                                                         int64_t sampleRate, float fMin,
                                                                         float fMax) {
    const int64_t bins = nFFT / 2 + 1;
    const float melLow = hzToMel(fMin);
    const float melHigh = hzToMel(fMax);
    std::vector<float> edges(static_cast<size_t>(nMels + 2));
    for (int64_t i = 0; i < nMels + 2; ++i) {
        const float mel = melLow + (melHigh - melLow) * static_cast<float>(i) / static_cast<float>(nMels + 1);
        edges[static_cast<size_t>(i)] = melToHz(mel);
    }
    std::vector<float> frequencies(static_cast<size_t>(bins));
    for (int64_t k = 0; k < bins; ++k) {
        frequencies[static_cast<size_t>(k)] =
            static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
    }

    std::vector<std::vector<float>> filterbank(static_cast<size_t>(nMels),
                                               std::vector<float>(static_cast<size_t>(bins), 0.0f));
    for (int64_t band = 0; band < nMels; ++band) {
        const float low = edges[static_cast<size_t>(band)];
        const float centre = edges[static_cast<size_t>(band + 1)];
        const float high = edges[static_cast<size_t>(band + 2)];
        // Height 2 / (high - low) gives each triangle unit area in Hz.
        const float norm = 2.0f / (high - low);
        auto& row = filterbank[static_cast<size_t>(band)];
        for (int64_t k = 0; k < bins; ++k) {
            const float f = frequencies[static_cast<size_t>(k)];
            // A bin exactly at the centre takes the falling branch with the full height; a bin
            // exactly at high gets 0.
            if (low <= f && f < centre) {
                row[static_cast<size_t>(k)] = norm * (f - low) / (centre - low);
            } else if (centre <= f && f <= high) {
                row[static_cast<size_t>(k)] = norm * (high - f) / (high - centre);
            }
        }
    }
    return filterbank;
}

// The public flat entry points differ only in the padding mode, frame count and layout they pass
// to extract.
AudioMelSpectrogram::Result AudioMelSpectrogram::computeFlatTransposed(
    std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
    std::optional<int64_t> expectedFrameCount) {
    return extract(audio, lastAudioSample, paddingMode, expectedFrameCount, Layout::timeMajor);
}

AudioMelSpectrogram::Result AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                       float lastAudioSample) {
    return extract(audio, lastAudioSample, PaddingMode::center, std::nullopt, Layout::timeMajor);
}

AudioMelSpectrogram::Result AudioMelSpectrogram::computeFlat(std::span<const float> audio,
                                                             float lastAudioSample) {
    return extract(audio, lastAudioSample, PaddingMode::center, std::nullopt, Layout::melMajor);
}

// One column of zeros with melLength 0, so even an empty result holds nMels values.
AudioMelSpectrogram::Result AudioMelSpectrogram::emptyResult() const {
    return Result{std::vector<float>(static_cast<size_t>(nMels_), 0.0f), 0, 1};
}

AudioMelSpectrogram::Result AudioMelSpectrogram::extract(std::span<const float> audio, float lastAudioSample,
                                                         PaddingMode paddingMode,
                                                         std::optional<int64_t> expectedFrameCount,
                                                         Layout layout) {
    const auto count = static_cast<int64_t>(audio.size());
    int64_t frames = 0;
    if (paddingMode == PaddingMode::center) {
        // With the defaults, 16,000 samples give (16000 + 512 - 400) / 160 + 1 = 100 + 1 = 101
        // frames.
        frames = (count + 2 * (nFFT_ / 2) - winLength_) / hopLength_ + 1;
    } else {
        frames = std::max<int64_t>((count - nFFT_) / hopLength_ + 1, 0);
    }
    // A caller's count wins even when it exceeds what the signal covers; frames past the padded
    // end become all-zero frames below.
    if (expectedFrameCount) frames = *expectedFrameCount;
    if (frames <= 0 || audio.empty()) return emptyResult();
    // Rounds up to a multiple of padTo: 101 frames with padTo 8 give 104 columns.
    const int64_t numFrames = (frames + padTo_ - 1) / padTo_ * padTo_;

    // The padded, pre-emphasised signal. The padding keeps padValue and is not emphasised.
    const int64_t pad = paddingMode == PaddingMode::center ? nFFT_ / 2 : 0;
    const int64_t paddedLength = count + 2 * pad;
    auto padded = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(paddedLength));
    std::fill(padded.get(), padded.get() + pad, padValue_);
    std::fill(padded.get() + pad + count, padded.get() + paddedLength, padValue_);
    float* signal = padded.get() + pad;
    // Pre-emphasis reads from audio and writes into the padded copy, so each step sees the
    // unemphasised previous sample. The first sample uses lastAudioSample, so consecutive chunks
    // chain like one buffer.
    if (preemph_ != 0.0f) {
        signal[0] = audio[0] - preemph_ * lastAudioSample;
        for (int64_t n = 1; n < count; ++n)
            signal[n] = audio[n] - preemph_ * audio[n - 1];
    } else {
        std::copy(audio.begin(), audio.end(), signal);
    }

    // Zero-filled, so columns from melLength up to numFrames stay 0.0, not ln of the floor.
    Result result{std::vector<float>(static_cast<size_t>(nMels_ * numFrames), 0.0f), frames, numFrames};
    // Centres a shorter window in the nFFT frame: (512 - 400) / 2 = 56. frame_ is zeroed once per
    // call because only the winLength values from the offset are rewritten per frame, and compute
    // may have left other values there.
    const int64_t offset = (nFFT_ - winLength_) / 2;
    std::fill(frame_.begin(), frame_.end(), 0.0f);
    std::span<float> windowed(frame_.data() + offset, static_cast<size_t>(winLength_));
    for (int64_t t = 0; t < frames; ++t) {
        // The window covers the signal as far as it goes; the rest of the frame is zero.
        const int64_t start = t * hopLength_ + offset;
        // Near the end fewer than winLength samples remain; the window covers those and the rest
        // of the span is zeroed.
        const int64_t available = start >= paddedLength ? 0 : std::min(paddedLength - start, winLength_);
        if (available > 0) {
            const auto n = static_cast<size_t>(available);
            dsp::multiply(std::span<const float>(padded.get() + start, n),
                          std::span<const float>(hannWindow_).first(n), windowed.first(n));
            std::fill(windowed.begin() + available, windowed.end(), 0.0f);
            computePowerSpectrumInPlace();
        } else {
            // An all-zero frame: its spectrum is zero.
            std::fill(windowed.begin(), windowed.end(), 0.0f);
            std::fill(powerSpec_.begin(), powerSpec_.end(), 0.0f);
        }
        applyMelFilterbank();
        // Time-major writes a frame's bands side by side; mel-major writes them numFrames apart.
        // With 128 mels and 104 columns, band 2 of frame 5 lands at 642 or at 213.
        if (layout == Layout::timeMajor) {
            storeLogColumn(result.mel.data() + t * nMels_, 1);
        } else {
            storeLogColumn(result.mel.data() + t, numFrames);
        }
    }
    return result;
}

AudioMelSpectrogram::NestedResult AudioMelSpectrogram::compute(std::span<const float> audio) {
    const auto count = static_cast<int64_t>(audio.size());
    // 16,000 samples give (16000 - 400) / 160 + 1 = 98 frames. 300 samples give (-100) / 160 = 0
    // in integer division, so one frame, which the clamp below limits to 300 samples.
    const int64_t frames = (count - winLength_) / hopLength_ + 1;
    if (frames <= 0) return NestedResult{{}, 0};

    NestedResult result;
    result.melLength = frames;
    result.mel.assign(1,
                      std::vector<std::vector<float>>(static_cast<size_t>(nMels_),
                                                      std::vector<float>(static_cast<size_t>(frames), 0.0f)));
    // The window sits at the start of frame_ here, so stale values that extract left in other
    // positions have to be cleared first.
    std::fill(frame_.begin(), frame_.end(), 0.0f);
    std::span<float> windowed(frame_.data(), static_cast<size_t>(winLength_));
    for (int64_t t = 0; t < frames; ++t) {
        const int64_t start = t * hopLength_;
        const auto n = static_cast<size_t>(std::clamp<int64_t>(count - start, 0, winLength_));
        dsp::multiply(audio.subspan(static_cast<size_t>(start), n),
                      std::span<const float>(hannWindow_).first(n), windowed.first(n));
        std::fill(windowed.begin() + static_cast<std::ptrdiff_t>(n), windowed.end(), 0.0f);
        computePowerSpectrumInPlace();
        applyMelFilterbank();
        for (int64_t band = 0; band < nMels_; ++band) {
            result.mel[0][static_cast<size_t>(band)][static_cast<size_t>(t)] =
                logMel(melColumn_[static_cast<size_t>(band)], logFloor_, logFloorMode_);
        }
    }
    return result;
}

// Reads frame_ and writes spectrum_ and powerSpec_, both sized to nFFT/2 + 1 bins in the
// constructor.
void AudioMelSpectrogram::computePowerSpectrumInPlace() {
    if (!fft_) {
        std::fill(powerSpec_.begin(), powerSpec_.end(), 0.0f);
        return;
    }
    fft_->forward(frame_, spectrum_);
    dsp::squaredMagnitude(spectrum_, powerSpec_);
}

void AudioMelSpectrogram::applyMelFilterbank() {
    // powerSpec_ holds nFFT/2 + 1 bins, the same as the row stride of the flat filterbank.
    const auto bins = static_cast<int64_t>(powerSpec_.size());
    for (int64_t band = 0; band < nMels_; ++band) {
        const auto [first, end] = bandBins_[static_cast<size_t>(band)];
        const float* weights = melFilterbankFlat_.data() + band * bins;
        const auto n = static_cast<size_t>(end - first);
        melColumn_[static_cast<size_t>(band)] =
            dsp::dot(std::span<const float>(weights + first, n),
                     std::span<const float>(powerSpec_).subspan(static_cast<size_t>(first), n));
    }
}

// Reads melColumn_, so it has to follow applyMelFilterbank for the same frame.
void AudioMelSpectrogram::storeLogColumn(float* destination, int64_t stride) const {
    for (int64_t band = 0; band < nMels_; ++band) {
        destination[band * stride] = logMel(melColumn_[static_cast<size_t>(band)], logFloor_, logFloorMode_);
    }
}

}  // namespace tessaphone
