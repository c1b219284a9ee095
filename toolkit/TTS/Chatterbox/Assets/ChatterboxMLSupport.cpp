/*
 * Reads float16 and float32 multi-arrays whose innermost stride is 1 as dense row-major floats,
 * checks output sizes, and copies a prefill's keys and values into a decoder's float16 state.
 * `checkedLayout` validates an array, `rowOffset` maps a row index to its storage offset, and
 * `forEachRun` splits an element range into runs that are contiguous in storage. `readFloats`,
 * `floatBuffer` and `seedState` are built on `forEachRun`. Sampling-setting checks and a
 * steady-clock timer are also defined here.
 */
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxMLSupport.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "platform/Float16.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLState.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/TTS/Chatterbox/ChatterboxError.hpp"

namespace tessaphone::ChatterboxMLSupport {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void requireFiniteSetting(float value, const char* name) {
    if (!std::isfinite(value)) {
        throw ChatterboxError::processingFailed(std::string("sampling setting ") + name + " is not finite");
    }
}

void requireSetting(bool valid, float value, const char* name, const char* expectation) {
    if (!valid) {
        throw ChatterboxError::processingFailed(std::string("sampling setting ") + name + " must be " + expectation +
                                                ", got " + platform::text::swiftDescription(value));
    }
}

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// `count` is the product of the shape, so 1 for an empty shape and 0 when any dimension is 0;
// `rowLength` is the innermost dimension.
struct Layout {
    int64_t count = 1;
    int64_t rowLength = 1;
};

Layout checkedLayout(const MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    // Runs are copied with an element step of 1, so an innermost stride other than 1 cannot be
    // read; the message lists every stride.
    if (strides.empty() || strides.back() != 1) {
        std::string list = "[";
        for (size_t i = 0; i < strides.size(); ++i) list += (i ? ", " : "") + std::to_string(strides[i]);
        throw ChatterboxError::processingFailed("innermost stride " + list + "] unsupported");
    }
    const auto type = array.dataType();
    if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32) {
        throw ChatterboxError::processingFailed("unexpected MLMultiArray dataType " +
                                                std::to_string(static_cast<int64_t>(type)));
    }
    Layout layout;
    for (int64_t dimension : shape) layout.count *= dimension;
    layout.rowLength = shape.empty() ? 1 : shape.back();
    return layout;
}

/// Storage offset of row k (k unravelled over the outer dimensions, innermost first).
int64_t rowOffset(const MLMultiArray& array, int64_t row) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    int64_t offset = 0;
    // Walks the outer dimensions from second-innermost outward, leaving the innermost to the
    // column that the caller adds. For shape [2,3,4] with strides [20,5,1], row 4 gives 4 % 3 = 1,
    // so offset 5, and row becomes 1; then 1 % 2 = 1, so offset 25.
    for (size_t d = shape.size() - 1; d-- > 0;) {
        // Treating a zero dimension as 1 avoids a modulo and division by zero.
        const int64_t dimension = std::max<int64_t>(shape[d], 1);
        offset += (row % dimension) * strides[d];
        row /= dimension;
    }
    return offset;
}

void convertRow(const MLMultiArray& array, int64_t storageOffset, std::span<float> out) {
    // Half-precision runs are widened element by element; float32 runs are copied byte for byte.
    if (array.dataType() == MLMultiArrayDataType::float16) {
        const auto* source = static_cast<const platform::Float16*>(array.dataPointer()) + storageOffset;
        platform::dsp::convertFloat16ToFloat({source, out.size()}, out);
    } else {
        const auto* source = static_cast<const float*>(array.dataPointer()) + storageOffset;
        std::memcpy(out.data(), source, out.size() * sizeof(float));
    }
}

}  // namespace

std::vector<float> floatBuffer(const MLMultiArray& array) {
    const Layout layout = checkedLayout(array);
    std::vector<float> out(static_cast<size_t>(layout.count));
    readFloats(array, 0, out);
    return out;
}

