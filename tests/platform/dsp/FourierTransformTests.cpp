/*
 * Checks the two transforms against a direct double-precision evaluation of the transform sum, on
 * lengths that cover powers of two, mixed radices, odd sizes, primes and the trivial lengths.
 * ComplexDFT is checked in both directions against that sum, and RealFFT must equal the first n/2
 * + 1 bins of both the sum and ComplexDFT. Neither transform scales its output, so a forward pass
 * followed by an inverse pass returns n times the input. Further tests cover bad lengths and
 * buffers that are rejected, and the results of instances used from several threads at once.
 */
#include <cmath>
#include <complex>
#include <cstdint>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/dsp/ComplexDFT.hpp"
#include "platform/dsp/RealFFT.hpp"
#include "tests/support/AudioSignals.hpp"

namespace platform::dsp {
namespace {

using Complex = std::complex<float>;

/// The DFT by its definition, in double precision (sign -1 forward, +1 inverse, unscaled).
std::vector<std::complex<double>> naiveDFT(const std::vector<Complex>& input, int sign) {
    // Cost is O(n^2), which is acceptable at these lengths; every bin is a double sum over all n
    // inputs.
    const size_t n = input.size();
    std::vector<std::complex<double>> output(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> total = 0;
        for (size_t j = 0; j < n; ++j) {
            // Taking (k * j) % n keeps the angle below 2 pi, so cos and sin see small arguments
            // and stay accurate even when k * j is large.
            const double angle =
                sign * 2.0 * std::numbers::pi * static_cast<double>((k * j) % n) / static_cast<double>(n);
            total += std::complex<double>(input[j]) * std::complex<double>(std::cos(angle), std::sin(angle));
        }
        output[k] = total;
    }
    return output;
}

// A fixed seed makes each length's input reproducible, so a failing bin can be replayed.
std::vector<Complex> randomComplex(size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    std::vector<Complex> values(n);
    for (auto& value : values)
        value = {distribution(generator), distribution(generator)};
    return values;
}

/// Absolute tolerance for transforms of values in [-1, 1]: the bins are of size about sqrt(n) and a
/// single-precision FFT is accurate to a few ulps times log2(n) of that; a wrong twiddle, sign or bin
/// order is off by the size of the bins.
double tolerance(size_t n) {
    // Worked value for n = 512: sqrt(512) is about 22.6 and log2(1024) is 10, so the bound is 1e-5
    // * 22.6 * 10, about 2.3e-3. For n = 1 it is 1e-5 * 1 * 1.
    return 1e-5 * std::sqrt(static_cast<double>(n)) * std::log2(2.0 * static_cast<double>(n));
}

// Actual may hold float or double complex values. Each is widened to double, and only the largest
// error is asserted, so a failure reports one index instead of flooding the log.
template <typename Actual>
void expectBinsNear(const Actual& actual, const std::vector<std::complex<double>>& expected, size_t count,
                    double absoluteTolerance) {
    double worst = 0;
    size_t worstIndex = 0;
    for (size_t k = 0; k < count; ++k) {
        const double error = std::abs(std::complex<double>(actual[k]) - expected[k]);
        if (error > worst) {
            worst = error;
            worstIndex = k;
        }
    }
    EXPECT_LE(worst, absoluteTolerance) << "worst bin " << worstIndex << " of " << count;
}

// Powers of two (the hot 512), mixed radices (400 = 2^4 5^2, 1000), odd lengths, primes beyond the
// fast radices (7, 97), and the trivial lengths.
const size_t sizes[] = {1, 2, 3, 5, 7, 8, 12, 15, 97, 400, 512, 1000, 1024};

// Both directions are applied to the same random input: forward is checked against the sign -1 sum
// and inverse against the unscaled sign +1 sum.
TEST(ComplexDFTTest, MatchesTheDefinitionBothWays) {
    for (size_t n : sizes) {
        SCOPED_TRACE("length " + std::to_string(n));
        auto dft = ComplexDFT::create(static_cast<int64_t>(n));
        ASSERT_TRUE(dft);
        EXPECT_EQ(dft->length(), static_cast<int64_t>(n));
        // Seeding with n gives each length a different but fixed input.
        const auto input = randomComplex(n, static_cast<unsigned>(n));
        std::vector<Complex> output(n);
        dft->forward(input, output);
        expectBinsNear(output, naiveDFT(input, -1), n, tolerance(n));
        dft->inverse(input, output);
        expectBinsNear(output, naiveDFT(input, +1), n, tolerance(n));
    }
}

// Neither direction divides by n, so the round trip multiplies every sample by 512. The bound of
// 1e-3 allows for values near 512.
TEST(ComplexDFTTest, InverseOfForwardIsLengthTimesTheSignal) {
    auto dft = ComplexDFT::create(512);
    ASSERT_TRUE(dft);
    const auto input = randomComplex(512, 3);
    std::vector<Complex> spectrum(512), back(512);
    dft->forward(input, spectrum);
    dft->inverse(spectrum, back);
    for (size_t i = 0; i < input.size(); ++i) {
        EXPECT_NEAR(back[i].real(), 512.0f * input[i].real(), 1e-3f) << i;
        EXPECT_NEAR(back[i].imag(), 512.0f * input[i].imag(), 1e-3f) << i;
    }
}

// Lengths of 0, below 0 and above maxLength give an empty result instead of throwing.
TEST(ComplexDFTTest, RejectsUnsupportedLengthsAndBadBuffers) {
    EXPECT_FALSE(ComplexDFT::create(0));
    EXPECT_FALSE(ComplexDFT::create(-4));
    EXPECT_FALSE(ComplexDFT::create(ComplexDFT::maxLength + 1));

    auto dft = ComplexDFT::create(8);
    ASSERT_TRUE(dft);
    std::vector<Complex> eight(8), seven(7), sixteen(16);
    EXPECT_THROW(dft->forward(seven, eight), std::invalid_argument);
    EXPECT_THROW(dft->inverse(eight, seven), std::invalid_argument);
    // The same vector used as input and output counts as overlap and throws.
    EXPECT_THROW(dft->forward(eight, eight), std::invalid_argument);  // in place
    // Input elements 0..7 and output elements 4..11 of one buffer share elements 4..7, and this is
    // rejected just as full aliasing is.
    EXPECT_THROW(
        dft->forward(std::span<const Complex>(sixteen).first(8), std::span<Complex>(sixteen).subspan(4, 8)),
        std::invalid_argument);  // partial overlap
}

// RealFFT stores only bins 0..n/2, because the rest of a real signal's spectrum is their mirror.
// For n = 15 that is 8 bins, and for n = 1 it is 1 bin.
TEST(RealFFTTest, EqualsTheFirstHalfOfTheComplexTransform) {
    for (size_t n : sizes) {
        SCOPED_TRACE("length " + std::to_string(n));
        auto fft = RealFFT::create(static_cast<int64_t>(n));
        auto dft = ComplexDFT::create(static_cast<int64_t>(n));
        ASSERT_TRUE(fft);
        ASSERT_TRUE(dft);
        ASSERT_EQ(fft->binCount(), static_cast<int64_t>(n / 2 + 1));

        // Seed n + 100 keeps this noise separate from the complex test's inputs.
        const auto signal = tessaphone::testing::noise(n, static_cast<unsigned>(n) + 100, 1.0f);
        std::vector<Complex> bins(n / 2 + 1);
        fft->forward(signal, bins);

        std::vector<Complex> complexSignal(signal.begin(), signal.end());
        std::vector<Complex> complexBins(n);
        dft->forward(complexSignal, complexBins);
        std::vector<std::complex<double>> fromComplex(complexBins.begin(), complexBins.end());

        // RealFFT is compared with the exact sum and with ComplexDFT, so an error shared by both
        // transforms still shows up.
        expectBinsNear(bins, naiveDFT(complexSignal, -1), bins.size(), tolerance(n));
        expectBinsNear(bins, fromComplex, bins.size(), tolerance(n));
    }
}

// Worked spectrum for n = 16: a unit cosine at bin 3 gives n/2 = 8 in bins 3 and 13, and only bin
// 3 is stored. The term 0.5 * (-1)^i sums to 0.5 * 16 = 8 at bin 8, the last stored bin. Both
// values are real and unscaled.
TEST(RealFFTTest, IsUnscaledWithTheNyquistBinInPlace) {
    // cos(2 pi 3 n / 16) + 0.5 (-1)^n: X[3] = 8, X[8] = 8 (Nyquist), everything else 0.
    constexpr size_t n = 16;
    std::vector<float> signal(n);
    for (size_t i = 0; i < n; ++i) {
        signal[i] = static_cast<float>(std::cos(2.0 * std::numbers::pi * 3.0 * static_cast<double>(i) / n) +
                                       (i % 2 == 0 ? 0.5 : -0.5));
    }
    auto fft = RealFFT::create(n);
    ASSERT_TRUE(fft);
    std::vector<Complex> bins(n / 2 + 1);
    fft->forward(signal, bins);
    for (size_t k = 0; k < bins.size(); ++k) {
        const float expected = (k == 3 || k == 8) ? 8.0f : 0.0f;
        EXPECT_NEAR(bins[k].real(), expected, 1e-5f) << k;
        EXPECT_NEAR(bins[k].imag(), 0.0f, 1e-5f) << k;
    }
}

TEST(RealFFTTest, InverseOfForwardIsLengthTimesTheSignal) {
    // Lengths 1, 15 and 97 check the odd-length path, where no separate Nyquist bin exists.
    for (size_t n : {size_t{1}, size_t{2}, size_t{15}, size_t{97}, size_t{400}, size_t{512}}) {
        SCOPED_TRACE("length " + std::to_string(n));
        auto fft = RealFFT::create(static_cast<int64_t>(n));
        ASSERT_TRUE(fft);
        const auto signal = tessaphone::testing::noise(n, 11, 1.0f);
        std::vector<Complex> bins(n / 2 + 1);
        std::vector<float> back(n);
        fft->forward(signal, bins);
        // The imaginary parts of X[0] (and of X[n/2] for even n) carry nothing and are ignored.
        bins[0].imag(123.0f);
        if (n % 2 == 0) bins.back().imag(-45.0f);
        fft->inverse(bins, back);
        for (size_t i = 0; i < n; ++i) {
            // The bound grows with n because the round trip multiplies each sample by n.
            EXPECT_NEAR(back[i], static_cast<float>(n) * signal[i], 2e-5f * static_cast<float>(n)) << i;
        }
    }
}

// A length of 8 needs exactly 8 samples and 5 bins in both directions.
TEST(RealFFTTest, RejectsUnsupportedLengthsAndBadBuffers) {
    EXPECT_FALSE(RealFFT::create(0));
    EXPECT_FALSE(RealFFT::create(RealFFT::maxLength + 1));
    auto fft = RealFFT::create(8);
    ASSERT_TRUE(fft);
    std::vector<float> eight(8), nine(9);
    std::vector<Complex> five(5), four(4);
    EXPECT_THROW(fft->forward(nine, five), std::invalid_argument);
    // Four bins are one fewer than the 5 that length 8 needs.
    EXPECT_THROW(fft->forward(eight, four), std::invalid_argument);
    EXPECT_THROW(fft->inverse(four, eight), std::invalid_argument);
    // Five bins are correct here, but 9 output samples do not match the length.
    EXPECT_THROW(fft->inverse(five, nine), std::invalid_argument);
}

// Each thread builds its own RealFFT, while all threads share one ComplexDFT. Bins from the
// private RealFFT must be bit-identical to the single-threaded result, and the shared ComplexDFT
// only has to come within 1e-2 of it.
TEST(RealFFTTest, SeparateInstancesAndOneSharedComplexSetupWorkConcurrently) {
    constexpr size_t n = 512;
    const auto signal = tessaphone::testing::noise(n, 5, 1.0f);
    std::vector<Complex> expected(n / 2 + 1);
    // The reference is computed before any thread starts, from a separate instance.
    RealFFT::create(n)->forward(signal, expected);
    const auto sharedDft = ComplexDFT::create(n);
    ASSERT_TRUE(sharedDft);
    const std::vector<Complex> complexSignal(signal.begin(), signal.end());

    // Each thread writes only its own slot, so the counters need no locking.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            auto fft = RealFFT::create(n);
            std::vector<Complex> bins(n / 2 + 1), full(n);
            for (int round = 0; round < 200; ++round) {
                fft->forward(signal, bins);
                sharedDft->forward(complexSignal, full);
                for (size_t k = 0; k < bins.size(); ++k) {
                    // Using != for RealFFT means any nondeterminism between runs counts as a
                    // mismatch.
                    if (bins[k] != expected[k] || std::abs(full[k] - expected[k]) > 1e-2f) ++mismatches[t];
                }
            }
        });
    }
    // All threads are joined before the counts are read.
    for (auto& thread : threads)
        thread.join();
    for (int count : mismatches)
        EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace platform::dsp
