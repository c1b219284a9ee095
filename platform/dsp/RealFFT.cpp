#include "platform/dsp/RealFFT.hpp"

#include <cstdlib>
#include <kissfft/kiss_fft.h>
#include <kissfft/kiss_fftr.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::dsp {

static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>), "kiss_fft_cpx must be a pair of floats");

namespace {

struct KissDeleter {
    void operator()(void* state) const noexcept { kiss_fft_free(state); }
};

}  // namespace

// Even lengths: KissFFT's real transforms (which keep their own scratch in the
// configuration). Odd lengths: complex transforms over the two scratch buffers.
struct RealFFT::Setup {
    std::unique_ptr<kiss_fftr_state, KissDeleter> realForward;
    std::unique_ptr<kiss_fftr_state, KissDeleter> realInverse;
    std::unique_ptr<kiss_fft_state, KissDeleter> complexForward;
    std::unique_ptr<kiss_fft_state, KissDeleter> complexInverse;
    std::vector<kiss_fft_cpx> scratchIn;
    std::vector<kiss_fft_cpx> scratchOut;
};

std::optional<RealFFT> RealFFT::create(int64_t length) {
    if (length < 1 || length > maxLength) return std::nullopt;
    auto setup = std::make_unique<Setup>();
    const int n = static_cast<int>(length);
    if (length % 2 == 0) {
        setup->realForward.reset(kiss_fftr_alloc(n, 0, nullptr, nullptr));
        setup->realInverse.reset(kiss_fftr_alloc(n, 1, nullptr, nullptr));
        if (!setup->realForward || !setup->realInverse) return std::nullopt;
    } else {
        setup->complexForward.reset(kiss_fft_alloc(n, 0, nullptr, nullptr));
        setup->complexInverse.reset(kiss_fft_alloc(n, 1, nullptr, nullptr));
        if (!setup->complexForward || !setup->complexInverse) return std::nullopt;
        setup->scratchIn.assign(static_cast<size_t>(length), kiss_fft_cpx{0, 0});
        setup->scratchOut.assign(static_cast<size_t>(length), kiss_fft_cpx{0, 0});
    }
    return RealFFT(length, std::move(setup));
}

RealFFT::RealFFT(int64_t length, std::unique_ptr<Setup> setup) noexcept
    : length_(length), setup_(std::move(setup)) {}

RealFFT::~RealFFT() = default;
RealFFT::RealFFT(RealFFT&& other) noexcept = default;
RealFFT& RealFFT::operator=(RealFFT&& other) noexcept = default;

void RealFFT::forward(std::span<const float> input, std::span<std::complex<float>> output) {
    if (static_cast<int64_t>(input.size()) != length_ || static_cast<int64_t>(output.size()) != binCount()) {
        throw std::invalid_argument("RealFFT::forward: input must hold " + std::to_string(length_) +
                                    " values and output " + std::to_string(binCount()));
    }
    auto* bins = reinterpret_cast<kiss_fft_cpx*>(output.data());
    if (setup_->realForward) {
        kiss_fftr(setup_->realForward.get(), input.data(), bins);
        return;
    }
    for (size_t i = 0; i < input.size(); ++i)
        setup_->scratchIn[i] = kiss_fft_cpx{input[i], 0.0f};
    kiss_fft(setup_->complexForward.get(), setup_->scratchIn.data(), setup_->scratchOut.data());
    for (size_t k = 0; k < output.size(); ++k)
        bins[k] = setup_->scratchOut[k];
}

void RealFFT::inverse(std::span<const std::complex<float>> input, std::span<float> output) {
    if (static_cast<int64_t>(input.size()) != binCount() || static_cast<int64_t>(output.size()) != length_) {
        throw std::invalid_argument("RealFFT::inverse: input must hold " + std::to_string(binCount()) +
                                    " values and output " + std::to_string(length_));
    }
    const auto* bins = reinterpret_cast<const kiss_fft_cpx*>(input.data());
    if (setup_->realInverse) {
        kiss_fftri(setup_->realInverse.get(), bins, output.data());
        return;
    }
    // Odd length: rebuild the whole Hermitian spectrum (X[0] real, X[N-k] = conj X[k]).
    auto& full = setup_->scratchIn;
    const size_t n = full.size();
    full[0] = kiss_fft_cpx{bins[0].r, 0.0f};
    for (size_t k = 1; k < input.size(); ++k) {
        full[k] = bins[k];
        full[n - k] = kiss_fft_cpx{bins[k].r, -bins[k].i};
    }
    kiss_fft(setup_->complexInverse.get(), full.data(), setup_->scratchOut.data());
    for (size_t i = 0; i < n; ++i)
        output[i] = setup_->scratchOut[i].r;
}

}  // namespace platform::dsp
