/*
 * Checks AudioMelSpectrogram against a double-precision model built here from the formulas: the
 * Hann window, the Slaney mel filterbank, a DFT by definition and a floored log. referenceFlat
 * walks the same path as the flat extractors: pre-emphasis with a carried previous sample,
 * padding, framing with the window centred in each DFT frame, power spectrum, filterbank, log,
 * then writes time-major or mel-major and rounds the frame count up to padTo. The remaining tests
 * pin down frame counts, the one-zero-frame empty result, floor values past the signal, padTo
 * rounding, streaming in chunks, the filterbank and windows, settings validation, the nested
 * output and reuse of one instance across calls.
 */
#include <cmath>
#include <complex>
#include <cstdint>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/AudioSignals.hpp"
#include "toolkit/Shared/AudioMelSpectrogram.hpp"

namespace tessaphone {
namespace {

using PaddingMode = AudioMelSpectrogram::PaddingMode;
using LogFloorMode = AudioMelSpectrogram::LogFloorMode;
using Settings = AudioMelSpectrogram::Settings;

// The default logFloor, as SettingsAreReadable checks; the hex literal is 2^-24, whose log
// -16.6355 is checked at the end of FramesPastTheSignalHoldTheLogOfTheFloor.
constexpr float usualFloor = 0x1p-24f;

// ---------------------------------------------------------------------------
// A straightforward double-precision model of the front end: the window and
// the Slaney filterbank from their formulas, the DFT from its definition.

std::vector<double> referenceWindow(int64_t length, bool periodic) {
    // A symmetric window of length 1 would divide by length - 1 = 0, so it is returned directly;
    // length 0 yields an empty vector because the loop never runs.
    if (length == 1 && !periodic) return {1.0};
    std::vector<double> window(static_cast<size_t>(length));
    // The periodic window divides by L and so peaks at i = L/2; the symmetric one divides by L - 1
    // so that both ends are 0.
    const double n = static_cast<double>(periodic ? length : length - 1);
    for (int64_t i = 0; i < length; ++i) {
        window[static_cast<size_t>(i)] =
            0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n));
    }
    return window;
}

double referenceHzToMel(double hz) {
    // Slaney scale: linear below 1000 Hz at 3/200 mel per Hz, so 1000 Hz is 15 mel, then
    // logarithmic with 27 mel per factor 6.4, so 6400 Hz is 42 mel.
    return hz < 1000.0 ? hz * 3.0 / 200.0 : 15.0 + std::log(hz / 1000.0) * 27.0 / std::log(6.4);
}

double referenceMelToHz(double mel) {
    // Exact inverse of referenceHzToMel; the branch switches at 15 mel, the image of 1000 Hz.
    return mel < 15.0 ? mel * 200.0 / 3.0 : 1000.0 * std::exp((mel - 15.0) * std::log(6.4) / 27.0);
}

// Gives nMels + 2 edges equally spaced in mel; band b uses edges b, b+1, b+2. For 128 bands over 0
// to 8000 Hz, 8000 Hz is about 45.245 mel, the step is 45.245 / 129 = 0.3507 mel, and the second
// edge is 23.38 Hz, as FilterbankOfTheUsualSetting checks.
std::vector<double> referenceEdges(int64_t nMels, double fMin, double fMax) {
    const double low = referenceHzToMel(fMin), high = referenceHzToMel(fMax);
    std::vector<double> edges;
    for (int64_t i = 0; i < nMels + 2; ++i) {
        edges.push_back(
            referenceMelToHz(low + (high - low) * static_cast<double>(i) / static_cast<double>(nMels + 1)));
    }
    return edges;
}

// Bin k lies at k * sampleRate / nFFT Hz, 31.25 Hz per bin for 16000 Hz and 512 points. The rising
// side is half-open and the falling side closed, so a bin exactly at the centre takes weight 1
// from the falling formula.
std::vector<std::vector<double>> referenceFilterbank(int64_t nFFT, int64_t nMels, int64_t sampleRate,
                                                     double fMin, double fMax) {
    const auto edges = referenceEdges(nMels, fMin, fMax);
    std::vector<std::vector<double>> filterbank(static_cast<size_t>(nMels),
                                                std::vector<double>(static_cast<size_t>(nFFT / 2 + 1), 0.0));
    for (int64_t b = 0; b < nMels; ++b) {
        const double low = edges[b], centre = edges[b + 1], high = edges[b + 2];
        for (int64_t k = 0; k <= nFFT / 2; ++k) {
            const double f =
                static_cast<double>(sampleRate) * static_cast<double>(k) / static_cast<double>(nFFT);
            double weight = 0;
            if (low <= f && f < centre) weight = (f - low) / (centre - low);
            if (centre <= f && f <= high) weight = (high - f) / (high - centre);
            // Slaney area normalisation: each triangle is scaled by 2 / (its width in Hz), so
            // wider high bands get lower peaks.
            filterbank[b][k] = 2.0 / (high - low) * weight;
        }
    }
    return filterbank;
}

