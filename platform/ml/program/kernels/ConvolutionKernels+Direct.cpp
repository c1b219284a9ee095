// The direct loop of a convolution with one input channel per output channel (depthwise).
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "platform/ml/program/kernels/ConvolutionKernels+Internal.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"

// GCC 12 reports the deliberately undefined vectors inside its own AVX-512 intrinsics as
// uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace platform::ml::program::convolution {

void ConvKernel::directChannel(const float* x, const float* weight, float* y, const int64_t* inSize,
                               const int64_t* kernel, const int64_t* outSize, const int64_t* stride,
                               const int64_t* dilation, const int64_t* pad) {
    // The register path needs AVX-512 and a stride of 1 or 2, so a run's input fits two 16-lane
    // loads. It also needs kernel[2] ≤ kRegisterTaps, the size of the offset and mask arrays.
    static const bool avx512 = vectorLevel() == VectorLevel::avx512;
    if (avx512 && (stride[2] == 1 || stride[2] == 2) && kernel[2] <= kRegisterTaps)
        directChannelInRegisters(x, weight, y, inSize, kernel, outSize, stride, dilation, pad);
    else
        directChannelByTaps(x, weight, y, inSize, kernel, outSize, stride, dilation, pad);
}

[[PLATFORM_ML_VECTOR_AVX512]] void ConvKernel::directChannelInRegisters(
    const float* x, const float* weight, float* y, const int64_t* inSize, const int64_t* kernel,
    const int64_t* outSize, const int64_t* stride, const int64_t* dilation, const int64_t* pad) {
    const int64_t width = outSize[2], inWidth = inSize[2], step = stride[2];
    // permutex2var takes indices 0–15 from its first source and 16–31 from its second. These even
    // indices therefore pick every other element of the 32 loaded, which is the stride-2 input.
    const __m512i evens = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    int64_t offset[kRegisterTaps];
    uint32_t masks[kRegisterTaps];
    // Offsets and masks depend only on j and k2, so they are computed once per run of 16 outputs
    // and reused for every line.
    for (int64_t j = 0; j < width; j += 16) {
        const int64_t count = std::min<int64_t>(16, width - j);
        const int64_t span = (count - 1) * step + 1;  // ≤ 31 input elements
        for (int64_t k2 = 0; k2 < kernel[2]; ++k2) {
            // offset is the input index under lane 0 at tap k2, and mask bits [first, last) mark
            // lanes inside the row. For example, with pad 1, dilation 1, step 1, j 0, k2 0 and
            // inWidth 100: offset −1, first 1, last 16, mask 0xFFFE. At stride 2 the bits above 15
            // serve the second load.
            offset[k2] = j * step - pad[2] + k2 * dilation[2];
            const int64_t first = std::max<int64_t>(0, -offset[k2]);
            const int64_t last = std::min(span, inWidth - offset[k2]);
            masks[k2] =
                first < last
                    ? static_cast<uint32_t>(((uint64_t{1} << last) - 1) & ~((uint64_t{1} << first) - 1))
                    : 0;
        }
        // This keeps lanes past the line's end from being written; for example, count 5 gives
        // 0x1F.
        const __mmask16 store = static_cast<__mmask16>((uint32_t{1} << count) - 1);
        for (int64_t o0 = 0; o0 < outSize[0]; ++o0)
            for (int64_t o1 = 0; o1 < outSize[1]; ++o1) {
                if (j == 0) {
                    // The first run of each line reads rows never read before: fetch the rows
                    // a few lines ahead whole, for this run and the later ones.
                    const int64_t i0 = o0 * stride[0] - pad[0];
                    // ahead is the last input row read by the output line four further on. Rows
                    // from ahead − stride[1] + 1 to ahead are those it adds beyond the line before
                    // it. They are fetched one 64-byte line at a time, only for the k0 = 0 row.
                    const int64_t ahead = (o1 + 4) * stride[1] - pad[1] + (kernel[1] - 1) * dilation[1];
                    if (i0 >= 0 && i0 < inSize[0] && ahead < inSize[1])
                        for (int64_t r = std::max<int64_t>(0, ahead - stride[1] + 1); r <= ahead; ++r) {
                            const auto* next = reinterpret_cast<const char*>(x + (i0 * inSize[1] + r) * inWidth);
                            for (int64_t byte = 0; byte < inWidth * int64_t{sizeof(float)}; byte += 64)
                                _mm_prefetch(next + byte, _MM_HINT_T0);
                        }
                }
                // The 16 outputs accumulate over every (k0, k1, k2); taps whose row lies outside
                // the input are skipped, which counts them as zero.
                __m512 sum = _mm512_setzero_ps();
                for (int64_t k0 = 0; k0 < kernel[0]; ++k0) {
                    const int64_t i0 = o0 * stride[0] - pad[0] + k0 * dilation[0];
                    if (i0 < 0 || i0 >= inSize[0]) continue;
                    for (int64_t k1 = 0; k1 < kernel[1]; ++k1) {
                        const int64_t i1 = o1 * stride[1] - pad[1] + k1 * dilation[1];
                        if (i1 < 0 || i1 >= inSize[1]) continue;
                        // Addresses are formed as integers: a masked lane may lie before the row.
                        const uintptr_t row =
                            reinterpret_cast<uintptr_t>(x + (i0 * inSize[1] + i1) * inWidth);
                        const float* w = weight + (k0 * kernel[1] + k1) * kernel[2];
                        for (int64_t k2 = 0; k2 < kernel[2]; ++k2) {
                            // A zero mask means this tap's input for the run lies wholly in the
                            // padding.
                            if (masks[k2] == 0) continue;
                            const auto* source = reinterpret_cast<const float*>(
                                row + static_cast<uintptr_t>(offset[k2] * int64_t{sizeof(float)}));
                            __m512 v = _mm512_maskz_loadu_ps(static_cast<__mmask16>(masks[k2]), source);
                            // At stride 2, the second load covers span lanes 16–30, and the
                            // permute keeps the even elements of both loads.
                            if (step == 2) {
                                const __m512 high = _mm512_maskz_loadu_ps(
                                    static_cast<__mmask16>(masks[k2] >> 16),
                                    reinterpret_cast<const float*>(reinterpret_cast<uintptr_t>(source) +
                                                                   16 * sizeof(float)));
                                v = _mm512_permutex2var_ps(v, evens, high);
                            }
                            sum = _mm512_fmadd_ps(_mm512_set1_ps(w[k2]), v, sum);
                        }
                    }
                }
                // The masked store writes only the count outputs that exist in this run.
                _mm512_mask_storeu_ps(y + (o0 * outSize[1] + o1) * width + j, store, sum);
            }
    }
}

