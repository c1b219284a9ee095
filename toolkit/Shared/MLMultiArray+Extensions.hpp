#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

/// Bulk operations on model arrays used by every model manager.
namespace tessaphone {

/// A new int32 array of the shape with every element `value`.
std::shared_ptr<platform::ml::MLMultiArray> filledInt32Array(std::vector<int64_t> shape, int32_t value);

/// A new float32 array of the shape with every element zero.
std::shared_ptr<platform::ml::MLMultiArray> zeroedFloat32Array(std::vector<int64_t> shape);

/// Sets every element to `value` (`resetData(to:)`). An array without padding (its elements fill its
/// storage exactly) is filled directly: all bytes zeroed for 0, else int32, double and float32 arrays
/// take the value converted; every other case (padded layouts, a non-zero value for float16 or int8)
/// sets element by element through the linear index, leaving padding alone. Never fails.
void resetData(platform::ml::MLMultiArray& array, double value);

/// Copies the source's elements into `destination` (`copyData(from:)`): one byte move when both have
/// the same data type, shape and strides and the destination has no padding; else element by element
/// in linear-index order (all source elements are read before any is written, so overlapping arrays
/// copy correctly), converting the type. The source must have at least as many elements; with fewer,
/// only that many are written. Never fails.
void copyData(platform::ml::MLMultiArray& destination, const platform::ml::MLMultiArray& source);

/// Reads the first and the last element and discards them, touching the storage before a prediction;
/// nothing for an empty array.
void prefetchToNeuralEngine(const platform::ml::MLMultiArray& array);

}  // namespace tessaphone