// Mirrors the extractor's Result: melLength counts computed frames, numFrames the frames after
// padTo rounding, which also sizes mel.
struct ReferenceResult {
    std::vector<double> mel;
    int64_t melLength = 0;
    int64_t numFrames = 0;
};

// timeMajor places frame t, band b at t * nMels + b, as computeFlatTransposed does; melMajor at b
// * numFrames + t, as computeFlat does.
enum class Layout { timeMajor, melMajor };

/// Power spectrum |X[k]|^2, k = 0 ... n/2, of the unscaled DFT, by its definition.
std::vector<double> referencePower(const std::vector<double>& frame) {
    const size_t n = frame.size();
    std::vector<double> cosines(n), sines(n);
    // Tables of one period of cos and sin; index (k * j) % n picks e^(-2πikj/n) from them, since
    // the exponent repeats every n.
    for (size_t m = 0; m < n; ++m) {
        cosines[m] = std::cos(2.0 * std::numbers::pi * static_cast<double>(m) / static_cast<double>(n));
        sines[m] = std::sin(2.0 * std::numbers::pi * static_cast<double>(m) / static_cast<double>(n));
    }
    std::vector<double> power(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) {
        double re = 0, im = 0;
        for (size_t j = 0; j < n; ++j) {
            re += frame[j] * cosines[(k * j) % n];
            im -= frame[j] * sines[(k * j) % n];
        }
        power[k] = re * re + im * im;
    }
    return power;
}

double referenceLog(double energy, const Settings& s) {
    // Additive adds the floor before the log; clamped raises energy to the floor. For zero energy
    // both give log(floor).
    if (s.logFloorMode == LogFloorMode::additive) return std::log(energy + s.logFloor);
    return std::log(std::max(energy, static_cast<double>(s.logFloor)));
}

ReferenceResult referenceFlat(const std::vector<float>& audio, float lastSample, const Settings& s,
                              PaddingMode mode, std::optional<int64_t> expected, Layout layout) {
    const auto count = static_cast<int64_t>(audio.size());
    // Centre mode pads nFFT/2 on each side: 16000 samples give (16000 + 512 - 400) / 160 + 1 =
    // 101. Pre-padded counts whole DFT frames; integer division truncates toward zero, so 500
    // samples give 0 + 1 = 1 and 300 give -1 + 1 = 0.
    int64_t frames = mode == PaddingMode::center ? (count + 2 * (s.nFFT / 2) - s.winLength) / s.hopLength + 1
                                                 : std::max<int64_t>(0, (count - s.nFFT) / s.hopLength + 1);
    // An expected count overrides the computed one, even past the signal; those frames read zeros
    // and hold the log of the floor.
    if (expected) frames = *expected;
    // No frame or no audio yields one all-zero frame with melLength 0 and numFrames 1, whatever
    // the expected count.
    if (frames <= 0 || count == 0) return {std::vector<double>(static_cast<size_t>(s.nMels), 0.0), 0, 1};
    const int64_t padTo = std::max<int64_t>(s.padTo, 1);
    // padTo below 1 acts as 1. 101 frames with padTo 4 give 104; the extra frames stay 0 because
    // the loop below runs only over `frames`.
    const int64_t numFrames = (frames + padTo - 1) / padTo * padTo;

    const int64_t pad = mode == PaddingMode::center ? s.nFFT / 2 : 0;
    // Both pad regions hold padValue and get no pre-emphasis; only the audio in between is
    // emphasised.
    std::vector<double> padded(static_cast<size_t>(count + 2 * pad), s.padValue);
    for (int64_t n = 0; n < count; ++n) {
        // lastSample stands in for the sample before the first one, so a chunk continues the
        // emphasis of the chunk before it.
        const double previous = n == 0 ? lastSample : audio[n - 1];
        padded[pad + n] = audio[n] - static_cast<double>(s.preemph) * previous;
    }
    const auto window = s.window ? std::vector<double>(s.window->begin(), s.window->end())
                                 : referenceWindow(s.winLength, s.windowPeriodic);
    std::vector<std::vector<double>> filterbank;
    if (s.filterbank) {
        for (int64_t b = 0; b < s.nMels; ++b) {
            // A prepared filterbank is row-major, nMels rows of nFFT/2 + 1 bins.
            auto row = s.filterbank->begin() + b * (s.nFFT / 2 + 1);
            filterbank.emplace_back(row, row + (s.nFFT / 2 + 1));
        }
    } else {
        // Without fMax the filterbank reaches the Nyquist frequency, sampleRate / 2.
        filterbank = referenceFilterbank(s.nFFT, s.nMels, s.sampleRate, s.fMin,
                                         s.fMax.value_or(static_cast<double>(s.sampleRate) / 2));
    }

    ReferenceResult result{std::vector<double>(static_cast<size_t>(s.nMels * numFrames), 0.0), frames,
                           numFrames};
    // Centres the window in the DFT frame: (512 - 400) / 2 = 56, and (255 - 201) / 2 = 27 for the
    // odd case.
    const int64_t offset = (s.nFFT - s.winLength) / 2;
    for (int64_t t = 0; t < frames; ++t) {
        std::vector<double> frame(static_cast<size_t>(s.nFFT), 0.0);
        for (int64_t i = 0; i < s.winLength; ++i) {
            const int64_t index = t * s.hopLength + offset + i;
            // Samples past the padded signal stay 0, which lets an expected frame count run past
            // the end.
            if (index < static_cast<int64_t>(padded.size())) frame[offset + i] = padded[index] * window[i];
        }
        const auto power = referencePower(frame);
        for (int64_t b = 0; b < s.nMels; ++b) {
            double energy = 0;
            for (size_t k = 0; k < power.size(); ++k)
                energy += filterbank[b][k] * power[k];
            const size_t position = layout == Layout::timeMajor ? t * s.nMels + b : b * numFrames + t;
            result.mel[position] = referenceLog(energy, s);
        }
    }
    return result;
}

