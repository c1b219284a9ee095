#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/ml/MLMultiArray.hpp"

/// Options of one prediction.
///
/// `outputBackings` maps output names to arrays the prediction writes those outputs into (following
/// their strides, converting between floating types); the returned provider then holds the backing
/// array itself for that name. A backing must have the output's shape. It may be the very array given
/// as an input of the same prediction (for example a recurrent state read as "h_in" and written as
/// "h_out"): inputs are fully read before any output is written. A backing named after something that
/// is not an output of the model is refused.
///
/// A value type; callers that keep one and change its backings before each prediction (the decoders do)
/// must not share it between concurrent predictions.
namespace platform::ml {

struct MLPredictionOptions {
    std::map<std::string, std::shared_ptr<MLMultiArray>> outputBackings;
};

}  // namespace platform::ml
