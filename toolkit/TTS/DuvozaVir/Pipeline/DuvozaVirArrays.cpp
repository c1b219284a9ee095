/*
 * Builds ML multi-arrays over zero-filled, 64-byte-aligned buffers sized by allocationSize, fills
 * them from int32 or float spans, converts arrays between float16 and float32, and reads any array
 * back as floats. Every constructor here goes through makeArray, which leaves types it has no size
 * for, and negative dimensions, to the platform's own allocation. The converters take fast paths
 * only for contiguous row-major layouts, as judged by isContiguous, and otherwise copy one value
 * at a time.
 */
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirArrays.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/dsp/VectorOps.hpp"

namespace tessaphone::DuvozaVirArrays {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Bytes per element; 0 marks a type that makeArray leaves to the platform.
size_t elementSize(MLMultiArrayDataType type) {
    switch (type) {
        case MLMultiArrayDataType::float16: return 2;
        case MLMultiArrayDataType::float64: return 8;
        case MLMultiArrayDataType::float32:
        case MLMultiArrayDataType::int32: return 4;
        default: return 0;
    }
}

// Product of the dimensions: an empty shape gives 1, and any zero dimension gives 0.
int64_t elementCount(const std::vector<int64_t>& shape) {
    int64_t count = 1;
    for (const auto dimension : shape) count *= dimension;
    return count;
}

// Uses the arrays' own indexed accessors, so the layout and type of either side do not matter;
// each value passes through float.
void genericCopy(const MLMultiArray& source, MLMultiArray& destination, int64_t count) {
    for (int64_t i = 0; i < count; ++i) destination.setValue(i, static_cast<float>(source.value(i)));
}

}  // namespace

// Element bytes plus paddingBytes: shape {2, 3} as float16 needs 12 bytes plus the padding.
size_t allocationSize(const std::vector<int64_t>& shape, MLMultiArrayDataType dataType) {
    return elementSize(dataType) * static_cast<size_t>(elementCount(shape)) + paddingBytes;
}

Array makeArray(const std::vector<int64_t>& shape, MLMultiArrayDataType dataType) {
    if (elementSize(dataType) == 0) return std::make_shared<MLMultiArray>(shape, dataType);
    for (const auto dimension : shape)
        if (dimension < 0) return std::make_shared<MLMultiArray>(shape, dataType);  // the platform's error
    const size_t bytes = allocationSize(shape, dataType);
    // aligned_alloc needs a size that is a multiple of the alignment, so 100 bytes round up to
    // 128.
    const size_t rounded = (bytes + 63) / 64 * 64;
    void* buffer = std::aligned_alloc(64, rounded);
    if (buffer == nullptr) throw std::bad_alloc();
    // Zeroing covers the padding and any elements the fill functions leave unwritten.
    std::memset(buffer, 0, rounded);
    // The array takes ownership of the buffer through the free deleter. If its construction
    // throws, the buffer is freed here instead and the exception rethrown.
    try {
        return std::make_shared<MLMultiArray>(buffer, shape, dataType, MLMultiArray::contiguousStrides(shape),
                                              [](void* pointer) { std::free(pointer); });
    } catch (...) {
        std::free(buffer);
        throw;
    }
}

Array int32Array(const std::vector<int64_t>& shape, std::span<const int32_t> values) {
    auto array = makeArray(shape, MLMultiArrayDataType::int32);
    // values may be shorter than the shape, which leaves the tail zero, but must not hold more
    // elements than the shape. Empty values leave the array all zeros.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
    return array;
}

Array float32Array(const std::vector<int64_t>& shape, std::span<const float> values) {
    auto array = makeArray(shape, MLMultiArrayDataType::float32);
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
    return array;
}

Array float16Array(const std::vector<int64_t>& shape, std::span<const float> values) {
    auto array = makeArray(shape, MLMultiArrayDataType::float16);
    // Converts values.size() floats into the start of the buffer, under the same length rule.
    platform::dsp::convertFloatToFloat16(
        values, std::span(static_cast<platform::Float16*>(array->dataPointer()), values.size()));
    return array;
}

// Walking from the last axis, each axis longer than 1 must have a stride equal to the product of
// the later sizes, while axes of size 1 may have any stride. Shape {2, 1, 3} with strides {3, 7,
// 1} passes.
bool isContiguous(const MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (shape.size() != strides.size()) return false;
    int64_t expected = 1;
    for (size_t i = shape.size(); i-- > 0;) {
        const int64_t size = shape[i];
        if (size > 1 && strides[i] != expected) return false;
        expected *= size > 1 ? size : 1;
    }
    return true;
}

namespace {

/// A `To` array of `shape` holding the source's values: copied as they are when the source is already
/// `To`, converted with `convert` when it is `From`, and one value at a time for other types and
/// layouts.
template <class To, class From>
Array convertedArray(const std::vector<int64_t>& shape, const MLMultiArray& source, MLMultiArrayDataType toType,
                     MLMultiArrayDataType fromType, void (*convert)(std::span<const From>, std::span<To>)) {
    // The destination takes `shape` while the count comes from the source, so the shape must hold
    // at least that many elements.
    auto destination = makeArray(shape, toType);
    const auto count = source.count();
    if (!isContiguous(source) || !isContiguous(*destination)) {
        genericCopy(source, *destination, count);
    } else if (source.dataType() == toType) {
        // Same type: a byte copy of sizeof(To) per element.
        std::memcpy(destination->dataPointer(), source.dataPointer(), static_cast<size_t>(count) * sizeof(To));
    } else if (source.dataType() == fromType) {
        convert(std::span(static_cast<const From*>(source.dataPointer()), static_cast<size_t>(count)),
                std::span(static_cast<To*>(destination->dataPointer()), static_cast<size_t>(count)));
    } else {
        genericCopy(source, *destination, count);
    }
    return destination;
}

}  // namespace

Array float16Array(const std::vector<int64_t>& shape, const MLMultiArray& source) {
    return convertedArray<platform::Float16, float>(shape, source, MLMultiArrayDataType::float16,
                                                    MLMultiArrayDataType::float32, platform::dsp::convertFloatToFloat16);
}

Array float32Array(const std::vector<int64_t>& shape, const MLMultiArray& source) {
    return convertedArray<float, platform::Float16>(shape, source, MLMultiArrayDataType::float32,
                                                    MLMultiArrayDataType::float16, platform::dsp::convertFloat16ToFloat);
}

// Contiguous float32 is copied and contiguous float16 converted in bulk; anything else is read one
// value at a time. An empty array gives an empty vector.
std::vector<float> readFloats(const MLMultiArray& array) {
    const auto count = static_cast<size_t>(array.count());
    std::vector<float> values(count);
    if (count == 0) return values;
    if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float32) {
        std::memcpy(values.data(), array.dataPointer(), count * 4);
    } else if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float16) {
        platform::dsp::convertFloat16ToFloat(
            std::span(static_cast<const platform::Float16*>(array.dataPointer()), count), values);
    } else {
        for (size_t i = 0; i < count; ++i) values[i] = static_cast<float>(array.value(static_cast<int64_t>(i)));
    }
    return values;
}

}  // namespace tessaphone::DuvozaVirArrays
