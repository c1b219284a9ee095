#include "platform/dsp/ComplexDFT.hpp"

#include <cstdint>
#include <cstdlib>
#include <kissfft/kiss_fft.h>
#include <stdexcept>
#include <string>

namespace platform::dsp {

static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>), "kiss_fft_cpx must be a pair of floats");

namespace {

struct KissDeleter {
    void operator()(kiss_fft_state* state) const noexcept { kiss_fft_free(state); }
};
using KissConfig = std::unique_ptr<kiss_fft_state, KissDeleter>;

bool overlaps(const void* a, size_t aBytes, const void* b, size_t bBytes) noexcept {
    auto aStart = reinterpret_cast<uintptr_t>(a);
    auto bStart = reinterpret_cast<uintptr_t>(b);
    return aStart < bStart + bBytes && bStart < aStart + aBytes;
}

void transform(kiss_fft_cfg config, int64_t length, std::span<const std::complex<float>> input,
               std::span<std::complex<float>> output, const char* name) {
    if (static_cast<int64_t>(input.size()) != length || static_cast<int64_t>(output.size()) != length) {
        throw std::invalid_argument(std::string("ComplexDFT::") + name + ": input and output must hold " +
                                    std::to_string(length) + " values");
    }
    if (overlaps(input.data(), input.size_bytes(), output.data(), output.size_bytes())) {
        throw std::invalid_argument(std::string("ComplexDFT::") + name + ": input and output overlap");
    }
    kiss_fft(config, reinterpret_cast<const kiss_fft_cpx*>(input.data()),
             reinterpret_cast<kiss_fft_cpx*>(output.data()));
}

}  // namespace

struct ComplexDFT::Setup {
    KissConfig forward;
    KissConfig inverse;
};

std::optional<ComplexDFT> ComplexDFT::create(int64_t length) {
    if (length < 1 || length > maxLength) return std::nullopt;
    auto setup = std::make_unique<Setup>();
    setup->forward.reset(kiss_fft_alloc(static_cast<int>(length), 0, nullptr, nullptr));
    setup->inverse.reset(kiss_fft_alloc(static_cast<int>(length), 1, nullptr, nullptr));
    if (!setup->forward || !setup->inverse) return std::nullopt;
    return ComplexDFT(length, std::move(setup));
}

ComplexDFT::ComplexDFT(int64_t length, std::unique_ptr<Setup> setup) noexcept
    : length_(length), setup_(std::move(setup)) {}

ComplexDFT::~ComplexDFT() = default;
ComplexDFT::ComplexDFT(ComplexDFT&& other) noexcept = default;
ComplexDFT& ComplexDFT::operator=(ComplexDFT&& other) noexcept = default;

void ComplexDFT::forward(std::span<const std::complex<float>> input,
                         std::span<std::complex<float>> output) const {
    transform(setup_->forward.get(), length_, input, output, "forward");
}

void ComplexDFT::inverse(std::span<const std::complex<float>> input,
                         std::span<std::complex<float>> output) const {
    transform(setup_->inverse.get(), length_, input, output, "inverse");
}

}  // namespace platform::dsp
