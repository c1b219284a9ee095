#pragma once

#include <cstdint>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace tessaphone {

/// Per-frame argmax of CTC-style logits: one token index per frame.
namespace LogitsArgmax {

/// `logits`: [batch, frames, vocabulary] (at least three dimensions; only batch 0 is read), float32
/// or float16, the vocabulary axis contiguous; the frame distance is the array's stride of
/// dimension 1, so padded layouts read only the first V values of each frame. Returns `frames`
/// indices: for each frame the lowest index of its largest logit (NaN never wins; a frame with no
/// value above negative infinity gives 0).
///
/// Float32 storage is scanned in place; any other element type is taken as float16 and the first
/// frames × stride values are converted once. Input the layout cannot describe (fewer than three
/// dimensions, a negative frame count or more frames than the array holds) throws
/// `std::invalid_argument`.
std::vector<int64_t> argmaxPerFrame(const platform::ml::MLMultiArray& logits, int64_t frames);

}  // namespace LogitsArgmax

}  // namespace tessaphone
