#pragma once

#include <cstdint>
#include <memory>

#include "platform/ml/MLModel.hpp"

namespace tessaphone {

/// One fixed-length function of a multifunction encoder bundle ("enc_<milliseconds>ms"), created as a
/// model of its own, or the default encoder itself when that already takes the function's length.
struct EncoderLadderFunction {
    /// Input length the function was compiled for.
    double seconds = 0;
    /// Mel frames its "mel" input takes (last dimension of that input's shape).
    int64_t melFrames = 0;
    std::shared_ptr<platform::ml::MLModel> model;
};

}  // namespace tessaphone