/// All values within `tolerance`, reporting the worst one rather than thousands of failures.
void expectAllNear(const std::vector<float>& actual, const std::vector<double>& expected, double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    double worst = 0;
    size_t worstIndex = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        const double error = std::abs(actual[i] - expected[i]);
        // Written as !(error <= worst) so that a NaN error also becomes the reported worst instead
        // of being skipped.
        if (!(error <= worst)) {
            worst = error;
            worstIndex = i;
        }
    }
    EXPECT_LE(worst, tolerance) << "at index " << worstIndex << ": " << actual[worstIndex] << " instead of "
                                << expected[worstIndex];
}

// The log-mel values of noise lie around -10 ... 5; single-precision arithmetic and the
// single-precision constants of the window and the mel scale keep them within about 2e-4 of the
// double model. Any misplaced sample, missing emphasis or wrong bin moves them by far more.
constexpr double logTolerance = 1e-3;

// expectedFrameCount and mode reach only computeFlatTransposed; the mel-major cases call
// computeFlat, which takes neither, so they use centre padding and no expected count.
struct PipelineCase {
    std::string name;
    Settings settings;
    PaddingMode mode;
    std::optional<int64_t> expectedFrameCount;
    float lastAudioSample;
    Layout layout;
    size_t samples;
};

std::vector<PipelineCase> pipelineCases() {
    std::vector<PipelineCase> cases;
    cases.push_back({"usual setting, centre padding", Settings{}, PaddingMode::center, std::nullopt, 0.0f,
                     Layout::timeMajor, 4000});
    cases.push_back({"usual setting, mel-major", Settings{}, PaddingMode::center, std::nullopt, 0.0f,
                     Layout::melMajor, 3333});
    cases.push_back({"clamped floor, periodic window, no emphasis, other sizes",
                     Settings{.sampleRate = 8000,
                              .nMels = 40,
                              .nFFT = 256,
                              .hopLength = 80,
                              .winLength = 200,
                              .preemph = 0,
                              .logFloor = 1e-10f,
                              .logFloorMode = LogFloorMode::clamped,
                              .windowPeriodic = true},
                     PaddingMode::center, std::nullopt, 0.0f, Layout::timeMajor, 2000});
    // winLength equals nFFT here, so the window offset is 0.
    cases.push_back(
        {"padTo 3, no emphasis, window as long as the 400-point DFT",
         Settings{.nMels = 64, .nFFT = 400, .hopLength = 100, .winLength = 400, .preemph = 0, .padTo = 3},
         PaddingMode::center, std::nullopt, 0.0f, Layout::timeMajor, 2050});
    // 1989 samples give (1989 - 512) / 160 + 1 = 10 frames by themselves; the expected 12 adds two
    // frames past the signal.
    cases.push_back({"pre-padded chunk with the previous sample and an expected frame count", Settings{},
                     PaddingMode::prePadded, 12, 0.3f, Layout::timeMajor, 512 + 160 * 9 + 37});
    // An odd nFFT of 255 gives 128 bins, a padding of 127 per side and a window offset of 27.
    cases.push_back({"odd DFT length", Settings{.nMels = 32, .nFFT = 255, .hopLength = 128, .winLength = 201},
                     PaddingMode::center, std::nullopt, -0.2f, Layout::melMajor, 1500});
    cases.push_back({"pad value, band limits, clamped floor",
                     Settings{.logFloor = 1e-6f,
                              .logFloorMode = LogFloorMode::clamped,
                              .fMin = 100.0f,
                              .fMax = 6000.0f,
                              .padValue = 0.25f},
                     PaddingMode::center, std::nullopt, 0.1f, Layout::timeMajor, 1700});
    return cases;
}

