#pragma once

#include <cstdint>
#include <vector>

/// Within one analysis window the local speakers are different people: each window's embeddings are
/// matched one-to-one to clusters with the largest total score.
namespace tessaphone::ConstrainedClusterAssignment {

/// One cluster per row (scores: rows × clusters, higher is better), or −2 for a row left without one
/// because its window has more embeddings than there are clusters. Rows of different windows never
/// interact. `chunkIndices` holds one window index per row.
std::vector<int64_t> assign(const std::vector<std::vector<double>>& scores, const std::vector<int64_t>& chunkIndices);

}  // namespace tessaphone::ConstrainedClusterAssignment
