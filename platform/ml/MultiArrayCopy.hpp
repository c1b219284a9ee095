#pragma once

#include <cstdint>

#include "platform/ml/MLMultiArray.hpp"

/// Element copies between arrays and plain buffers, following strides and converting element types.
///
/// All of them walk elements in linear-index (row-major) order, so they work for any strides (padded
/// rows, transposed views). Element types convert as MLMultiArray's stores do. When the layouts and
/// types agree they reduce to memory moves. Overlapping source and destination are only supported when
/// both are the very same storage with the same layout (a copy onto itself).
namespace platform::ml {

/// Copies the `count` elements of a contiguous buffer into another, converting the element type.
void convertElements(const void* source, MLMultiArrayDataType sourceType, void* destination,
                     MLMultiArrayDataType destinationType, int64_t count);

/// Writes every element of `source`, in linear-index order, into a contiguous buffer of
/// source.count() elements of `dataType`.
void copyToContiguous(const MLMultiArray& source, void* destination, MLMultiArrayDataType dataType);

/// Fills every element of `destination`, in linear-index order, from a contiguous buffer of
/// destination.count() elements of `dataType`.
void copyFromContiguous(const void* source, MLMultiArrayDataType dataType, MLMultiArray& destination);

/// Copies elements in linear-index order from `source` to `destination`: min(source.count(),
/// destination.count()) of them. The shapes may differ (the elements are matched by linear index).
void copyElements(const MLMultiArray& source, MLMultiArray& destination);

/// Sets the elements with linear indexes first, first + 1, ..., first + count - 1 to `value`, through
/// the strides (padding between rows is left alone). Requires first + count <= array.count().
void fillElements(MLMultiArray& array, int64_t first, int64_t count, double value);

/// Writes `count` floats into the elements with linear indexes first ... first + count - 1, through the
/// strides, converting to the array's element type. Requires first + count <= array.count().
void writeFloats(const float* values, int64_t count, MLMultiArray& array, int64_t first);

}  // namespace platform::ml
