/*
 * Converts between flat vectors and platform multi-arrays for the StyleTTS2 stages. makeFloat32
 * and makeInt32 share one template: it checks the value count against the shape, then copies the
 * bytes in. extractFloats copies a whole array back out as floats, using a byte copy when it can
 * and an element-wise read otherwise.
 */
#include "toolkit/TTS/StyleTTS2/StyleTTS2MultiArray.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/ml/MLMultiArray.hpp"

namespace tessaphone::StyleTTS2MultiArray {

namespace {

// Element count of a shape. An empty shape gives 1, so a scalar takes one value, and any zero
// dimension gives 0.
int64_t product(const std::vector<int64_t>& shape) {
    int64_t count = 1;
    for (const int64_t dimension : shape) {
        if (dimension < 0) throw std::invalid_argument("negative dimension");
        count *= dimension;
    }
    return count;
}

template <typename T>
std::shared_ptr<platform::ml::MLMultiArray> make(const std::vector<T>& values, const std::vector<int64_t>& shape,
                                                 platform::ml::MLMultiArrayDataType type) {
    if (product(shape) != static_cast<int64_t>(values.size()))
        throw std::invalid_argument("StyleTTS2 multi-array: " + std::to_string(values.size()) +
                                    " values do not fill the shape " + shapeText(shape));
    // An empty shape is created as [1], so the array holds the single value the count check
    // allowed.
    auto array = std::make_shared<platform::ml::MLMultiArray>(shape.empty() ? std::vector<int64_t>{1} : shape, type);
    // The raw copy relies on T matching the element type the caller chose: float for float32,
    // int32_t for int32.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}

}  // namespace

std::shared_ptr<platform::ml::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                        const std::vector<int64_t>& shape) {
    return make(values, shape, platform::ml::MLMultiArrayDataType::float32);
}

std::shared_ptr<platform::ml::MLMultiArray> makeInt32(const std::vector<int32_t>& values,
                                                      const std::vector<int64_t>& shape) {
    return make(values, shape, platform::ml::MLMultiArrayDataType::int32);
}

std::vector<float> extractFloats(const platform::ml::MLMultiArray& array) {
    const int64_t count = array.count();
    std::vector<float> out(static_cast<size_t>(std::max<int64_t>(count, 0)));
    // Only a contiguous float32 array is copied bytewise; any other type or layout is read through
    // value(i) in linear order.
    if (array.isContiguous() && array.dataType() == platform::ml::MLMultiArrayDataType::float32) {
        if (count > 0) std::memcpy(out.data(), array.dataPointer(), out.size() * sizeof(float));
        return out;
    }
    for (int64_t i = 0; i < count; ++i) out[static_cast<size_t>(i)] = static_cast<float>(array.value(i));
    return out;
}

std::vector<int64_t> shape(const platform::ml::MLMultiArray& array) { return array.shape(); }

std::string shapeText(const std::vector<int64_t>& shape) { return platform::ml::formatShape(shape); }

}  // namespace tessaphone::StyleTTS2MultiArray
