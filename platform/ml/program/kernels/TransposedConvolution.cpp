/*
 * Computes a one-dimensional transposed convolution by splitting the output into jobs, each job
 * one batch entry, one block of output channels and one run of output positions, with the run
 * index varying fastest. Each job fills its cells with the bias and finds the input positions that
 * reach its run. It then multiplies the weights' transpose by those inputs into a per-thread
 * column buffer, and adds each column row into the run at its shifted positions. Jobs write
 * disjoint output cells, so the pool needs no locking.
 */
#include "platform/ml/program/kernels/TransposedConvolution.hpp"

#include <cblas.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/ml/program/kernels/ParallelFor.hpp"

namespace platform::ml::program {

namespace {

/// Product rows (output channels × taps) a block aims at: enough for the sgemm to run at speed,
/// few enough that the columns of a run stay in the second-level cache.
constexpr int64_t kBlockRows = 192;
/// Input positions per run of output positions.
constexpr int64_t kRunInputs = 256;

// Rounds towards negative infinity for any signs: floorDiv(-3, 2) is -2, where C++ division gives
// -1. The window bounds below can be negative when crop or reach exceed a position.
int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// E.g. ceilDiv(3, 2) = -floorDiv(-3, 2) = 2.
int64_t ceilDiv(int64_t a, int64_t b) {
    return -floorDiv(-a, b);
}

// Grows and never shrinks, so a thread reuses one allocation across jobs; the pointer stays valid
// until a larger request on the same thread.
float* columnBuffer(size_t floats) {
    thread_local std::vector<float> buffer;
    if (buffer.size() < floats) buffer.resize(floats);
    return buffer.data();
}

}  // namespace

bool takesTransposedConvolution1d(const TransposedConvolution1d& g) {
    if (g.batch < 1 || g.inChannels < 1 || g.outChannels < 1 || g.inSize < 1 || g.outSize < 1 || g.kernel < 1 ||
        g.stride < 1 || g.dilation < 1)
        return false;
    // outChannels·kernel is both the product's row bound and the weight's leading dimension, so
    // these limits are what make the casts to blasint in the sgemm call hold.
    return g.outChannels <= INT_MAX / g.kernel && g.inChannels <= INT_MAX && g.inSize <= INT_MAX;
}

void transposedConvolution1d(const TransposedConvolution1d& g, const float* x, const float* weight,
                             const float* bias, float* y) {
    // E.g. kernel 4 gives 48 channels, so 192 product rows; a kernel above 192 still gets one
    // channel a block.
    const int64_t channelsPerBlock = std::clamp<int64_t>(kBlockRows / g.kernel, 1, g.outChannels);
    const int64_t blocks = (g.outChannels + channelsPerBlock - 1) / channelsPerBlock;
    const int64_t runLength = kRunInputs * g.stride;
    const int64_t runs = (g.outSize + runLength - 1) / runLength;
    const int64_t reach = (g.kernel - 1) * g.dilation;  // how far before a position its inputs lie
    const int64_t weightColumns = g.outChannels * g.kernel;
    parallelFor(g.batch * blocks * runs, 1, [&](int64_t begin, int64_t end) {
        for (int64_t job = begin; job < end; ++job) {
            const int64_t n = job / (blocks * runs);
            const int64_t block = job / runs % blocks;
            const int64_t run = job % runs;
            const int64_t o0 = block * channelsPerBlock;
            const int64_t o1 = std::min(g.outChannels, o0 + channelsPerBlock);
            const int64_t p0 = run * runLength;
            const int64_t p1 = std::min(g.outSize, p0 + runLength);
            float* yBatch = y + n * g.outChannels * g.outSize;
            for (int64_t o = o0; o < o1; ++o)
                std::fill(yBatch + o * g.outSize + p0, yBatch + o * g.outSize + p1, bias == nullptr ? 0.0f : bias[o]);
            // Input t writes t·stride + k·dilation − crop for k < kernel: the inputs reaching [p0, p1).
            const int64_t t0 = std::max<int64_t>(0, ceilDiv(p0 + g.crop - reach, g.stride));
            const int64_t t1 = std::min(g.inSize, floorDiv(p1 - 1 + g.crop, g.stride) + 1);
            // No input reaches this run, so its cells keep only the bias.
            if (t0 >= t1) continue;
            const int64_t width = t1 - t0;
            const int64_t rows = (o1 - o0) * g.kernel;
            float* columns = columnBuffer(static_cast<size_t>(rows * width));
            // The weight read as inChannels rows of outChannels·kernel values, transposed and
            // times the inputs, gives columns[(o−o0)·kernel + k][t − t0].
            cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, static_cast<blasint>(rows),
                        static_cast<blasint>(width), static_cast<blasint>(g.inChannels), 1.0f,
                        weight + o0 * g.kernel, static_cast<blasint>(weightColumns),
                        x + n * g.inChannels * g.inSize + t0, static_cast<blasint>(g.inSize), 0.0f, columns,
                        static_cast<blasint>(width));
            for (int64_t o = o0; o < o1; ++o) {
                float* line = yBatch + o * g.outSize;
                for (int64_t k = 0; k < g.kernel; ++k) {
                    const float* row = columns + ((o - o0) * g.kernel + k) * width;
                    const int64_t offset = k * g.dilation - g.crop;
                    // Clamping t so that t·stride + offset stays in [p0, p1) keeps each job's
                    // writes inside its own run.
                    const int64_t first = std::max(t0, ceilDiv(p0 - offset, g.stride));
                    const int64_t last = std::min(t1, floorDiv(p1 - 1 - offset, g.stride) + 1);
                    for (int64_t t = first; t < last; ++t)
                        line[t * g.stride + offset] += row[t - t0];
                }
            }
        }
    });
}

}  // namespace platform::ml::program
