// The log-mel front end on a minute of 16 kHz audio with the recognizers'
// settings, against the bare real FFT of the same number of 512-point frames
// (the reference: the part of the work no front end can avoid).

#include <benchmark/benchmark.h>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/support/Figures.hpp"
#include "platform/dsp/RealFFT.hpp"
#include "toolkit/Shared/AudioMelSpectrogram.hpp"

namespace {

// At 16 kHz this is a 25 ms window (400 samples) moved by 10 ms (160 samples), each frame
// zero-padded into a 512-point FFT.
constexpr int64_t sampleRate = 16000;
constexpr int64_t seconds = 60;
constexpr int64_t nFFT = 512;
constexpr int64_t hopLength = 160;
constexpr int64_t winLength = 400;

std::vector<float> noise(int64_t count) {
    std::mt19937 generator(7);
    std::normal_distribution<float> distribution(0.0f, 0.1f);
    std::vector<float> samples(static_cast<size_t>(count));
    for (float& sample : samples)
        sample = distribution(generator);
    return samples;
}

// Center padding adds nFFT / 2 samples on each side: (960000 + 512 - 400) / 160 + 1 = 6000 + 1 =
// 6001 frames.
int64_t frameCount() {
    return (sampleRate * seconds + 2 * (nFFT / 2) - winLength) / hopLength + 1;
}

void BM_MelSpectrogram(benchmark::State& state) {
    tessaphone::AudioMelSpectrogram mel({.sampleRate = sampleRate,
                                         .nMels = 128,
                                         .nFFT = nFFT,
                                         .hopLength = hopLength,
                                         .winLength = winLength,
                                         .preemph = tessaphone::AudioMelSpectrogram::defaultPreemph});
    const std::vector<float> audio = noise(sampleRate * seconds);
    for (auto _ : state) {
        auto result =
            mel.computeFlatTransposed(audio, 0.0f, tessaphone::AudioMelSpectrogram::PaddingMode::center);
        benchmark::DoNotOptimize(result.mel.data());
    }
    state.counters["frames"] = static_cast<double>(frameCount());
}
BENCHMARK(BM_MelSpectrogram)->Unit(benchmark::kMillisecond);

void BM_MelBareRealFFT(benchmark::State& state) {
    auto fft = platform::dsp::RealFFT::create(nFFT);
    if (!fft) {
        state.SkipWithError("no FFT of length 512");
        return;
    }
    // Prepared frames: one hop apart in the same noise, already windowed.
    const int64_t frames = frameCount();
    // The nFFT extra samples let the last frame, starting at 6000 × 160 = 960000, read a full 512
    // samples without going past the buffer.
    const std::vector<float> audio = noise(sampleRate * seconds + nFFT);
    std::vector<std::complex<float>> bins(static_cast<size_t>(fft->binCount()));
    for (auto _ : state) {
        for (int64_t t = 0; t < frames; ++t) {
            // With 6001 frames, the largest start is 960000, so the clamp keeps every start at or
            // before the last full 512-sample span.
            const int64_t start = std::min<int64_t>(t * hopLength, sampleRate * seconds);
            fft->forward(std::span<const float>(audio).subspan(static_cast<size_t>(start), nFFT), bins);
            benchmark::DoNotOptimize(bins.data());
        }
        // ClobberMemory forces the bins written inside the loop to count as used, so the FFT calls
        // cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_MelBareRealFFT)->Unit(benchmark::kMillisecond);

using tessaphone::bench::Figure;
using tessaphone::bench::Measurement;
using tessaphone::bench::Measurements;

// Seconds per iteration × 1000 / 60 gives the milliseconds of front-end time per second of audio.
const bool melPerSecondRegistered = tessaphone::bench::addRunFigure(
    "mel_ms_per_audio_second", "BM_MelSpectrogram", "ms",
    [](const Measurement& run) { return run.realSecondsPerIteration * 1000.0 / seconds; });

// The result says how many times longer the whole front end takes than the bare FFTs of the same
// 6001 frames.
const bool melVersusFFTRegistered = tessaphone::bench::addFigure([](const Measurements& measurements) {
    auto mel = tessaphone::bench::find(measurements, "BM_MelSpectrogram");
    auto fft = tessaphone::bench::find(measurements, "BM_MelBareRealFFT");
    if (!mel || !fft || fft->realSecondsPerIteration <= 0) return std::optional<Figure>();
    return std::optional<Figure>(
        Figure{"mel_vs_fft_ratio", mel->realSecondsPerIteration / fft->realSecondsPerIteration, "x"});
});

}  // namespace
