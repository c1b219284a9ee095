#pragma once

#include <cstdint>

/// Expansion of a block of a compact constant weight (int8 with one scale per output, or fp16)
/// into fp32 in the layout a matrix-product primitive reads, at call time, into a small buffer
/// of the calling thread: the weight stays compact in memory and the product still runs on fp32
/// kernels. Products of very few rows (a decoder step) read the compact values directly instead.
/// The values are those `QuantizedWeight` dequantises (int8: scale · q in fp32, rounded to fp16
/// when the weight's type is fp16), so results equal those of a weight expanded once.
namespace platform::ml::program {

/// Where the block's values come from: output j, depth i is element
/// data[j·rowStride + i·columnStride] (in elements; one of the two strides is 1).
struct CompactBlockSource {
    enum class Type { int8, float16 };
    Type type = Type::float16;
    const void* data = nullptr;
    int64_t rowStride = 0;
    int64_t columnStride = 1;
    const float* scales = nullptr;  // int8: the scale of each output, indexed like j
    bool roundToHalf = false;       // int8: values rounded to fp16 (a weight of fp16 type)
};

/// The layout of a weight block as a [depth, width] matrix (element (k, n) is depth k of output n):
/// at (k / depthBlock)·depthStride + (n / widthBlock)·widthStride + (k % depthBlock)·widthBlock
/// + n % widthBlock. A plain layout has both blocks 1. Padded elements (k ≥ depth or n ≥ width,
/// up to the padded sizes) are written as 0.
struct BlockLayout {
    int64_t depthBlock = 1;
    int64_t widthBlock = 1;
    int64_t depthStride = 0;
    int64_t widthStride = 1;
    int64_t paddedDepth = 0;
    int64_t paddedWidth = 0;
};

/// Writes outputs [first, first + width) of `source`, `depth` values each, into `target` in `layout`.
void expandBlock(const CompactBlockSource& source, int64_t first, int64_t width, int64_t depth,
                 const BlockLayout& layout, float* target);

/// Rows of a product needing no expansion: up to this many, each weight value is used too few
/// times for an expanded copy to pay, and the products read the compact values directly.
inline constexpr int64_t kCompactDirectRows = 4;

/// y[m·yRowStride + n] = Σ_i x[m·xRowStride + i] · value(first + n, i) for m < rows (at most
/// kCompactDirectRows) and n < width, from the compact values (the same values expandBlock writes).
void multiplyCompactFewRows(const CompactBlockSource& source, int64_t first, int64_t width, int64_t depth,
                            const float* x, int64_t rows, int64_t xRowStride, float* y, int64_t yRowStride);

}  // namespace platform::ml::program
