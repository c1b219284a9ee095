#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

/// A prepared complex discrete Fourier transform of one length: the stand-in
/// for the platform's DFT setup.
///
/// `forward` computes X[k] = sum over n of x[n] * exp(-2 pi i k n / N) and
/// `inverse` computes x[n] = sum over k of X[k] * exp(+2 pi i k n / N). Neither
/// is scaled, so inverse(forward(x)) = N * x.
///
/// Backed by KissFFT (single precision), which handles every length from 1 up;
/// lengths made of the factors 2, 3 and 5 are fast. Other prime factors go
/// through a generic butterfly that costs O(p^2) per factor p and allocates a
/// little scratch per call. `create` returns nothing for lengths below 1 or
/// above `maxLength`, or when the setup cannot be made, as the platform's
/// setup can fail.
///
/// An instance is immutable once created: `forward` and `inverse` may run
/// concurrently on one instance (and on distinct ones). Input and output must
/// hold exactly `length()` values and must not overlap; anything else throws
/// `std::invalid_argument`. Move-only.
namespace platform::dsp {

class ComplexDFT {
public:
    static constexpr int64_t maxLength = int64_t{1} << 26;

    static std::optional<ComplexDFT> create(int64_t length);

    ~ComplexDFT();
    ComplexDFT(ComplexDFT&& other) noexcept;
    ComplexDFT& operator=(ComplexDFT&& other) noexcept;
    ComplexDFT(const ComplexDFT&) = delete;
    ComplexDFT& operator=(const ComplexDFT&) = delete;

    int64_t length() const noexcept { return length_; }

    void forward(std::span<const std::complex<float>> input, std::span<std::complex<float>> output) const;
    void inverse(std::span<const std::complex<float>> input, std::span<std::complex<float>> output) const;

private:
    struct Setup;
    ComplexDFT(int64_t length, std::unique_ptr<Setup> setup) noexcept;

    int64_t length_ = 0;
    std::unique_ptr<Setup> setup_;
};

}  // namespace platform::dsp