TEST(AudioMelSpectrogramTest, WholePipelineMatchesADoublePrecisionModel) {
    for (const auto& c : pipelineCases()) {
        SCOPED_TRACE(c.name);
        AudioMelSpectrogram mel(c.settings);
        const auto audio = testing::noise(c.samples, static_cast<unsigned>(c.samples));
        // computeFlat takes no mode or expected count, so mel-major cases pass only the audio and
        // its previous sample.
        const auto actual =
            c.layout == Layout::melMajor
                ? mel.computeFlat(audio, c.lastAudioSample)
                : mel.computeFlatTransposed(audio, c.lastAudioSample, c.mode, c.expectedFrameCount);
        const auto expected =
            referenceFlat(audio, c.lastAudioSample, c.settings, c.mode, c.expectedFrameCount, c.layout);
        EXPECT_EQ(actual.melLength, expected.melLength);
        EXPECT_EQ(actual.numFrames, expected.numFrames);
        expectAllNear(actual.mel, expected.mel, logTolerance);
    }
}

TEST(AudioMelSpectrogramTest, FrameCountsOfTheUsualSetting) {
    struct Case {
        size_t samples;
        PaddingMode mode;
        int64_t melLength;
        int64_t numFrames;
    };
    // For 16080 samples: (16080 + 512 - 400) / 160 + 1 = 102; the last frame starts at 16160, so
    // its window at 16216 runs past the padded end at 16592. One sample in centre mode gives 113 /
    // 160 = 0, so one frame.
    const Case cases[] = {
        {16000, PaddingMode::center, 101, 101},  // (16000 + 512 - 400) / 160 + 1
        {16080, PaddingMode::center, 102, 102},  // last frame partly past the padded signal
        {500, PaddingMode::prePadded, 1, 1},     // (500 - 512) / 160 truncates to 0
        {512 + 160 * 7, PaddingMode::prePadded, 8, 8},
        {300, PaddingMode::prePadded, 0, 1},  // no frame: the empty result
        {0, PaddingMode::center, 0, 1},
        {1, PaddingMode::center, 1, 1},
    };
    AudioMelSpectrogram mel;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + " samples");
        const auto result = mel.computeFlatTransposed(testing::noise(c.samples, 1), 0.0f, c.mode);
        EXPECT_EQ(result.melLength, c.melLength);
        EXPECT_EQ(result.numFrames, c.numFrames);
        EXPECT_EQ(result.mel.size(), static_cast<size_t>(128 * c.numFrames));
        if (c.melLength == 0) {
            // The empty result is one zero frame of 128 bands, not an empty vector.
            EXPECT_EQ(result.mel, std::vector<float>(128, 0.0f));
        }
    }
    // 101 frames times 128 bands.
    EXPECT_EQ(mel.computeFlat(testing::noise(16000, 1)).mel.size(), 12928u);
}

