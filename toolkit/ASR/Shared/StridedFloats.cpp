/*
 * Copies a strided run of a model output's elements into a float buffer, choosing the read path by
 * element type. Float32 and float16 are read through the data pointer; any other type goes through
 * per-element access. `offset` and `stride` count elements, not bytes.
 */
#include "toolkit/ASR/Shared/StridedFloats.hpp"

#include <algorithm>

#include "platform/Float16.hpp"

namespace tessaphone {

using platform::ml::MLMultiArrayDataType;

void readStridedFloats(const platform::ml::MLMultiArray& array, int64_t offset, int64_t stride, int64_t count,
                       float* destination) {
    switch (array.dataType()) {
        case MLMultiArrayDataType::float32: {
            const auto* values = static_cast<const float*>(array.dataPointer()) + offset;
            // For example, offset 10, stride 4 and count 3 read elements 10, 14 and 18; with
            // stride 1 the run is one block copy.
            if (stride == 1) {
                std::copy_n(values, count, destination);
            } else {
                for (int64_t i = 0; i < count; ++i) destination[i] = values[i * stride];
            }
            return;
        }
        case MLMultiArrayDataType::float16: {
            const auto* values = static_cast<const platform::Float16*>(array.dataPointer()) + offset;
            for (int64_t i = 0; i < count; ++i) destination[i] = static_cast<float>(values[i * stride]);
            return;
        }
        default:
            // Uses the same index, offset + i × stride, as the pointer paths.
            for (int64_t i = 0; i < count; ++i) destination[i] = static_cast<float>(array.valueAt(offset + i * stride));
    }
}

}  // namespace tessaphone
