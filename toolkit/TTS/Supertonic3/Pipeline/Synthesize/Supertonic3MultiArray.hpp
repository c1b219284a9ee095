#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

/// Conversions between value lists and model arrays for the Supertonic3 synthesizer.
namespace tessaphone::Supertonic3MultiArray {

/// A new float32 array of `shape` holding `values` in order. The shape's element count (1 for an
/// empty shape) must equal the number of values, else Supertonic3Error invalidTensorShape
/// ("makeFloat32", "<count> (shape [..])", "<number of values>"). An empty shape gives a
/// one-element array of shape [1].
std::shared_ptr<platform::ml::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                        const std::vector<int64_t>& shape);
/// The same for int32 ("makeInt32").
std::shared_ptr<platform::ml::MLMultiArray> makeInt32(const std::vector<int32_t>& values,
                                                      const std::vector<int64_t>& shape);
/// Every element in linear-index order as float (float16 widened, float64 narrowed, integers
/// converted): the StyleTTS2 engine's conversion, shared.
std::vector<float> extractFloats(const platform::ml::MLMultiArray& array);

}  // namespace tessaphone::Supertonic3MultiArray
