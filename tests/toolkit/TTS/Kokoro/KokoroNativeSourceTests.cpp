// The version-3 harmonic source against a double-precision reference of the same computation.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>

#include "tests/support/TemporaryDirectory.hpp"
#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3Error.hpp"
#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3NativeSource.hpp"

namespace tessaphone {
namespace {

// Nine harmonic weights fall by 0.08 from 0.9 to 0.26, with a bias of 0.05.
DuvozaVirV3NativeSource::Parameters someParameters() {
    DuvozaVirV3NativeSource::Parameters p;
    for (int k = 0; k < 9; ++k) p.linearWeights.push_back(0.9f - 0.08f * static_cast<float>(k));
    p.linearBias = 0.05f;
    // A 20-tap DFT basis with a Hann window.
    for (int b = 0; b < 11; ++b)
        for (int j = 0; j < 20; ++j) {
            // The Hann window is 0 at tap 0 and 1 at tap 10.
            const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * j / 20);
            // Bins 0 to 10 of a 20-point DFT run from DC to Nyquist; the imaginary basis carries
            // the minus sign of e^{-iωj}.
            p.realBasis.push_back(static_cast<float>(window * std::cos(2 * std::numbers::pi * b * j / 20)));
            p.imagBasis.push_back(static_cast<float>(-window * std::sin(2 * std::numbers::pi * b * j / 20)));
        }
    return p;
}

/// The waveform in double precision (phase accumulated exactly, no float rounding).
std::vector<double> referenceWaveform(const DuvozaVirV3NativeSource::Parameters& p, const std::vector<float>& f0) {
    const size_t n = f0.size();
    // Each F0 frame becomes 300 samples, and every sample starts from the bias.
    std::vector<double> out(n * 300, p.linearBias);
    for (int k = 1; k <= 9; ++k) {
        std::vector<double> low(n);
        double running = 0;
        for (size_t l = 0; l < n; ++l) {
            // Phase is accumulated per frame in cycles per sample at 24000 Hz, then scaled to
            // radians across the frame's 300 samples.
            running += f0[l] * k / 24000.0;
            low[l] = running * 2 * std::numbers::pi * 300;
        }
        for (size_t m = 0; m < n * 300; ++m) {
            // Each sample's centre is placed in frame units with a half-frame offset and clamped
            // at both ends. For example, m = 450 gives pos ≈ 1.0017, between frames 1 and 2.
            const double pos = std::clamp((m + 0.5) / 300.0 - 0.5, 0.0, static_cast<double>(n - 1));
            const auto i0 = static_cast<size_t>(pos);
            const size_t i1 = std::min(i0 + 1, n - 1);
            const double f = pos - static_cast<double>(i0);
            const double s = std::sin((1 - f) * low[i0] + f * low[i1]);
            // A frame is voiced only when F0 is above 10, strictly.
            const double uv = f0[m / 300] > 10 ? 1 : 0;
            // Unvoiced samples get the constant (0.1/3)·0.01; voiced samples get 0.003·0.01 plus
            // 0.1 times the sine, each weighted per harmonic.
            out[m] += p.linearWeights[k - 1] * ((uv * 0.003 + (1 - uv) * (0.1 / 3)) * 0.01 + uv * s * 0.1);
        }
    }
    for (auto& v : out) v = std::tanh(v);
    return out;
}

std::vector<double> referenceSpectrum(const DuvozaVirV3NativeSource::Parameters& p, const std::vector<float>& wave) {
    const int64_t m = static_cast<int64_t>(wave.size());
    // The hop is 5 samples, giving m/5 + 1 frames.
    const int64_t frames = m / 5 + 1;
    // The signal is padded by 10 samples on each side, repeating the edge samples.
    const auto padded = [&](int64_t i) { return static_cast<double>(wave[std::clamp<int64_t>(i - 10, 0, m - 1)]); };
    std::vector<double> out(22 * frames);
    for (int64_t b = 0; b < 11; ++b)
        for (int64_t f = 0; f < frames; ++f) {
            double re = 0, im = 0;
            for (int64_t j = 0; j < 20; ++j) {
                re += p.realBasis[b * 20 + j] * padded(j + 5 * f);
                im += p.imagBasis[b * 20 + j] * padded(j + 5 * f);
            }
            // DC and Nyquist have their imaginary part forced to 0, so their phase is 0 or pi.
            if (b == 0 || b == 10) im = 0;
            // The 1e-14 floor makes a silent magnitude sqrt(1e-14) = 1e-7.
            out[b * frames + f] = std::sqrt(re * re + im * im + 1e-14);
            out[(11 + b) * frames + f] = std::atan2(im, re);
        }
    return out;
}

TEST(KokoroNativeSourceTest, MatchesTheDoublePrecisionReference) {
    const auto parameters = someParameters();
    const DuvozaVirV3NativeSource source(parameters);
    std::vector<float> f0;
    // The first 6 of every 40 frames are unvoiced; the rest rise from 110 Hz by 0.5 Hz per frame.
    for (int i = 0; i < 240; ++i) f0.push_back(i % 40 < 6 ? 0.0f : 110.0f + 0.5f * static_cast<float>(i));
    const auto wave = source.waveform(f0);
    const auto expected = referenceWaveform(parameters, f0);
    ASSERT_EQ(wave.size(), expected.size());
    double worst = 0;
    for (size_t i = 0; i < wave.size(); ++i) worst = std::max(worst, std::abs(wave[i] - expected[i]));
    // The single-precision phase reaches about 4e4 rad, where one unit in the last place is 0.004 rad;
    // through 0.1 x the weights of nine harmonics that stays near 1e-3.
    EXPECT_LT(worst, 2e-3);

    const auto spectrum = source.spectrum(wave);
    const auto expectedSpectrum = referenceSpectrum(parameters, wave);
    // 240 frames give 72000 samples, hence 14401 spectral frames of 22 rows each.
    ASSERT_EQ(spectrum.size(), 22u * (wave.size() / 5 + 1));
    const size_t frames = wave.size() / 5 + 1;
    for (size_t i = 0; i < 11 * frames; ++i) ASSERT_NEAR(spectrum[i], expectedSpectrum[i], 1e-4) << i;
    // Phases agree where the magnitude gives them meaning; DC and Nyquist are 0 or pi.
    for (size_t b = 0; b < 11; ++b)
        for (size_t f = 0; f < frames; ++f) {
            const float phase = spectrum[(11 + b) * frames + f];
            if (b == 0 || b == 10) {
                ASSERT_TRUE(phase == 0.0f || std::abs(std::abs(phase) - std::numbers::pi_v<float>) < 1e-6) << phase;
            } else if (spectrum[b * frames + f] > 1e-2) {
                // remainder wraps the phase difference into [-pi, pi] before it is compared.
                const double difference = std::remainder(phase - expectedSpectrum[(11 + b) * frames + f], 2 * std::numbers::pi);
                ASSERT_LT(std::abs(difference), 1e-3) << b << " " << f;
            }
        }
}

TEST(KokoroNativeSourceTest, EdgesOfTheInputs) {
    const auto parameters = someParameters();
    const DuvozaVirV3NativeSource source(parameters);
    // One unvoiced frame: the constant noise term of every harmonic.
    float sum = parameters.linearBias;
    // 0.033333335f is the float form of 0.1/3, the unvoiced noise term.
    for (const float w : parameters.linearWeights) sum += w * 0.033333335f * 0.01f;
    const auto silent = source.waveform(std::vector<float>{0.0f});
    ASSERT_EQ(silent.size(), 300u);
    for (const float v : silent) EXPECT_FLOAT_EQ(v, std::tanh(sum));
    // 10 Hz is unvoiced, 10.001 Hz voiced.
    EXPECT_EQ(source.waveform(std::vector<float>(2, 10.0f)), std::vector<float>(600, std::tanh(sum)));
    EXPECT_NE(source.waveform(std::vector<float>(2, 10.001f)), std::vector<float>(600, std::tanh(sum)));

    // Returns the invalidInput payload, or "no error" when nothing is thrown.
    const auto invalid = [&](const std::function<void()>& action) {
        try {
            action();
        } catch (const DuvozaVirV3Error& error) {
            EXPECT_EQ(error.kind(), DuvozaVirV3Error::Kind::invalidInput);
            return error.payload();
        }
        return std::string("no error");
    };
    // 4000 frames, the upper limit, give 1,200,000 samples.
    EXPECT_EQ(source.waveform(std::vector<float>(4000, 100.0f)).size(), 1200000u);
    for (const auto& f0 : {std::vector<float>(4001, 100.0f), std::vector<float>{}, std::vector<float>{1, NAN}})
        EXPECT_EQ(invalid([&] { source.waveform(f0); }), "Expected 1...4000 finite F0 frames");

    struct Case {
        size_t samples;
        size_t frames;
    };
    // Frame counts are samples/5 + 1: 1 sample gives 1 frame, 5 give 2 and 1800 give 361.
    for (const auto c : {Case{1, 1}, Case{5, 2}, Case{600 * 3, 361}}) EXPECT_EQ(source.spectrum(std::vector<float>(c.samples, 0.0f)).size(), 22 * c.frames);
    const auto zero = source.spectrum(std::vector<float>(10, 0.0f));
    // Ten silent samples give 3 frames, whose 33 magnitudes all equal the 1e-7 floor.
    for (size_t i = 0; i < 11 * 3; ++i) EXPECT_FLOAT_EQ(zero[i], 1e-7f);
    EXPECT_EQ(invalid([&] { source.spectrum(std::vector<float>{}); }), "Expected finite nonempty waveform");
    EXPECT_EQ(invalid([&] { source.spectrum(std::vector<float>{0, INFINITY}); }), "Expected finite nonempty waveform");
}

TEST(KokoroNativeSourceTest, ParametersFile) {
    testing::TemporaryDirectory directory;
    const auto file = directory.path() / "native-source.json";
    const auto p = someParameters();
    const auto write = [&](const nlohmann::json& document) { std::ofstream(file, std::ios::trunc) << document.dump(); };
    nlohmann::json document{{"linear_weights", p.linearWeights}, {"linear_bias", p.linearBias},
                            {"real_basis", p.realBasis}, {"imag_basis", p.imagBasis}};
    write(document);
    EXPECT_EQ(DuvozaVirV3NativeSource(file).parameters().realBasis, p.realBasis);
    auto shortBasis = document;
    // Removing one real-basis value breaks the size check, which throws DuvozaVirV3Error.
    shortBasis["real_basis"].erase(0);
    write(shortBasis);
    EXPECT_THROW(DuvozaVirV3NativeSource{file}, DuvozaVirV3Error);
    auto noBias = document;
    // A missing key surfaces as the JSON library's own exception, not as DuvozaVirV3Error.
    noBias.erase("linear_bias");
    write(noBias);
    EXPECT_THROW(DuvozaVirV3NativeSource{file}, nlohmann::json::exception);
}

}  // namespace
}  // namespace tessaphone