void ConvKernel::directChannelByTaps(const float* x, const float* weight, float* y, const int64_t* inSize,
                                     const int64_t* kernel, const int64_t* outSize, const int64_t* stride,
                                     const int64_t* dilation, const int64_t* pad) {
    // The output is zeroed because every tap only adds into it.
    std::fill(y, y + outSize[0] * outSize[1] * outSize[2], 0.0f);
    // With k2 outermost, validRange runs once per k2, and each weight stays one scalar across all
    // lines.
    for (int64_t k2 = 0; k2 < kernel[2]; ++k2) {
        int64_t begin2, end2;
        validRange(inSize[2], outSize[2], stride[2], dilation[2], pad[2], k2, begin2, end2);
        for (int64_t k0 = 0; k0 < kernel[0]; ++k0)
            for (int64_t k1 = 0; k1 < kernel[1]; ++k1) {
                const float w = weight[(k0 * kernel[1] + k1) * kernel[2] + k2];
                for (int64_t o0 = 0; o0 < outSize[0]; ++o0) {
                    const int64_t i0 = o0 * stride[0] - pad[0] + k0 * dilation[0];
                    if (i0 < 0 || i0 >= inSize[0]) continue;
                    for (int64_t o1 = 0; o1 < outSize[1]; ++o1) {
                        const int64_t i1 = o1 * stride[1] - pad[1] + k1 * dilation[1];
                        if (i1 < 0 || i1 >= inSize[1]) continue;
                        const int64_t base =
                            (i0 * inSize[1] + i1) * inSize[2] - pad[2] + k2 * dilation[2];
                        // Both the line and the source start at begin2, so index i covers exactly
                        // the valid range [begin2, end2).
                        float* line = y + (o0 * outSize[1] + o1) * outSize[2] + begin2;
                        const int64_t step = stride[2];
                        const float* source = x + base + begin2 * step;
                        // Strides 1 and 2 use forEachIndex with a fixed access pattern; larger
                        // strides use a plain scalar loop.
                        if (step == 1) {
                            forEachIndex(end2 - begin2, [=](int64_t i) { line[i] += w * source[i]; });
                        } else if (step == 2) {
                            forEachIndex(end2 - begin2, [=](int64_t i) { line[i] += w * source[2 * i]; });
                        } else {
                            for (int64_t i = 0; i < end2 - begin2; ++i)
                                line[i] += w * source[i * step];
                        }
                    }
                }
            }
    }
}

}  // namespace platform::ml::program::convolution