TEST(AudioMelSpectrogramTest, EmptyAudioOrNoExpectedFramesGivesOneZeroFrame) {
    AudioMelSpectrogram mel;
    const auto audio = testing::noise(16000, 2);
    // Empty audio or an expected count of zero or less always gives the one-zero-frame result,
    // even with an expected count of 10.
    const std::vector<AudioMelSpectrogram::Result> results = {
        mel.computeFlatTransposed({}, 0.0f),
        mel.computeFlat({}),
        mel.computeFlatTransposed(audio, 0.0f, PaddingMode::center, 0),
        mel.computeFlatTransposed(audio, 0.0f, PaddingMode::prePadded, -3),
        mel.computeFlatTransposed({}, 0.0f, PaddingMode::prePadded, 10),
    };
    for (const auto& result : results) {
        EXPECT_EQ(result.mel, std::vector<float>(128, 0.0f));
        EXPECT_EQ(result.melLength, 0);
        EXPECT_EQ(result.numFrames, 1);
    }
}

TEST(AudioMelSpectrogramTest, FramesPastTheSignalHoldTheLogOfTheFloor) {
    const std::pair<LogFloorMode, float> modes[] = {{LogFloorMode::additive, usualFloor},
                                                    {LogFloorMode::clamped, 1e-10f}};
    for (const auto& [mode, floor] : modes) {
        AudioMelSpectrogram mel({.logFloor = floor, .logFloorMode = mode});
        // 1000 pre-padded samples: frames start every 160 samples, the window at offset 56 covers
        // 400 samples, so frame t sees signal while 160 t + 56 < 1000, that is up to t = 5.
        const auto result = mel.computeFlatTransposed(testing::noise(1000, 3), 0.0f, PaddingMode::prePadded, 10);
        ASSERT_EQ(result.melLength, 10);
        ASSERT_EQ(result.numFrames, 10);
        // The additive expectation adds the floor to zero energy just as referenceLog does; both
        // reduce to log(floor).
        const float floorLog = std::log(mode == LogFloorMode::additive ? 0.0f + floor : floor);
        for (int64_t t = 0; t < 10; ++t) {
            for (int64_t b = 0; b < 128; ++b) {
                const float value = result.mel[static_cast<size_t>(t * 128 + b)];
                // Frame 6 starts at 960, so its window starts at 1016, past the 1000 samples: its
                // energy is 0 and it equals the floor exactly.
                if (t >= 6) {
                    EXPECT_EQ(value, floorLog) << t << "," << b;
                } else {
                    // Frames with signal lie more than one natural-log unit above the floor.
                    EXPECT_GT(value, floorLog + 1.0f) << t << "," << b;
                }
            }
        }
    }
    // -24 ln 2 = -16.6355.
    EXPECT_FLOAT_EQ(std::log(usualFloor), -16.635532f);
}

TEST(AudioMelSpectrogramTest, PadToRoundsTheFrameCountUpWithZeroFrames) {
    AudioMelSpectrogram mel({.padTo = 4});
    const auto audio = testing::noise(16000, 4);
    const auto timeMajor = mel.computeFlatTransposed(audio);
    const auto melMajor = mel.computeFlat(audio);
    for (const auto* result : {&timeMajor, &melMajor}) {
        EXPECT_EQ(result->melLength, 101);
        // 101 frames rounded up to the next multiple of 4.
        EXPECT_EQ(result->numFrames, 104);
        ASSERT_EQ(result->mel.size(), 128u * 104);
    }
    for (int64_t b = 0; b < 128; ++b) {
        for (int64_t t = 0; t < 104; ++t) {
            const float a = timeMajor.mel[static_cast<size_t>(t * 128 + b)];
            // Both layouts hold the same values, transposed.
            ASSERT_EQ(a, melMajor.mel[static_cast<size_t>(b * 104 + t)]) << t << "," << b;
            if (t >= 101) {
                // Padding frames hold 0, not the log of the floor, so they stay distinct from
                // silent frames.
                ASSERT_EQ(a, 0.0f) << t << "," << b;
            } else {
                ASSERT_NE(a, 0.0f) << t << "," << b;
            }
        }
    }
    // A negative padTo is read back as 1.
    EXPECT_EQ(AudioMelSpectrogram({.padTo = -5}).padTo(), 1);
}

