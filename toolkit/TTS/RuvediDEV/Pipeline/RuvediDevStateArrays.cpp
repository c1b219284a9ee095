/*
 * Builds float32 arrays from flat value lists and runs one window of a stateful prefill model.
 * prefillWindow packs the window's conditioning, its valid row count and the start position as
 * inputs, runs the model against the caller's state, and returns the position to resume from.
 * Callers chain windows by passing each result into the next call.
 */
#include "toolkit/TTS/RuvediDEV/Pipeline/RuvediDevStateArrays.hpp"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/Shared/MLModel+Prediction.hpp"

namespace tessaphone::RuvediDevStateArrays {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;

std::shared_ptr<MLMultiArray> float32Array(std::vector<int64_t> shape, const std::vector<float>& values) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), platform::ml::MLMultiArrayDataType::float32);
    // Copies at most the array's element count, so extra values are dropped; an empty list copies
    // nothing.
    const auto count = std::min<std::size_t>(values.size(), static_cast<std::size_t>(array->count()));
    if (count > 0) std::memcpy(array->dataPointer(), values.data(), count * sizeof(float));
    return array;
}

float prefillWindow(platform::ml::MLModel& prefill, platform::ml::MLState& state,
                    std::shared_ptr<MLMultiArray> conditioning, int64_t validRows, float position) {
    std::map<std::string, MLFeatureValue> inputs = {
        {"conditioning", MLFeatureValue(std::move(conditioning))},
        {"valid_len", MLFeatureValue(float32Array({1}, {static_cast<float>(validRows)}))},
        {"position", MLFeatureValue(float32Array({1}, {position}))},
    };
    const auto output = prefill.prediction(platform::ml::MLDictionaryFeatureProvider(std::move(inputs)), state);
    const auto newPosition = multiArrayOutput(*output, "new_position");
    if (newPosition && newPosition->count() > 0) return static_cast<float>(newPosition->value(0));
    // Used when the model reports no usable new_position: a window of 88 rows starting at 512
    // yields 600.
    return position + static_cast<float>(validRows);
}

}  // namespace tessaphone::RuvediDevStateArrays
