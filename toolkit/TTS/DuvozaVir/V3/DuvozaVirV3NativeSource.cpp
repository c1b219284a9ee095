/*
 * Turns an F0 curve into the harmonic excitation the version-3 decoder takes, then into that
 * excitation's short-time spectrum, using weights and bases read from JSON and checked once at
 * construction. waveform integrates nine harmonic phases frame by frame, upsamples them 300 times,
 * mixes their sines with a small per-frame constant and applies tanh. spectrum projects 20-tap
 * windows of the edge-padded signal, taken every 5 samples, onto both bases in one matrix product.
 * The parameters sit behind a shared const pointer, so copies share them and both calls only read.
 */
#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3NativeSource.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/dsp/Blas.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3Error.hpp"

namespace tessaphone {

namespace {

constexpr int64_t kUpsample = 300;
constexpr int kHarmonics = 9;
// kBins and kTaps fix both basis shapes (11 x 20); kHop and kPad are spectrum's window step and
// its padding on each side.
constexpr int64_t kBins = 11;
constexpr int64_t kTaps = 20;
constexpr int64_t kHop = 5;
constexpr int64_t kPad = 10;
constexpr float kTwoPi = 6.283185f;

bool allFinite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Returns the parameters only with 9 weights, 220 values per basis and every value finite;
// otherwise it throws invalidInput.
DuvozaVirV3NativeSource::Parameters validated(DuvozaVirV3NativeSource::Parameters parameters) {
    const bool good = parameters.linearWeights.size() == kHarmonics && parameters.realBasis.size() == kBins * kTaps &&
                      parameters.imagBasis.size() == kBins * kTaps && allFinite(parameters.linearWeights) &&
                      allFinite(parameters.realBasis) && allFinite(parameters.imagBasis) &&
                      std::isfinite(parameters.linearBias);
    if (!good) throw DuvozaVirV3Error::invalidInput("Invalid native source parameters");
    return parameters;
}

// at() throws on a missing key and get() on a wrong type; sizes are left to validated.
DuvozaVirV3NativeSource::Parameters decode(const std::filesystem::path& url) {
    const auto document = nlohmann::json::parse(platform::sys::readFile(url));
    DuvozaVirV3NativeSource::Parameters parameters;
    parameters.linearWeights = document.at("linear_weights").get<std::vector<float>>();
    parameters.linearBias = document.at("linear_bias").get<float>();
    parameters.realBasis = document.at("real_basis").get<std::vector<float>>();
    parameters.imagBasis = document.at("imag_basis").get<std::vector<float>>();
    return parameters;
}

}  // namespace

DuvozaVirV3NativeSource::DuvozaVirV3NativeSource(const std::filesystem::path& parametersURL)
    : DuvozaVirV3NativeSource(decode(parametersURL)) {}

DuvozaVirV3NativeSource::DuvozaVirV3NativeSource(Parameters parameters)
    : parameters_(std::make_shared<const Parameters>(validated(std::move(parameters)))) {}

std::vector<float> DuvozaVirV3NativeSource::waveform(std::span<const float> f0) const {
    const auto n = static_cast<int64_t>(f0.size());
    // Up to 4000 values covers the pipeline's ceiling of 2000 acoustic frames at two F0 values
    // each.
    if (n < 1 || n > 4000 || !allFinite(f0)) throw DuvozaVirV3Error::invalidInput("Expected 1...4000 finite F0 frames");
    const int64_t total = n * kUpsample;
    std::vector<float> out(static_cast<size_t>(total), parameters_->linearBias);
    std::vector<float> phase(static_cast<size_t>(total));
    std::vector<float> amplitude(static_cast<size_t>(n));  // the noise term of each frame
    std::vector<float> voiced(static_cast<size_t>(n));
    for (int64_t l = 0; l < n; ++l) {
        // Above 10 Hz a frame is voiced; a is then 3e-5, else about 3.3e-4.
        const float uv = f0[l] > 10.0f ? 1.0f : 0.0f;
        voiced[l] = uv;
        amplitude[l] = (uv * 0.003f + (1.0f - uv) * 0.033333335f) * 0.01f;
    }
    for (int k = 1; k <= kHarmonics; ++k) {
        std::vector<float> low(static_cast<size_t>(n));
        double running = 0.0;
        for (int64_t l = 0; l < n; ++l) {
            // r is harmonic k in cycles per sample at 24 kHz; running sums it over frames in
            // double, and low scales that by 2π and 300 samples. F0 240 Hz with k 1 gives r 0.01
            // and low[0] ≈ 18.85, three full cycles.
            const float r = (f0[l] * static_cast<float>(k)) / 24000.0f;
            float accumulator = 0.0f;
            for (int64_t i = 0; i < kUpsample; ++i) accumulator += r;
            running += static_cast<double>(accumulator / 300.0f);
            low[l] = (static_cast<float>(running) * kTwoPi) * 300.0f;
        }
        const float last = static_cast<float>(n - 1);
        for (int64_t m = 0; m < total; ++m) {
            // Sample centres map back to frame positions, clamped at both ends: sample 0 gives
            // −0.498, clamped to low[0]; sample 450 gives ≈ 1.0017, almost all low[1] with a
            // little of low[2].
            const float pos = std::clamp((static_cast<float>(m) + 0.5f) * 0.0033333334f - 0.5f, 0.0f, last);
            const auto i0 = static_cast<int64_t>(pos);
            const int64_t i1 = std::min(i0 + 1, n - 1);
            const float f = pos - static_cast<float>(i0);
            phase[m] = (1.0f - f) * low[i0] + f * low[i1];
        }
        for (auto& value : phase) value = std::sin(value);
        const float w = parameters_->linearWeights[k - 1];
        for (int64_t t = 0; t < n; ++t) {
            const float a = amplitude[t];
            const float uv = voiced[t];
            float* o = out.data() + t * kUpsample;
            const float* s = phase.data() + t * kUpsample;
            // Unvoiced frames add only w * a; voiced frames also add the sine at amplitude 0.1,
            // all on top of the bias.
            for (int64_t v = 0; v < kUpsample; ++v) o[v] += w * (a + uv * (s[v] * 0.1f));
        }
    }
    // tanh keeps every sample inside (−1, 1).
    for (auto& value : out) value = std::tanh(value);
    return out;
}

std::vector<float> DuvozaVirV3NativeSource::spectrum(std::span<const float> waveform) const {
    const auto m = static_cast<int64_t>(waveform.size());
    if (m < 1 || !allFinite(waveform)) throw DuvozaVirV3Error::invalidInput("Expected finite nonempty waveform");
    // The edge samples repeat 10 times on each side, so the end windows read real values.
    std::vector<float> padded(static_cast<size_t>(m + 2 * kPad));
    std::fill(padded.begin(), padded.begin() + kPad, waveform.front());
    std::copy(waveform.begin(), waveform.end(), padded.begin() + kPad);
    std::fill(padded.end() - kPad, padded.end(), waveform.back());
    // The last window starts at 5 * (m / 5) ≤ m and ends 19 samples later, inside the m + 20
    // padded samples; 600 * total samples give 120 * total + 1 frames.
    const int64_t frames = m / kHop + 1;
    std::vector<float> x(static_cast<size_t>(kTaps * frames));
    for (int64_t j = 0; j < kTaps; ++j)
        for (int64_t f = 0; f < frames; ++f) x[j * frames + f] = padded[j + kHop * f];
    // Real rows stacked over imaginary rows form one 22 x 20 matrix, so a single sgemm gives all
    // 22 output rows.
    std::vector<float> basis(parameters_->realBasis);
    basis.insert(basis.end(), parameters_->imagBasis.begin(), parameters_->imagBasis.end());
    std::vector<float> c(static_cast<size_t>(2 * kBins * frames));
    platform::dsp::sgemm(platform::dsp::Transpose::none, platform::dsp::Transpose::none, 2 * kBins, frames, kTaps,
                         1.0f, basis.data(), kTaps, x.data(), frames, 0.0f, c.data(), frames);
    std::vector<float> out(static_cast<size_t>(2 * kBins * frames));
    std::vector<float> re2(static_cast<size_t>(frames));
    std::vector<float> im2(static_cast<size_t>(frames));
    for (int64_t b = 0; b < kBins; ++b) {
        const std::span<const float> re(c.data() + b * frames, static_cast<size_t>(frames));
        const bool edge = b == 0 || b == kBins - 1;  // DC and Nyquist have no imaginary part
        std::vector<float> zeros;
        // Bins 0 and 10 use zeros instead of their computed imaginary rows, so their phase comes
        // out as 0 or π.
        if (edge) zeros.assign(static_cast<size_t>(frames), 0.0f);
        const std::span<const float> im = edge ? std::span<const float>(zeros)
                                               : std::span<const float>(c.data() + (kBins + b) * frames, static_cast<size_t>(frames));
        platform::dsp::square(re, re2);
        platform::dsp::square(im, im2);
        platform::dsp::add(re2, im2, re2);
        // The 1e-14 keeps every magnitude at least 1e-7.
        platform::dsp::addScalar(re2, 1e-14f, re2);
        float* magnitude = out.data() + b * frames;
        float* angle = out.data() + (kBins + b) * frames;
        for (int64_t f = 0; f < frames; ++f) {
            magnitude[f] = std::sqrt(re2[f]);
            angle[f] = std::atan2(im[f], re[f]);
        }
    }
    return out;
}

}  // namespace tessaphone