TEST(AudioMelSpectrogramTest, ConsecutivePrePaddedChunksEqualOneLongBuffer) {
    // A stream padded once at its start; chunks overlap by nFFT - hop samples of context, and the
    // second chunk gets the sample before it for its first pre-emphasis. A rectangular window over
    // the whole frame lets the chunk's first sample count in its first frame.
    AudioMelSpectrogram mel({.winLength = 512, .window = std::vector<float>(512, 1.0f)});
    const int64_t firstFrames = 7, secondFrames = 9;
    // 512 + 160 * 15 samples: exactly 16 pre-padded frames, the last ending at the buffer's end.
    const auto stream = testing::noise(static_cast<size_t>(512 + 160 * (firstFrames + secondFrames - 1)), 5);
    const std::span<const float> all(stream);

    const auto whole =
        mel.computeFlatTransposed(all, 0.0f, PaddingMode::prePadded, firstFrames + secondFrames);
    // 1472 samples give (1472 - 512) / 160 + 1 = 7 frames.
    const auto first = mel.computeFlatTransposed(all.first(512 + 160 * (firstFrames - 1)), 0.0f,
                                                 PaddingMode::prePadded, firstFrames);
    // Frame 7 of the whole stream starts at 160 * 7 = 1120; the second chunk starts there and
    // keeps nFFT - hop samples overlapping the first.
    const size_t secondStart = 160 * firstFrames;
    const auto second = mel.computeFlatTransposed(all.subspan(secondStart), stream[secondStart - 1],
                                                  PaddingMode::prePadded, secondFrames);
    std::vector<float> joined = first.mel;
    joined.insert(joined.end(), second.mel.begin(), second.mel.end());
    // Exact equality: each frame depends only on its samples and the carried previous sample, not
    // on where the buffer starts.
    EXPECT_EQ(joined, whole.mel);

    // Without the carried sample, the second chunk's first frame differs.
    const auto restarted =
        mel.computeFlatTransposed(all.subspan(secondStart), 0.0f, PaddingMode::prePadded, secondFrames);
    // With 0 instead of stream[1119], the chunk's first sample loses the 0.97 * stream[1119] term,
    // which changes frame 0.
    EXPECT_NE(std::vector<float>(restarted.mel.begin(), restarted.mel.begin() + 128),
              std::vector<float>(second.mel.begin(), second.mel.begin() + 128));
}

TEST(AudioMelSpectrogramTest, FilterbankOfTheUsualSetting) {
    AudioMelSpectrogram mel;
    const auto& rows = mel.melFilterbank();
    ASSERT_EQ(rows.size(), 128u);
    for (const auto& row : rows)
        ASSERT_EQ(row.size(), 257u);
    ASSERT_EQ(mel.melFilterbankFlat().size(), 128u * 257);
    for (size_t b = 0; b < 128; ++b) {
        for (size_t k = 0; k < 257; ++k)
            ASSERT_EQ(mel.melFilterbankFlat()[b * 257 + k], rows[b][k]);
    }

    // 23.38 Hz is the worked value from referenceEdges: one mel step of 0.3507 in the linear part.
    const auto edges = referenceEdges(128, 0, 8000);
    EXPECT_EQ(edges.front(), 0.0);
    EXPECT_NEAR(edges.back(), 8000.0, 1e-9);
    EXPECT_NEAR(edges[1], 23.38, 0.01);
    const auto reference = referenceFilterbank(512, 128, 16000, 0, 8000);
    double worst = 0;
    for (size_t b = 0; b < 128; ++b) {
        for (size_t k = 0; k < 257; ++k)
            worst = std::max(worst, std::abs(rows[b][k] - reference[b][k]));
    }
    EXPECT_LT(worst, 1e-6);

    // The edges as the weights show them. Band 0 rises from 0 Hz (weight 0 at bin 0) to its
    // centre, the second edge d, and falls to 2d; bin 1 (31.25 Hz) lies on the falling side with
    // weight (2 / 2d) (2d - 31.25) / d, whose root near 23.4 Hz is d.
    EXPECT_EQ(rows[0][0], 0.0f);
    const double w = rows[0][1];
    // w = (2d - 31.25) / d^2 rearranges to w d^2 - 2d + 31.25 = 0, whose smaller root is (1 -
    // sqrt(1 - 31.25 w)) / w.
    EXPECT_NEAR((1.0 - std::sqrt(1.0 - 31.25 * w)) / w, 23.38, 0.01);
    EXPECT_EQ(rows[0][3], 0.0f);  // 93.75 Hz, past 2d
    // Band 127 ends at 8000 Hz: it reaches the top bins, and its weight at 8000 Hz is (nearly) 0.
    EXPECT_GT(rows[127][255], 1e-4f);
    // Bin 256 lies at 256 * 31.25 = 8000 Hz, the top edge, where the weight is 0 up to rounding in
    // the mel round trip.
    EXPECT_LT(std::abs(rows[127][256]), 1e-6f);
    EXPECT_EQ(mel.fMin(), 0.0f);
    EXPECT_EQ(mel.fMax(), 8000.0f);
}

