// The convolution through im2col's columns, and the products over one input channel: each output
// channel summed from a few rows of columns, or from runs of the input read in place.
#include <immintrin.h>

#include <algorithm>
#include <limits>

#include "platform/ml/program/kernels/ConvolutionKernels+Internal.hpp"
#include "platform/ml/program/kernels/ParallelFor.hpp"
#include "platform/ml/program/kernels/VectorLoops.hpp"

// GCC 12 reports the deliberately undefined vectors inside its own AVX-512 intrinsics as
// uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace platform::ml::program::convolution {

void ConvKernel::productOfRuns(const float* x, int64_t inLength, const float* w, int64_t outputs,
                               int64_t taps, float* y, int64_t positions, int64_t yStride, int64_t stride,
                               int64_t pad) {
    // Positions per task are chosen so a task does about kParallelGrain multiply-adds, each
    // position costing outputs·taps. For example, 8 outputs and 64 taps give 32768 / 512 = 64
    // positions. The inner max avoids dividing by zero, and the outer one keeps the grain at least
    // 1.
    const int64_t grain = std::max<int64_t>(1, kParallelGrain / std::max<int64_t>(outputs * taps, 1));
    parallelFor(positions, grain, [&](int64_t begin, int64_t end) {
        productOfRunsAvx512(x, inLength, w, outputs, taps, y, begin, end, yStride, stride, pad);
    });
}

[[PLATFORM_ML_VECTOR_AVX512]] void ConvKernel::productOfRunsAvx512(const float* x, int64_t inLength,
                                                                   const float* w, int64_t outputs,
                                                                   int64_t taps, float* y, int64_t begin,
                                                                   int64_t end, int64_t yStride,
                                                                   int64_t stride, int64_t pad) {
    for (int64_t p = begin; p < end; ++p) {
        const int64_t start = p * stride - pad;  // input index of tap 0
        // This clamps the taps to those whose input index lies in [0, inLength). For example, with
        // stride 1, pad 2, 5 taps and p = 0: start = −2, first = 2, last = 5 (if inLength ≥ 3), so
        // count = 3 and x[0..2] are read. Clamping last to at least first keeps count from going
        // negative.
        const int64_t first = std::clamp<int64_t>(-start, 0, taps);
        const int64_t last = std::clamp<int64_t>(inLength - start, first, taps);
        const int64_t count = last - first;
        if (count == 0) {  // wholly in the padding
            for (int64_t c = 0; c < outputs; ++c) y[c * yStride + p] = 0.0f;
            continue;
        }
        // Both the run and each channel's weights are advanced by `first`, so index k pairs the
        // same tap in each.
        const float* run = x + (start + first);
        // This mask has the low count % 16 bits set, e.g. count 20 gives 0xF for the last 4
        // elements. When count is a multiple of 16 the mask is 0, but then k reaches count and the
        // tail block is skipped.
        const auto tail = static_cast<__mmask16>((uint32_t{1} << (count % 16)) - 1);
        int64_t c = 0;
        // Four output channels share each 16-element load of the run, each with its own
        // accumulator.
        for (; c + 4 <= outputs; c += 4) {
            const float* w0 = w + c * taps + first;
            __m512 s0 = _mm512_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
            int64_t k = 0;
            for (; k + 16 <= count; k += 16) {
                const __m512 v = _mm512_loadu_ps(run + k);
                s0 = _mm512_fmadd_ps(_mm512_loadu_ps(w0 + k), v, s0);
                s1 = _mm512_fmadd_ps(_mm512_loadu_ps(w0 + taps + k), v, s1);
                s2 = _mm512_fmadd_ps(_mm512_loadu_ps(w0 + 2 * taps + k), v, s2);
                s3 = _mm512_fmadd_ps(_mm512_loadu_ps(w0 + 3 * taps + k), v, s3);
            }
            // Masked lanes load as zero, so they add nothing, and they are not read past the run's
            // end.
            if (k < count) {
                const __m512 v = _mm512_maskz_loadu_ps(tail, run + k);
                s0 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(tail, w0 + k), v, s0);
                s1 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(tail, w0 + taps + k), v, s1);
                s2 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(tail, w0 + 2 * taps + k), v, s2);
                s3 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(tail, w0 + 3 * taps + k), v, s3);
            }
            alignas(64) float sums[16];
            // sumLanes4 leaves the totals of s0..s3 in lanes 0, 4, 8 and 12, which is why lane 4·r
            // is read.
            _mm512_store_ps(sums, sumLanes4(s0, s1, s2, s3));
            for (int64_t r = 0; r < 4; ++r) y[(c + r) * yStride + p] = sums[4 * r];
        }
        // The remaining channels (outputs not a multiple of 4) are handled one at a time. Passing
        // the same register four times puts its total in lane 0.
        for (; c < outputs; ++c) {
            const float* wc = w + c * taps + first;
            __m512 sum = _mm512_setzero_ps();
            int64_t k = 0;
            for (; k + 16 <= count; k += 16)
                sum = _mm512_fmadd_ps(_mm512_loadu_ps(wc + k), _mm512_loadu_ps(run + k), sum);
            if (k < count)
                sum = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(tail, wc + k), _mm512_maskz_loadu_ps(tail, run + k),
                                      sum);
            alignas(64) float sums[16];
            _mm512_store_ps(sums, sumLanes4(sum, sum, sum, sum));
            y[c * yStride + p] = sums[0];
        }
    }
}

