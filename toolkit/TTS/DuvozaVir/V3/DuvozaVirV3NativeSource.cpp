#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3NativeSource.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/dsp/Blas.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3Error.hpp"

namespace tessaphone {

namespace {

constexpr int64_t kUpsample = 300;
constexpr int kHarmonics = 9;
constexpr int64_t kBins = 11;
constexpr int64_t kTaps = 20;
constexpr int64_t kHop = 5;
constexpr int64_t kPad = 10;
constexpr float kTwoPi = 6.283185f;

/// sin(x) for the large phases of the source: reduced by whole turns in double precision, then an odd
/// polynomial on [-pi, pi] (error below 3e-7), in a loop the compiler vectorises.
void sineInPlace(std::vector<float>& values) {
    constexpr double inverseTurn = 0.15915494309189535;
    constexpr double turn = 6.283185307179586;
    constexpr double round = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to an integer
    float* data = values.data();
    const size_t count = values.size();
    for (size_t i = 0; i < count; ++i) {
        const double y = static_cast<double>(data[i]) * inverseTurn;
        const double r = (y - ((y + round) - round)) * turn;
        const double r2 = r * r;
        double p = -7.647163731819816e-13;
        p = p * r2 + 1.6059043836821613e-10;
        p = p * r2 - 2.505210838544172e-08;
        p = p * r2 + 2.7557319223985893e-06;
        p = p * r2 - 1.984126984126984e-04;
        p = p * r2 + 8.333333333333333e-03;
        p = p * r2 - 1.6666666666666666e-01;
        p = p * r2 + 1.0;
        data[i] = static_cast<float>(r * p + (r * r2 * r2 * r2 * r2 * r2 * r2 * r2 * r2) * 2.8114572543455206e-15);
    }
}

/// atan2 in single precision (octant reduction and a degree-9 polynomial, error about 1e-7 rad).
float fastAtan2(float y, float x) {
    constexpr float pi = 3.14159265358979f;
    const float ax = std::abs(x);
    const float ay = std::abs(y);
    if (ax == 0.0f && ay == 0.0f) return std::signbit(x) ? std::copysign(pi, y) : std::copysign(0.0f, y);
    const bool swap = ay > ax;
    const float z = swap ? ax / ay : ay / ax;  // in [0, 1]
    // atan on [0, 1]: reduce around tan(pi/8).
    float base = 0.0f;
    float t = z;
    if (z > 0.41421356f) {
        base = pi / 4;
        t = (z - 1.0f) / (z + 1.0f);
    }
    const float t2 = t * t;
    float a = (((8.05374449538e-2f * t2 - 1.38776856032e-1f) * t2 + 1.99777106478e-1f) * t2 - 3.33329491539e-1f) * t2 * t + t;
    a += base;
    if (swap) a = pi / 2 - a;
    if (x < 0) a = pi - a;
    return std::copysign(a, y);
}

bool allFinite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

DuvozaVirV3NativeSource::Parameters validated(DuvozaVirV3NativeSource::Parameters parameters) {
    const bool good = parameters.linearWeights.size() == kHarmonics && parameters.realBasis.size() == kBins * kTaps &&
                      parameters.imagBasis.size() == kBins * kTaps && allFinite(parameters.linearWeights) &&
                      allFinite(parameters.realBasis) && allFinite(parameters.imagBasis) &&
                      std::isfinite(parameters.linearBias);
    if (!good) throw DuvozaVirV3Error::invalidInput("Invalid native source parameters");
    return parameters;
}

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
    if (n < 1 || n > 4000 || !allFinite(f0)) throw DuvozaVirV3Error::invalidInput("Expected 1...4000 finite F0 frames");
    const int64_t total = n * kUpsample;
    std::vector<float> amplitude(static_cast<size_t>(n));  // the noise term of each frame
    std::vector<float> voiced(static_cast<size_t>(n));
    for (int64_t l = 0; l < n; ++l) {
        const float uv = f0[l] > 10.0f ? 1.0f : 0.0f;
        voiced[l] = uv;
        amplitude[l] = (uv * 0.003f + (1.0f - uv) * 0.033333335f) * 0.01f;
    }
    // The low-rate phase of every harmonic: each frame's mean of its 300 equal samples, summed in float
    // as the samples would be (the frames are independent, so the sums run side by side).
    std::vector<std::vector<float>> lows(kHarmonics, std::vector<float>(static_cast<size_t>(n)));
    std::vector<float> rate(static_cast<size_t>(n));
    std::vector<float> accumulator(static_cast<size_t>(n));
    for (int k = 1; k <= kHarmonics; ++k) {
        for (int64_t l = 0; l < n; ++l) rate[l] = (f0[l] * static_cast<float>(k)) / 24000.0f;
        std::fill(accumulator.begin(), accumulator.end(), 0.0f);
        for (int64_t i = 0; i < kUpsample; ++i)
            for (int64_t l = 0; l < n; ++l) accumulator[l] += rate[l];
        double running = 0.0;
        auto& low = lows[k - 1];
        for (int64_t l = 0; l < n; ++l) {
            running += static_cast<double>(accumulator[l] / 300.0f);
            low[l] = (static_cast<float>(running) * kTwoPi) * 300.0f;
        }
    }
    std::vector<float> out(static_cast<size_t>(total));
    // Every sample gets the bias and then the nine harmonics in order; frames are split between threads
    // and worked in short runs that stay in cache.
    const auto work = [&](int64_t firstFrame, int64_t endFrame) {
        constexpr int64_t kRun = 10;  // frames per run
        std::vector<float> phase(static_cast<size_t>(kRun * kUpsample));
        const float last = static_cast<float>(n - 1);
        for (int64_t t0 = firstFrame; t0 < endFrame; t0 += kRun) {
            const int64_t t1 = std::min(t0 + kRun, endFrame);
            const int64_t m0 = t0 * kUpsample;
            const int64_t samples = (t1 - t0) * kUpsample;
            phase.resize(static_cast<size_t>(samples));
            std::fill(out.begin() + m0, out.begin() + m0 + samples, parameters_->linearBias);
            for (int k = 1; k <= kHarmonics; ++k) {
                const auto& low = lows[k - 1];
                for (int64_t i = 0; i < samples; ++i) {
                    const float pos = std::clamp((static_cast<float>(m0 + i) + 0.5f) * 0.0033333334f - 0.5f, 0.0f, last);
                    const auto i0 = static_cast<int64_t>(pos);
                    const int64_t i1 = std::min(i0 + 1, n - 1);
                    const float f = pos - static_cast<float>(i0);
                    phase[i] = (1.0f - f) * low[i0] + f * low[i1];
                }
                sineInPlace(phase);
                const float w = parameters_->linearWeights[k - 1];
                for (int64_t t = t0; t < t1; ++t) {
                    const float a = amplitude[t];
                    const float uv = voiced[t];
                    float* o = out.data() + t * kUpsample;
                    const float* sine = phase.data() + (t - t0) * kUpsample;
                    for (int64_t v = 0; v < kUpsample; ++v) o[v] += w * (a + uv * (sine[v] * 0.1f));
                }
            }
            for (int64_t i = m0; i < m0 + samples; ++i) out[i] = std::tanh(out[i]);
        }
    };
    const int64_t threads = std::clamp<int64_t>(std::min<int64_t>(std::thread::hardware_concurrency(), 8), 1, std::max<int64_t>(1, n / 200));
    if (threads == 1) {
        work(0, n);
    } else {
        std::vector<std::jthread> workers;
        const int64_t share = (n + threads - 1) / threads;
        for (int64_t first = 0; first < n; first += share) workers.emplace_back(work, first, std::min(n, first + share));
    }
    return out;
}

std::vector<float> DuvozaVirV3NativeSource::spectrum(std::span<const float> waveform) const {
    const auto m = static_cast<int64_t>(waveform.size());
    if (m < 1 || !allFinite(waveform)) throw DuvozaVirV3Error::invalidInput("Expected finite nonempty waveform");
    std::vector<float> padded(static_cast<size_t>(m + 2 * kPad));
    std::fill(padded.begin(), padded.begin() + kPad, waveform.front());
    std::copy(waveform.begin(), waveform.end(), padded.begin() + kPad);
    std::fill(padded.end() - kPad, padded.end(), waveform.back());
    const int64_t frames = m / kHop + 1;
    std::vector<float> basis(parameters_->realBasis);
    basis.insert(basis.end(), parameters_->imagBasis.begin(), parameters_->imagBasis.end());
    std::vector<float> out(static_cast<size_t>(2 * kBins * frames));
    // Frames in blocks, so that the frame matrix and the products stay small and in cache.
    constexpr int64_t kBlock = 16384;
    std::vector<float> x(static_cast<size_t>(kTaps * kBlock));
    std::vector<float> c(static_cast<size_t>(2 * kBins * kBlock));
    std::vector<float> power(static_cast<size_t>(kBlock));
    std::vector<float> imaginary(static_cast<size_t>(kBlock));
    for (int64_t first = 0; first < frames; first += kBlock) {
        const int64_t count = std::min(kBlock, frames - first);
        for (int64_t j = 0; j < kTaps; ++j) {
            float* row = x.data() + j * count;
            const float* source = padded.data() + j + kHop * first;
            for (int64_t f = 0; f < count; ++f) row[f] = source[kHop * f];
        }
        platform::dsp::sgemm(platform::dsp::Transpose::none, platform::dsp::Transpose::none, 2 * kBins, count, kTaps,
                             1.0f, basis.data(), kTaps, x.data(), count, 0.0f, c.data(), count);
        for (int64_t b = 0; b < kBins; ++b) {
            const std::span<const float> re(c.data() + b * count, static_cast<size_t>(count));
            const std::span<float> im(imaginary.data(), static_cast<size_t>(count));
            const std::span<float> squared(power.data(), static_cast<size_t>(count));
            if (b == 0 || b == kBins - 1) {
                std::fill(im.begin(), im.end(), 0.0f);  // DC and Nyquist have no imaginary part
            } else {
                std::copy_n(c.data() + (kBins + b) * count, count, im.begin());
            }
            platform::dsp::square(re, squared);
            float* magnitude = out.data() + b * frames + first;
            float* angle = out.data() + (kBins + b) * frames + first;
            for (int64_t f = 0; f < count; ++f) {
                magnitude[f] = std::sqrt(squared[f] + im[f] * im[f] + 1e-14f);
                angle[f] = fastAtan2(im[f], re[f]);
            }
        }
    }
    return out;
}

}  // namespace tessaphone