TEST(AudioMelSpectrogramTest, HannWindows) {
    const auto symmetric = AudioMelSpectrogram::createHannWindow(400, false);
    const auto periodic = AudioMelSpectrogram::createHannWindow(400, true);
    const auto symmetricReference = referenceWindow(400, false);
    const auto periodicReference = referenceWindow(400, true);
    for (size_t i = 0; i < 400; ++i) {
        EXPECT_NEAR(symmetric[i], symmetricReference[i], 5e-6) << i;
        EXPECT_NEAR(periodic[i], periodicReference[i], 5e-6) << i;
    }
    EXPECT_EQ(symmetric.front(), 0.0f);
    // The last symmetric value is cos(2π) in single precision, hence near rather than exactly 0.
    EXPECT_NEAR(symmetric.back(), 0.0f, 1e-6f);  // both ends of the symmetric window
    // At i = 200 the periodic angle is π, so the value is 0.5 * (1 + 1) = 1.
    EXPECT_NEAR(periodic[200], 1.0f, 1e-6f);     // the periodic window peaks at L/2
    EXPECT_TRUE(AudioMelSpectrogram::createHannWindow(0, false).empty());
    EXPECT_EQ(AudioMelSpectrogram::createHannWindow(1, false), std::vector<float>{1.0f});
    EXPECT_EQ(AudioMelSpectrogram({.windowPeriodic = true}).hannWindow(), periodic);
    EXPECT_EQ(AudioMelSpectrogram().hannWindow(), symmetric);
}

TEST(AudioMelSpectrogramTest, PreparedWindowAndFilterbankReplaceTheComputedOnes) {
    // A rectangular window and a filterbank that picks single bins: band b is the power of bin 2b.
    const int64_t bins = 257;
    std::vector<float> filterbank(static_cast<size_t>(16 * bins), 0.0f);
    for (int64_t b = 0; b < 16; ++b)
        filterbank[static_cast<size_t>(b * bins + 2 * b)] = 1.0f;
    // The window length matches the default winLength of 400, and the filterbank holds 16 rows of
    // 257 bins.
    const Settings settings{.nMels = 16, .window = std::vector<float>(400, 1.0f), .filterbank = filterbank};
    AudioMelSpectrogram mel(settings);
    EXPECT_EQ(mel.hannWindow(), std::vector<float>(400, 1.0f));
    EXPECT_EQ(mel.melFilterbankFlat(), filterbank);
    ASSERT_EQ(mel.melFilterbank().size(), 16u);
    // Row 3 picks bin 2 * 3 = 6.
    EXPECT_EQ(mel.melFilterbank()[3][6], 1.0f);

    const auto audio = testing::noise(3000, 6);
    const auto actual = mel.computeFlatTransposed(audio, 0.05f);
    const auto expected =
        referenceFlat(audio, 0.05f, settings, PaddingMode::center, std::nullopt, Layout::timeMajor);
    EXPECT_EQ(actual.melLength, expected.melLength);
    expectAllNear(actual.mel, expected.mel, logTolerance);
}

TEST(AudioMelSpectrogramTest, SettingsAreReadable) {
    AudioMelSpectrogram usual;
    EXPECT_EQ(usual.sampleRate(), 16000);
    EXPECT_EQ(usual.nMels(), 128);
    EXPECT_EQ(usual.nFFT(), 512);
    EXPECT_EQ(usual.hopLength(), 160);
    EXPECT_EQ(usual.winLength(), 400);
    EXPECT_EQ(usual.preemph(), 0.97f);
    EXPECT_EQ(AudioMelSpectrogram::defaultPreemph, 0.97f);
    EXPECT_EQ(usual.padTo(), 1);
    EXPECT_EQ(usual.logFloor(), usualFloor);
    EXPECT_EQ(usual.logFloorMode(), LogFloorMode::additive);
    EXPECT_FALSE(usual.windowPeriodic());
    EXPECT_EQ(usual.padValue(), 0.0f);

    AudioMelSpectrogram other({.sampleRate = 22050, .fMin = 30.0f, .padValue = -1.0f});
    EXPECT_EQ(other.fMin(), 30.0f);
    // Without fMax the upper limit is the Nyquist frequency, 22050 / 2.
    EXPECT_EQ(other.fMax(), 11025.0f);
    EXPECT_EQ(other.padValue(), -1.0f);
}

