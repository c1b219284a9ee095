/*
 * Builds model input arrays from flat value lists after checking that the shape's element count
 * matches the number of values. It also reads arrays back as floats through the StyleTTS2 helper.
 * Both builders share one template that copies the values' raw bytes, so T must match the size of
 * the requested data type: float for float32, int32_t for int32.
 */
#include "toolkit/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"

#include <cstring>
#include <string>

#include "toolkit/TTS/StyleTTS2/StyleTTS2MultiArray.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Error.hpp"

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaphone::Supertonic3MultiArray {

namespace {

template <class T>
std::shared_ptr<MLMultiArray> make(const std::vector<T>& values, const std::vector<int64_t>& shape,
                                   MLMultiArrayDataType type, const char* stage) {
    int64_t product = 1;
    bool valid = true;
    for (const int64_t dimension : shape) {
        // Negative dimensions and products beyond INT64_MAX are refused before multiplying; a zero
        // dimension skips the overflow test and makes the count 0.
        if (dimension < 0 || (dimension > 0 && product > INT64_MAX / dimension)) {
            valid = false;
            break;
        }
        product *= dimension;
    }
    // The message shows "?" as the count when the shape itself was refused.
    if (!valid || product != static_cast<int64_t>(values.size()))
        throw Supertonic3Error::invalidTensorShape(
            stage, (valid ? std::to_string(product) : std::string("?")) + " (shape " + Supertonic3Error::listText(shape) + ")",
            std::to_string(values.size()));
    // A scalar (empty shape) travels as a one-element array, as the runtime feeds scalar inputs.
    auto array = std::make_shared<MLMultiArray>(shape.empty() ? std::vector<int64_t>{1} : shape, type);
    // Guards the byte copy below against an array that holds a different number of elements than
    // there are values.
    if (array->count() != static_cast<int64_t>(values.size()))
        throw Supertonic3Error::invalidTensorShape(stage, std::to_string(product), std::to_string(array->count()));
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}

}  // namespace

std::shared_ptr<MLMultiArray> makeFloat32(const std::vector<float>& values, const std::vector<int64_t>& shape) {
    return make(values, shape, MLMultiArrayDataType::float32, "makeFloat32");
}

std::shared_ptr<MLMultiArray> makeInt32(const std::vector<int32_t>& values, const std::vector<int64_t>& shape) {
    return make(values, shape, MLMultiArrayDataType::int32, "makeInt32");
}

std::vector<float> extractFloats(const MLMultiArray& array) { return StyleTTS2MultiArray::extractFloats(array); }

}  // namespace tessaphone::Supertonic3MultiArray
