#pragma once

#include <cstdint>
#include <functional>

/// Tiles of a compact constant weight (QuantizedWeight.hpp) for the matrix kernels
/// (linear, matmul, conv) on the weights not prepared for oneDNN (PreparedProduct.hpp:
/// small ones, grouped convolutions, quantised forms other than int8 with one scale per
/// output): a block of matrix rows is dequantised into a small fp32 buffer that feeds
/// one sgemm, so no kernel holds an fp32 copy of a whole weight.
///
/// A tile holds `kCompactTileFloats` floats (1 MiB) per OpenBLAS thread, up to
/// `kCompactTileMaxThreads` of them (the toolkit runs OpenBLAS on one thread, see
/// platform/dsp/Blas.hpp): each thread's share stays in its core's L2 cache, and each
/// sgemm has enough rows to amortise its packing of the other operand (every call packs
/// all of it: with 256 KiB tiles a pointwise conv of encoder size took 1.4x the CPU time
/// of its fp32 form, with 1 MiB 1.0 to 1.1x) and, with OpenBLAS's pool, its thread
/// synchronisation. The tile is dequantised on the calling thread into a buffer per
/// thread (never in a kernel, so kernels stay reentrant); handing it to a pool worker
/// instead fought OpenBLAS's threads for the cores and cost far more than it saved.
namespace platform::ml::program {

class QuantizedWeight;

/// Floats in one dequantised tile.
inline constexpr int64_t kCompactTileFloats = int64_t{1} << 18;
inline constexpr int64_t kCompactTileMaxThreads = 4;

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
void forEachWeightTile(const QuantizedWeight& weight, const WeightMatrix& matrix,
                       const std::function<void(int64_t first, int64_t count, const float* tile)>& multiply);

/// As forEachWeightTile, but the tiles are dequantised and multiplied concurrently on the
/// shared pool (each on its own thread's buffer), for products whose tiles write disjoint
/// parts of the result (a tile of weight rows is a block of output columns or channels).
/// With OpenBLAS's own threads raised, tiles run in order and OpenBLAS splits each product.
void forEachWeightTileInParallel(
    const QuantizedWeight& weight, const WeightMatrix& matrix,
    const std::function<void(int64_t first, int64_t count, const float* tile)>& multiply);

}  // namespace platform::ml::program