TEST(AudioMelSpectrogramTest, MisfitSettingsAreRefused) {
    const std::pair<std::string, Settings> cases[] = {
        {"short window", Settings{.window = std::vector<float>(399, 1.0f)}},
        {"long window", Settings{.window = std::vector<float>(401, 1.0f)}},
        {"short filterbank", Settings{.filterbank = std::vector<float>(128 * 256, 1.0f)}},
        {"filterbank of another mel count",
         Settings{.nMels = 80, .filterbank = std::vector<float>(128 * 257)}},
        {"window longer than the DFT", Settings{.nFFT = 256}},
        {"negative window", Settings{.winLength = -1}},
        {"zero hop", Settings{.hopLength = 0}},
        {"zero DFT length", Settings{.nFFT = 0, .winLength = 0}},
        {"no mel bands", Settings{.nMels = 0}},
        {"zero sample rate", Settings{.sampleRate = 0}},
    };
    for (const auto& [name, settings] : cases) {
        EXPECT_THROW(AudioMelSpectrogram{settings}, std::invalid_argument) << name;
    }
}

TEST(AudioMelSpectrogramTest, NestedExtractionHasNoPaddingAndNoEmphasis) {
    Settings settings;  // pre-emphasis 0.97 is configured but not used here
    AudioMelSpectrogram mel(settings);
    const auto audio = testing::noise(2000, 7);
    const auto result = mel.compute(audio);
    // (2000 - 400) / 160 + 1 = 11 frames, with windows starting at 160 t and no padding.
    const int64_t frames = (2000 - 400) / 160 + 1;
    EXPECT_EQ(result.melLength, frames);
    ASSERT_EQ(result.mel.size(), 1u);
    ASSERT_EQ(result.mel[0].size(), 128u);
    for (const auto& row : result.mel[0])
        ASSERT_EQ(row.size(), static_cast<size_t>(frames));

    // The same frames as pre-padded extraction without emphasis of a DFT-long frame whose window
    // starts at the frame start: shift the audio right by the window offset (56).
    Settings plain = settings;
    plain.preemph = 0;
    // Prepending 56 zeros moves sample 160 t to 160 t + 56, where the pre-padded reference window
    // begins. The forced 11 frames end at 160 * 10 + 56 + 399 = 2055, inside the 2056 shifted
    // samples.
    std::vector<float> shifted(56, 0.0f);
    shifted.insert(shifted.end(), audio.begin(), audio.end());
    const auto expected =
        referenceFlat(shifted, 0.0f, plain, PaddingMode::prePadded, frames, Layout::melMajor);
    std::vector<float> flattened;
    for (const auto& row : result.mel[0])
        flattened.insert(flattened.end(), row.begin(), row.end());
    expectAllNear(flattened, expected.mel, logTolerance);

    // Shorter than the window: (300 - 400) / 160 truncates to 0, one frame of the 300 samples.
    const auto short_ = mel.compute(testing::noise(300, 8));
    EXPECT_EQ(short_.melLength, 1);
    EXPECT_EQ(short_.mel[0][0].size(), 1u);
    const auto none = mel.compute(testing::noise(39, 9));  // (39 - 400) / 160 + 1 = -1
    EXPECT_EQ(none.melLength, 0);
    // Unlike the flat variants, nested extraction with no frame returns an empty result instead of
    // a zero frame.
    EXPECT_TRUE(none.mel.empty());
}

TEST(AudioMelSpectrogramTest, CallsDoNotInfluenceEachOther) {
    // Scratch buffers are reused: a nested call, a long call and a short call leave nothing behind.
    AudioMelSpectrogram mel;
    const auto audio = testing::noise(2500, 10);
    // A nonzero previous sample makes emphasis state part of the comparison too.
    const auto before = mel.computeFlatTransposed(audio, 0.1f);
    mel.compute(testing::noise(5000, 11));
    mel.computeFlatTransposed(testing::noise(4000, 12), 0.0f, PaddingMode::prePadded, 40);
    // Exact equality after a nested call, a longer call and a pre-padded call with forced frames.
    EXPECT_EQ(mel.computeFlatTransposed(audio, 0.1f).mel, before.mel);
    // A moved instance keeps working.
    AudioMelSpectrogram moved = std::move(mel);
    EXPECT_EQ(moved.computeFlatTransposed(audio, 0.1f).mel, before.mel);
}

}  // namespace
}  // namespace tessaphone
