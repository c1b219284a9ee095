/*
 * Fills, copies and reads model arrays. A single memset or memmove is used when the layouts allow
 * it; otherwise the platform's element-wise helpers, which follow the array's strides, do the
 * work. New arrays are given their contents explicitly rather than relying on how their storage
 * starts out.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ml/MultiArrayCopy.hpp"
#include "toolkit/Shared/MLMultiArray+Extensions.hpp"

namespace tessaphone {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> filledInt32Array(std::vector<int64_t> shape, int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
    std::fill_n(static_cast<int32_t*>(array->dataPointer()), array->count(), value);
    return array;
}

std::shared_ptr<MLMultiArray> zeroedFloat32Array(std::vector<int64_t> shape) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
    std::fill_n(static_cast<float*>(array->dataPointer()), array->count(), 0.0f);
    return array;
}

void resetData(MLMultiArray& array, double value) {
    const int64_t count = array.count();
    // An empty array returns before its data pointer is touched.
    if (count == 0) return;
    if (array.isContiguous()) {
        const MLMultiArrayDataType type = array.dataType();
        // All-zero bytes read as 0 for integer and IEEE float elements, so a zero fill needs no
        // handling per type.
        if (value == 0) {
            std::memset(array.dataPointer(), 0,
                        static_cast<std::size_t>(count * platform::ml::byteSize(type)));
            return;
        }
        // Other types given a non-zero value, such as float16, drop through to the
        // element-by-element path below, which converts the value for each element.
        if (type == MLMultiArrayDataType::int32 || type == MLMultiArrayDataType::float64 ||
            type == MLMultiArrayDataType::float32) {
            platform::ml::fillElements(array, 0, count, value);
            return;
        }
    }
    // Element by element (what setting array[i] for every i does), skipping any padding.
    platform::ml::fillElements(array, 0, count, value);
}

void copyData(MLMultiArray& destination, const MLMultiArray& source) {
    if (source.dataType() == destination.dataType() && source.shape() == destination.shape() &&
        source.strides() == destination.strides() && destination.isContiguous()) {
        // Arrays that share storage need no copy; memmove rather than memcpy because the two
        // ranges may overlap.
        if (source.dataPointer() != destination.dataPointer() && destination.count() > 0) {
            std::memmove(
                destination.dataPointer(), source.dataPointer(),
                static_cast<std::size_t>(destination.count() * platform::ml::byteSize(source.dataType())));
        }
        return;
    }
    // Staging through a double buffer reads every source element before any is written, so
    // aliasing arrays copy correctly, and lets copyElements convert to the destination's type.
    std::vector<double> values(static_cast<std::size_t>(source.count()));
    platform::ml::copyToContiguous(source, values.data(), MLMultiArrayDataType::float64);
    // A one-dimensional float64 array with stride 1 over values.data(); values must stay alive
    // while staged is used, which holds until this function returns.
    MLMultiArray staged(values.data(), {static_cast<int64_t>(values.size())}, MLMultiArrayDataType::float64,
                        {1});
    platform::ml::copyElements(staged, destination);
}

void prefetchToNeuralEngine(const MLMultiArray& array) {
    if (array.count() == 0) return;
    // volatile keeps the reads from being optimised away even though the values are never used.
    volatile double first = array[0].doubleValue();
    volatile double last = array[array.count() - 1].doubleValue();
    (void)first;
    (void)last;
}

}  // namespace tessaphone
