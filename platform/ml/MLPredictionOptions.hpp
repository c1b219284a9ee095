#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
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
/// `paddedSequence` is a promise of the caller about a sequence padded to a fixed length (a decoder
/// without a cache, given its whole sequence at every step): input `input` carries `length` rows of
/// which only the first `valid` hold the sequence, the caller reads only rows below `valid` of the
/// outputs along that sequence, and the model is such that those rows do not depend on later ones (its
/// attention is causal, or masks the later rows as keys). The run may then compute, of each matrix
/// product with a constant weight that follows from `input` and has `length` rows, only the rows below
/// `valid` (rounded up to a few), and fill the others with zeros: outputs' rows from `valid` on are
/// finite but not what a prediction without the promise gives. A prediction with `valid` ≥ `length`
/// is an ordinary one. An input name the model does not take, a `length` below 1 or a `valid` outside
/// [0, length] is refused.
///
/// A value type; callers that keep one and change its backings before each prediction (the decoders do)
/// must not share it between concurrent predictions.
namespace platform::ml {

struct MLPaddedSequence {
    std::string input;
    int64_t length = 0;
    int64_t valid = 0;
};

struct MLPredictionOptions {
    std::map<std::string, std::shared_ptr<MLMultiArray>> outputBackings;
    std::optional<MLPaddedSequence> paddedSequence;
};

}  // namespace platform::ml
