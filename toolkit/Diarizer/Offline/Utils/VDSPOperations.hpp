#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

/// Vector helpers over embeddings (32-bit floats unless said otherwise).
namespace tessaphone::VDSPOperations {

/// The vector scaled to unit Euclidean length: every value times 1 / max(norm, 1e-12), so a zero
/// vector stays zero; an empty vector comes back empty.
std::vector<float> l2Normalize(std::span<const float> vector);

/// ln Σ exp(xᵢ), shifted by the largest value so that large inputs do not overflow; negative
/// infinity for an empty list.
float logSumExp(std::span<const float> values);

/// The cosine of two vectors of the same length, summed in `T` in index order; 0 when either norm
/// is zero.
template <class T>
T cosineSimilarity(std::span<const T> a, std::span<const T> b) {
    T dot = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    const T denominator = std::sqrt(aa) * std::sqrt(bb);
    return denominator > 0 ? dot / denominator : 0;
}

}  // namespace tessaphone::VDSPOperations
