#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::ml {
class MLMultiArray;
}

/// Moving flat arrays in and out of multi-arrays.
namespace tessaphone::StyleTTS2MultiArray {

/// A float32 (int32) array of `shape` holding `values` in order. Throws std::invalid_argument when the
/// product of the shape (1 for an empty shape) differs from the value count; creation errors pass on.
std::shared_ptr<platform::ml::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                        const std::vector<int64_t>& shape);
std::shared_ptr<platform::ml::MLMultiArray> makeInt32(const std::vector<int32_t>& values,
                                                      const std::vector<int64_t>& shape);

/// Every element in linear order as a float (float16 widened, float64 narrowed, int32 converted);
/// strided arrays are read through their strides.
std::vector<float> extractFloats(const platform::ml::MLMultiArray& array);

std::vector<int64_t> shape(const platform::ml::MLMultiArray& array);

/// "[1, 2, 3]".
std::string shapeText(const std::vector<int64_t>& shape);

}  // namespace tessaphone::StyleTTS2MultiArray