void ConvKernel::im2col(const float* x, int64_t channels, float* columns, int64_t first, int64_t last,
                        const int64_t* inSize, const int64_t* kernel, const int64_t* outSize,
                        const int64_t* stride, const int64_t* dilation, const int64_t* pad) {
    // The band's width is one column per output position: its lines times the positions per line.
    // For example, 4 lines of 56 give 224, and a grain of 32768 / 224 = 146 rows per task.
    const int64_t width = (last - first) * outSize[2];
    const int64_t rows = channels * kernel[0] * kernel[1] * kernel[2];
    const int64_t grain = std::max<int64_t>(1, kParallelGrain / std::max<int64_t>(width, 1));
    parallelFor(rows, grain, [&](int64_t rowBegin, int64_t rowEnd) {
        im2colRows(x, columns, width, first, last, rowBegin, rowEnd, inSize, kernel, outSize, stride,
                   dilation, pad);
    });
}

void ConvKernel::im2colRows(const float* x, float* columns, int64_t width, int64_t first, int64_t last,
                            int64_t rowBegin, int64_t rowEnd, const int64_t* inSize, const int64_t* kernel,
                            const int64_t* outSize, const int64_t* stride, const int64_t* dilation,
                            const int64_t* pad) {
    const int64_t inSpatial = inSize[0] * inSize[1] * inSize[2];
    const int64_t taps = kernel[0] * kernel[1] * kernel[2];
    for (int64_t row = rowBegin; row < rowEnd; ++row) {
        // The row splits into channel and tap, and the tap into (k0, k1, k2) in row-major order.
        // For example, with kernel [1, 3, 3] (9 taps), row 13 is channel 1, tap 4, so k0 0, k1 1,
        // k2 1.
        const int64_t c = row / taps, tap = row % taps;
        const int64_t k0 = tap / (kernel[1] * kernel[2]), k1 = (tap / kernel[2]) % kernel[1],
                      k2 = tap % kernel[2];
        const float* channel = x + c * inSpatial;
        float* target = columns + row * width;
        int64_t begin2, end2;
        // The valid o2 range depends only on k2, so it is computed once per row and used for every
        // line of it.
        validRange(inSize[2], outSize[2], stride[2], dilation[2], pad[2], k2, begin2, end2);
        for (int64_t lineIndex = first; lineIndex < last; ++lineIndex) {
            const int64_t o0 = lineIndex / outSize[1], o1 = lineIndex % outSize[1];
            const int64_t i0 = o0 * stride[0] - pad[0] + k0 * dilation[0];
            const int64_t i1 = o1 * stride[1] - pad[1] + k1 * dilation[1];
            float* line = target + (lineIndex - first) * outSize[2];
            // When the tap's input falls outside the input on axis 0 or 1, the whole line is
            // padding.
            if (i0 < 0 || i0 >= inSize[0] || i1 < 0 || i1 >= inSize[1]) {
                std::fill(line, line + outSize[2], 0.0f);
                continue;
            }
            // base is where o2 = 0 would read and may be negative. Only o2 in [begin2, end2) is
            // read, and validRange keeps those inside the input row.
            const int64_t base = (i0 * inSize[1] + i1) * inSize[2] - pad[2] + k2 * dilation[2];
            // The left padding is zeroed here and the right padding after the copy; together with
            // the copy they cover every one of the outSize[2] entries.
            std::fill(line, line + begin2, 0.0f);
            // Unit stride gets its own loop so the copy reads one contiguous run.
            if (stride[2] == 1) {
                for (int64_t o2 = begin2; o2 < end2; ++o2)
                    line[o2] = channel[base + o2];
            } else {
                for (int64_t o2 = begin2; o2 < end2; ++o2)
                    line[o2] = channel[base + o2 * stride[2]];
            }
            std::fill(line + end2, line + outSize[2], 0.0f);
        }
    }
}

