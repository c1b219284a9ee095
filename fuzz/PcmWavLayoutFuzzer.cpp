// Fuzz target: the WAV header walk that finds the samples of a 16-bit mono PCM
// file in place. It must never read outside the bytes, and a layout it returns
// must lie within them. A crash, sanitizer report or out-of-range layout is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "toolkit/Shared/PcmWavLayout.hpp"

using tessaphone::PcmWavLayout;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Copy into a buffer of exactly the input's size so that any read past the end is reported.
    auto* copy = static_cast<std::byte*>(std::malloc(size == 0 ? 1 : size));
    if (size > 0) __builtin_memcpy(copy, data, size);
    const std::span<const std::byte> bytes(copy, size);
    // 16 kHz, and the rate the first "fmt " chunk of a canonical header names, so that the data path
    // is reached without the fuzzer having to guess the rate.
    int64_t rates[2] = {16000, 16000};
    if (size >= 28)
        rates[1] =
            int64_t{data[24]} | int64_t{data[25]} << 8 | int64_t{data[26]} << 16 | int64_t{data[27]} << 24;
    for (const int64_t rate : rates) {
        if (const auto layout = PcmWavLayout::parse(bytes, rate)) {
            if (layout->dataOffset < 0 || layout->sampleCount < 0 ||
                static_cast<uint64_t>(layout->dataOffset) > size ||
                static_cast<uint64_t>(layout->sampleCount) * 2 >
                    size - static_cast<uint64_t>(layout->dataOffset))
                std::abort();
        }
    }
    std::free(copy);
    return 0;
}
