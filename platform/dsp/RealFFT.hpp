#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

/// A prepared FFT of real signals of one length N: the stand-in for the
/// platform's real-input FFT.
///
/// `forward` returns bins X[0] ... X[N/2] (N/2 + 1 values) of the unscaled
/// forward DFT X[k] = sum over n of x[n] * exp(-2 pi i k n / N); they equal the
/// first N/2 + 1 outputs of `ComplexDFT::forward` on the same signal (there is
/// no factor 2 and no packing of the Nyquist bin). `inverse` takes those bins
/// (the others follow from X[N - k] = conj(X[k])), ignores the imaginary parts
/// of X[0] and, for even N, of X[N/2], and returns the unscaled real inverse:
/// inverse(forward(x)) = N * x.
///
/// Even lengths use KissFFT's real transform (about half the work of a complex
/// one); odd lengths go through a complex transform. `create` returns nothing
/// for lengths below 1 or above `maxLength`, or when the setup cannot be made.
///
/// The transforms write per-instance scratch memory: one instance serves one
/// thread at a time; distinct instances may run concurrently. They do not
/// allocate. Input and output sizes must be exactly N and N/2 + 1 (or the
/// reverse for `inverse`), else `std::invalid_argument`. Move-only.
namespace platform::dsp {

class RealFFT {
public:
    static constexpr int64_t maxLength = int64_t{1} << 26;

    static std::optional<RealFFT> create(int64_t length);

    ~RealFFT();
    RealFFT(RealFFT&& other) noexcept;
    RealFFT& operator=(RealFFT&& other) noexcept;
    RealFFT(const RealFFT&) = delete;
    RealFFT& operator=(const RealFFT&) = delete;

    /// N, the signal length.
    int64_t length() const noexcept { return length_; }
    /// N/2 + 1, the number of bins `forward` returns.
    int64_t binCount() const noexcept { return length_ / 2 + 1; }

    void forward(std::span<const float> input, std::span<std::complex<float>> output);
    void inverse(std::span<const std::complex<float>> input, std::span<float> output);

private:
    struct Setup;
    RealFFT(int64_t length, std::unique_ptr<Setup> setup) noexcept;

    int64_t length_ = 0;
    std::unique_ptr<Setup> setup_;
};

}  // namespace platform::dsp