void ConvKernel::productFromOneChannel(const float* columns, int64_t taps, int64_t width, const float* weight,
                                       int64_t channels, float* y, int64_t outSpatial, int64_t firstRow,
                                       int64_t offset, const ProductEpilogue& epilogue) {
    // The vector level is queried once, on the first call, and kept for the process.
    static const bool avx512 = vectorLevel() == VectorLevel::avx512;
    const bool relu = epilogue.activation == ProductActivation::relu;
    // Only bias with none or relu can be folded into tapSumAvx512. A residual or any other
    // activation needs finishValues afterwards.
    const bool inRegisters =
        epilogue.residual == nullptr && (relu || epilogue.activation == ProductActivation::none);
    // Channels per task are chosen so a task does about kParallelGrain multiply-adds, each channel
    // costing width·taps.
    const int64_t grain = std::max<int64_t>(1, kParallelGrain / std::max<int64_t>(width * taps, 1));
    parallelFor(channels, grain, [&](int64_t begin, int64_t end) {
        // Chunks are the outer loop so one chunk's columns stay in cache while every channel of
        // the task reads them. For example, a width of 1300 runs as 512, 512 and 276.
        for (int64_t p = 0; p < width; p += kOneChannelChunk) {
            const int64_t count = std::min(kOneChannelChunk, width - p);
            for (int64_t c = begin; c < end; ++c) {
                const float* w = weight + c * taps;
                float* row = y + c * outSpatial;
                // The residual is row firstRow + c of its tensor, starting at the band's offset
                // within the channel; the chunk's p is added at use.
                const float* residual =
                    epilogue.residual != nullptr ? epilogue.residual + (firstRow + c) * outSpatial + offset
                                                 : nullptr;
                if (avx512 && inRegisters) {
                    // Bias and relu applied in registers: no second pass over the results.
                    tapSumAvx512(columns + p, width, taps, w, row + p, count,
                                 epilogue.bias != nullptr ? epilogue.bias[c] : 0.0f, relu);
                    continue;
                }
                // Plain sums here; bias, activation and residual then come from finishValues while
                // the chunk is still in cache.
                if (avx512) {
                    tapSumAvx512(columns + p, width, taps, w, row + p, count, 0.0f, false);
                } else {
                    const float* first = columns + p;
                    float* out = row + p;
                    // The first tap initialises the outputs and the later taps add to them, so the
                    // row needs no zeroing first.
                    const float w0 = w[0];
                    forEachIndex(count, [=](int64_t i) { out[i] = w0 * first[i]; });
                    for (int64_t k = 1; k < taps; ++k) {
                        const float* source = columns + k * width + p;
                        const float wk = w[k];
                        forEachIndex(count, [=](int64_t i) { out[i] += wk * source[i]; });
                    }
                }
                finishValues(row + p, count, c, residual != nullptr ? residual + p : nullptr, epilogue);
            }
        }
    });
}

[[PLATFORM_ML_VECTOR_AVX512]] void ConvKernel::tapSumAvx512(const float* columns, int64_t stride,
                                                            int64_t taps, const float* w, float* out,
                                                            int64_t count, float bias, bool relu) {
    // Accumulators start at the bias, so it is added without a second pass.
    const __m512 start = _mm512_set1_ps(bias);
    // max(floor, v) is v itself when floor is -infinity, and v when v is NaN.
    const __m512 floor = _mm512_set1_ps(relu ? 0.0f : -std::numeric_limits<float>::infinity());
    const __mmask16 all = 0xffff;  // _mm512_max_ps would take an undefined source operand
    int64_t i = 0;
    // This handles 64 outputs per iteration in four registers. Each tap's weight is broadcast once
    // and used for all four.
    for (; i + 64 <= count; i += 64) {
        __m512 s0 = start, s1 = start, s2 = start, s3 = start;
        for (int64_t k = 0; k < taps; ++k) {
            const float* source = columns + k * stride + i;
            const __m512 wk = _mm512_set1_ps(w[k]);
            s0 = _mm512_fmadd_ps(wk, _mm512_loadu_ps(source), s0);
            s1 = _mm512_fmadd_ps(wk, _mm512_loadu_ps(source + 16), s1);
            s2 = _mm512_fmadd_ps(wk, _mm512_loadu_ps(source + 32), s2);
            s3 = _mm512_fmadd_ps(wk, _mm512_loadu_ps(source + 48), s3);
        }
        _mm512_storeu_ps(out + i, _mm512_maskz_max_ps(all, floor, s0));
        _mm512_storeu_ps(out + i + 16, _mm512_maskz_max_ps(all, floor, s1));
        _mm512_storeu_ps(out + i + 32, _mm512_maskz_max_ps(all, floor, s2));
        _mm512_storeu_ps(out + i + 48, _mm512_maskz_max_ps(all, floor, s3));
    }
    for (; i < count; i += 16) {
        // The mask covers min(16, remaining) lanes. For example, count 70 leaves 6 after the
        // 64-block, giving mask 0x3F. The masked store leaves out[70..] untouched.
        const auto mask = static_cast<__mmask16>((uint32_t{1} << std::min<int64_t>(16, count - i)) - 1);
        __m512 sum = start;
        for (int64_t k = 0; k < taps; ++k)
            sum = _mm512_fmadd_ps(_mm512_set1_ps(w[k]), _mm512_maskz_loadu_ps(mask, columns + k * stride + i),
                                  sum);
        _mm512_mask_storeu_ps(out + i, mask, _mm512_maskz_max_ps(all, floor, sum));
    }
}

}  // namespace platform::ml::program::convolution
