#pragma once

#include <cstdint>
#include <vector>

namespace tessaphone {

/// Continuous integrate-and-fire: the Paraformer decoder's acoustic embeddings from the encoder
/// frames and their weights.
namespace ParaformerCif {

struct Result {
    /// The emitted embeddings, in firing order, each as wide as the frames.
    std::vector<std::vector<float>> embeds;
    /// The step at which each embedding fired (the frame count for the tail step).
    std::vector<int64_t> fireFrames;
};

/// Accumulates the weights frame by frame, integrating weight × frame; each time the accumulated
/// weight reaches 1.0 the integration up to that unit is emitted and the rest of the frame starts the
/// next one. A final zero frame of weight 0.45 follows the last frame; an integration still open
/// after it is dropped. `alphas` holds at least one weight per frame and every frame is as wide as
/// the first (512 wide when there are no frames); the caller guarantees both.
Result integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows, const std::vector<float>& alphas);

}  // namespace ParaformerCif

}  // namespace tessaphone
