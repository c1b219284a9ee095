#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/ml/MLModel.hpp"
#include "toolkit/Shared/ANEMemoryOptimizer.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// Projects 256-value speaker embeddings to 128-value PLDA features ("rho") with the PldaRho model
/// ("embeddings" [N, 256] -> "rho" [N, 128], N from 1 to 32), and carries the PLDA `psi` vector that
/// VBx reads. It validates, batches and widens; the projection is the model's. Copies share the model
/// and the memory optimizer. Logs to the "OfflinePLDA" category.
///
/// The "rho" output is read through its strides (16-bit floats widened) after checking that it holds
/// N × 128 values; another count fails with `processingFailed` naming the output and both sizes.
struct PLDATransform {
    std::shared_ptr<platform::ml::MLModel> pldaRhoModel;
    std::vector<double> psi;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    AppLogger logger;
    int64_t embeddingDimension = 256;
    int64_t rhoDimension = 128;
    int64_t maxBatchSize = 32;

    PLDATransform(std::shared_ptr<platform::ml::MLModel> pldaRhoModel, std::vector<double> psi);

    /// One rho vector per embedding, in input order; an empty list gives an empty result without
    /// touching the model. Every embedding must hold 256 values (`invalidConfiguration` "Expected 256-dim
    /// embeddings, got n", before any prediction). Warms the model up (a failure is only logged), then
    /// projects slices of at most 32, checking `token` before each.
    std::vector<std::vector<double>> transform(
        const std::vector<std::vector<float>>& embeddings,
        const platform::concurrency::CancellationToken& token = {}) const;
    /// One embedding ("Expected 256-dim embedding, got n" for another length).
    std::vector<double> transform(const std::vector<float>& embedding,
                                  const platform::concurrency::CancellationToken& token = {}) const;

    /// Cosine similarity of two rho vectors; 0 unless both hold 128 values and neither is zero.
    double score(std::span<const double> a, std::span<const double> b) const;

    /// One batch of at most `maxBatchSize` (`invalidBatchSize` beyond); public for tests.
    std::vector<std::vector<double>> transformBatch(std::span<const std::vector<float>> slice) const;

private:
    void performWarmup() const;
};

}  // namespace tessaphone
