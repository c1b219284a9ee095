#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace tessaphone {

/// Creation, conversion and reading of the Kokoro models' tensors. New arrays own a 64-byte aligned,
/// fully zeroed buffer with 16384 spare bytes after the elements, in row-major layout. Copies between
/// contiguous arrays are memory copies or one vector float16/float32 conversion; anything else goes
/// element by element.
namespace DuvozaVirArrays {

using Array = std::shared_ptr<platform::ml::MLMultiArray>;

/// Spare zeroed bytes after the elements of every array made here.
inline constexpr size_t paddingBytes = 16384;

Array makeArray(const std::vector<int64_t>& shape, platform::ml::MLMultiArrayDataType dataType);
Array int32Array(const std::vector<int64_t>& shape, std::span<const int32_t> values);
Array float16Array(const std::vector<int64_t>& shape, std::span<const float> values);
Array float32Array(const std::vector<int64_t>& shape, std::span<const float> values);
Array float16Array(const std::vector<int64_t>& shape, const platform::ml::MLMultiArray& source);
Array float32Array(const std::vector<int64_t>& shape, const platform::ml::MLMultiArray& source);
/// Every element in row-major order as float.
std::vector<float> readFloats(const platform::ml::MLMultiArray& array);
/// Strides of a gap-free row-major layout (dimensions of size 0 or 1 are not compared).
bool isContiguous(const platform::ml::MLMultiArray& array);
/// The bytes `makeArray` allocated for an array of this shape and type.
size_t allocationSize(const std::vector<int64_t>& shape, platform::ml::MLMultiArrayDataType dataType);

}  // namespace DuvozaVirArrays
}  // namespace tessaphone