/// Calls `body(storage offset, output position, length)` for each run of elements first .. first + count - 1
/// (row-major order) that lies contiguously in the array's storage.
void forEachRun(const MLMultiArray& array, int64_t first, int64_t count,
                const std::function<void(int64_t, int64_t, int64_t)>& body) {
    const Layout layout = checkedLayout(array);
    // A zero innermost dimension makes `count` 0, so only an empty range passes the check below;
    // the substitute 1 only keeps the division defined.
    const int64_t rowLength = layout.rowLength == 0 ? 1 : layout.rowLength;
    const int64_t end = first + count;
    // Negative starts and ranges past the last element are refused before any storage is touched.
    if (first < 0 || end > layout.count) throw ChatterboxError::processingFailed("read outside a model output");
    int64_t position = first;
    while (position < end) {
        const int64_t row = position / rowLength;
        const int64_t column = position % rowLength;
        // Each run ends at the end of its row or of the range. With rowLength 4, first 6 and count
        // 5, the runs are row 1 columns 2..3 (output at 0, length 2) and then row 2 columns 0..2
        // (output at 2, length 3).
        const int64_t length = std::min(rowLength - column, end - position);
        body(rowOffset(array, row) + column, position - first, length);
        position += length;
    }
}

void readFloats(const MLMultiArray& array, int64_t first, std::span<float> out) {
    forEachRun(array, first, static_cast<int64_t>(out.size()), [&](int64_t offset, int64_t at, int64_t length) {
        convertRow(array, offset, out.subspan(static_cast<size_t>(at), static_cast<size_t>(length)));
    });
}

std::shared_ptr<MLMultiArray> output(const platform::ml::MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    if (!value) return nullptr;
    return value->multiArrayValue();
}

void requireCount(const MLMultiArray& array, const std::string& name, int64_t needed) {
    if (array.count() < needed) {
        throw ChatterboxError::processingFailed(name + " output holds " + std::to_string(array.count()) +
                                                " values, fewer than " + std::to_string(needed));
    }
}

void seedState(platform::ml::MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV, int64_t layerCount,
               int64_t layerElements) {
    // Both sizes are checked before any buffer is written, so a short output fails without leaving
    // the state partly seeded.
    requireCount(kvK, "kv_k", layerCount * layerElements);
    requireCount(kvV, "kv_v", layerCount * layerElements);
    // Reused across layers and across keys and values; it is only filled for float32 sources.
    std::vector<float> values;
    for (int64_t i = 0; i < layerCount; ++i) {
        // For each layer, "kv_k_<i>" is filled before "kv_v_<i>", each from the i-th block of
        // layerElements elements.
        for (const auto& [prefix, source] : {std::pair{"kv_k_", &kvK}, std::pair{"kv_v_", &kvV}}) {
            const std::string name = prefix + std::to_string(i);
            const bool halves = source->dataType() == MLMultiArrayDataType::float16;
            // Float32 sources are read into dense floats before the state buffer is opened, so
            // strides are resolved here.
            if (!halves) {
                values.resize(static_cast<size_t>(layerElements));
                readFloats(*source, i * layerElements, values);
            }
            state.withMultiArray(name, [&](MLMultiArray& buffer) {
                // Only the first layerElements elements of the buffer are written; any remainder
                // keeps its previous contents.
                if (buffer.dataType() != MLMultiArrayDataType::float16 || buffer.storageSpan() < layerElements) {
                    throw ChatterboxError::processingFailed("state " + name + " holds " +
                                                            std::to_string(buffer.storageSpan()) +
                                                            " float16 values, fewer than " +
                                                            std::to_string(layerElements));
                }
                auto* target = static_cast<platform::Float16*>(buffer.dataPointer());
                if (!halves) {
                    platform::dsp::convertFloatToFloat16(values, {target, values.size()});
                    return;
                }
                // Half-precision outputs go across as they are (converting to float and back is exact).
                const auto* from = static_cast<const platform::Float16*>(source->dataPointer());
                // Float16 sources are copied run by run, which follows the source's outer strides
                // while the target is filled densely from element 0.
                forEachRun(*source, i * layerElements, layerElements, [&](int64_t offset, int64_t at, int64_t length) {
                    std::memcpy(target + at, from + offset, static_cast<size_t>(length) * sizeof(platform::Float16));
                });
            });
        }
    }
}

std::shared_ptr<MLMultiArray> zeros(const std::vector<int64_t>& shape) {
    return std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32);
}

std::shared_ptr<MLMultiArray> zerosInt32(const std::vector<int64_t>& shape) {
    return std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::int32);
}

float* floats(MLMultiArray& array) { return static_cast<float*>(array.dataPointer()); }
int32_t* ints(MLMultiArray& array) { return static_cast<int32_t*>(array.dataPointer()); }

}  // namespace tessaphone::ChatterboxMLSupport
