#pragma once

#include <span>
#include <vector>

/// Vector helpers over 32-bit float embeddings.
namespace tessaphone::VDSPOperations {

/// The vector scaled to unit Euclidean length: every value times 1 / max(norm, 1e-12), so a zero
/// vector stays zero; an empty vector comes back empty.
std::vector<float> l2Normalize(std::span<const float> vector);

/// ln Σ exp(xᵢ), shifted by the largest value so that large inputs do not overflow; negative
/// infinity for an empty list.
float logSumExp(std::span<const float> values);

}  // namespace tessaphone::VDSPOperations
