#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/Shared/ANEMemoryError.hpp"

/// Model arrays laid out for the neural engine: storage aligned to 64 bytes and the innermost dimension
/// padded to a multiple of 16 elements, so that predictions need no re-layout; copies that respect such
/// padded strides; views into existing storage; float32 to float16 conversion.
///
/// Arrays are `std::shared_ptr<platform::ml::MLMultiArray>`. Shapes and strides are element counts.
namespace tessaphone::ANEMemoryUtils {

/// Storage alignment in bytes.
inline constexpr int64_t aneAlignment = 64;
/// Rows are padded to a multiple of this many elements.
inline constexpr int64_t aneTileSize = 16;

/// A new aligned array: optimal strides, storage of (first stride x first dimension) elements rounded up
/// to a multiple of 64 bytes (at least 64 bytes), freed when the array goes away; all bytes zero when
/// `zeroClear`. Throws ANEMemoryError (invalidShape for a negative dimension or a size that overflows,
/// allocationFailed when the memory cannot be had).
std::shared_ptr<platform::ml::MLMultiArray> createAlignedArray(const std::vector<int64_t>& shape,
                                                               platform::ml::MLMultiArrayDataType dataType,
                                                               bool zeroClear);

/// The storage createAlignedArray allocates for a shape, in bytes (35,840 for float32 [1, 80, 100]).
/// Throws ANEMemoryError (invalidShape) like createAlignedArray.
int64_t alignedStorageByteCount(const std::vector<int64_t>& shape,
                                platform::ml::MLMultiArrayDataType dataType);

/// Strides with the innermost row padded to a multiple of 16: [1, 3, 100] gives [336, 112, 1]; a
/// rank-1 shape gives [1]; an empty shape no strides.
std::vector<int64_t> calculateOptimalStrides(const std::vector<int64_t>& shape);

/// Bytes per element as these helpers count storage: float16 2, double 8, every other type 4.
/// (Addresses inside arrays use the true element size, which differs for int8.)
int64_t getElementSize(platform::ml::MLMultiArrayDataType dataType);

/// Copies every element of `source` into `destination` (same shape and data type): one block move
/// when both have the same strides, else row by row through both arrays' strides. Arrays that break
/// that contract are copied element by element in linear-index order, converting the type.
void strideAwareCopy(const platform::ml::MLMultiArray& source, platform::ml::MLMultiArray& destination);

/// An array of `shape` over the source's storage starting `offset` elements in, with the given strides
/// or else the optimal strides, and the source's data type. The view does not copy; it keeps the source
/// array alive for as long as it exists. Throws ANEMemoryError (invalidArrayBounds) when offset + the
/// view's span (first stride x first dimension) exceeds the source's (or the offset is negative), and
/// (invalidShape) when the strides do not match the shape.
std::shared_ptr<platform::ml::MLMultiArray> createZeroCopyView(
    const std::shared_ptr<platform::ml::MLMultiArray>& source, int64_t offset,
    const std::vector<int64_t>& shape, const std::optional<std::vector<int64_t>>& strides = std::nullopt);

/// A new aligned float16 array with the values of a float32 array, element by element through both
/// arrays' strides (so padded rows on either side are handled). Throws ANEMemoryError
/// (unsupportedDataType) for any other source type.
std::shared_ptr<platform::ml::MLMultiArray> convertToFloat16(const platform::ml::MLMultiArray& source);

}  // namespace tessaphone::ANEMemoryUtils
