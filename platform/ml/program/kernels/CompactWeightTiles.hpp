#pragma once

#include <cstdint>
#include <functional>

/// Tiles of a compact constant weight (QuantizedWeight.hpp) for the matrix kernels
/// (linear, matmul, conv): a block of matrix rows is dequantised into a small fp32
/// buffer that feeds one sgemm, so no kernel holds an fp32 copy of a whole weight.
///
/// A tile holds at most `kCompactTileFloats` floats, enough rows for sgemm to run at
/// full speed while the tile stays in the core's cache. The buffers are per calling
/// thread (two tiles: the next one is dequantised on a pool worker while sgemm works
/// on the current one), never in a kernel, so kernels stay reentrant.
namespace platform::ml::program {

class QuantizedWeight;

/// Floats in one dequantised tile.
inline constexpr int64_t kCompactTileFloats = int64_t{1} << 16;

/// Rows of a weight seen as a matrix: `rows` rows of `rowLength` elements, the first at
/// flat (row-major) element `offset` of the weight.
struct WeightMatrix {
    int64_t offset = 0;
    int64_t rows = 0;
    int64_t rowLength = 0;
};

/// Rows per tile for rows of `rowLength` elements (at least 1).
int64_t compactTileRows(int64_t rowLength);

/// Calls multiply(first, count, tile) for consecutive tiles of the matrix's rows, each
/// `count` rows of `rowLength` floats (row-major) starting at matrix row `first`.
/// Exceptions from `multiply` propagate after any pending dequantisation has finished.
void forEachWeightTile(const QuantizedWeight& weight, const WeightMatrix& matrix,
                       const std::function<void(int64_t first, int64_t count, const float* tile)>& multiply);

}  // namespace platform::ml::program
