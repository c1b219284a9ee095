#pragma once

#include <cstdint>

/// One-dimensional transposed convolution (groups of one) as a product and a scatter of its
/// columns (col2im): for a block of output channels and a run of output positions, the columns
/// [channel·tap, input position] = weightᵀ · x of the inputs that reach the run (one single-threaded
/// sgemm), then each column row added into the output at position·stride + tap·dilation − crop.
/// Blocks of channels and runs of positions are independent (a run recomputes the few input
/// positions it shares with its neighbours), so they run in parallel on the pool and every output
/// cell is written by one of them.
namespace platform::ml::program {

struct TransposedConvolution1d {
    int64_t batch = 0;
    int64_t inChannels = 0;
    int64_t outChannels = 0;
    int64_t inSize = 0;
    int64_t outSize = 0;
    int64_t kernel = 0;
    int64_t stride = 1;
    int64_t dilation = 1;
    int64_t crop = 0;  ///< cells cropped from the start of the full scatter result
};

/// Whether `transposedConvolution1d` takes this geometry: every size positive and the product's
/// sizes within what BLAS takes.
bool takesTransposedConvolution1d(const TransposedConvolution1d& geometry);

/// y [batch, outChannels, outSize] = bias (or 0) + the scatter-add of x [batch, inChannels, inSize]
/// times weight [inChannels, outChannels, kernel]; `bias` (outChannels values) may be null.
void transposedConvolution1d(const TransposedConvolution1d& geometry, const float* x, const float* weight,
                             const float* bias, float* y);

}  // namespace platform::ml::program
