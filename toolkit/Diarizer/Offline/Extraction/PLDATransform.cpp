/*
 * Projects speaker embeddings through the "PldaRho" model into rho vectors and scores pairs of
 * them by cosine. The batch transform checks every embedding's length, runs a zero-input warmup
 * whose failure is only logged, then cuts the input into slices of at most maxBatchSize, each
 * packed into one [n, embeddingDimension] float32 array and predicted once. Output rows come back
 * as doubles in input order. The single-embedding overload wraps the batch one.
 */
#include "toolkit/Diarizer/Offline/Extraction/PLDATransform.hpp"

#include <cmath>

#include "platform/ml/MultiArrayCopy.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "toolkit/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "toolkit/Shared/Error.hpp"
#include "toolkit/Shared/MLMultiArray+Extensions.hpp"
#include "toolkit/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

namespace tessaphone {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArrayDataType;

PLDATransform::PLDATransform(std::shared_ptr<platform::ml::MLModel> model, std::vector<double> psiValues)
    : pldaRhoModel(std::move(model)),
      psi(std::move(psiValues)),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()),
      logger("OfflinePLDA") {}

std::vector<std::vector<double>> PLDATransform::transform(
    const std::vector<std::vector<float>>& embeddings,
    const platform::concurrency::CancellationToken& token) const {
    // Empty input returns before the warmup, so the model never runs.
    if (embeddings.empty()) return {};
    // Every row is checked before any model run, so one wrong-length embedding fails the whole
    // call with nothing computed.
    for (const auto& embedding : embeddings) {
        if (static_cast<int64_t>(embedding.size()) != embeddingDimension)
            throw OfflineDiarizationError::invalidConfiguration(
                "Expected " + std::to_string(embeddingDimension) + "-dim embeddings, got " +
                std::to_string(embedding.size()));
    }
    // A failing warmup does not stop the transform: it is logged at debug level, and errors from
    // the real batches still propagate.
    try {
        performWarmup();
    } catch (...) {
        logger.debug("PLDA warmup skipped due to error: " + describe(std::current_exception()));
    }
    std::vector<std::vector<double>> result;
    result.reserve(embeddings.size());
    const std::span<const std::vector<float>> all(embeddings);
    // If maxBatchSize were 32, 70 embeddings would run as slices starting at 0, 32 and 64 with
    // counts 32, 32 and 6.
    for (size_t first = 0; first < all.size(); first += static_cast<size_t>(maxBatchSize)) {
        // Cancellation is checked before each slice; a cancel throws, and rows from slices already
        // finished are discarded with it.
        token.throwIfCancelled();
        const size_t count = std::min(all.size() - first, static_cast<size_t>(maxBatchSize));
        for (auto& row : transformBatch(all.subspan(first, count)))
            result.push_back(std::move(row));
    }
    return result;
}

std::vector<double> PLDATransform::transform(const std::vector<float>& embedding,
                                             const platform::concurrency::CancellationToken& token) const {
    if (static_cast<int64_t>(embedding.size()) != embeddingDimension)
        throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                            "-dim embedding, got " +
                                                            std::to_string(embedding.size()));
    auto rows = transform(std::vector<std::vector<float>>{embedding}, token);
    if (rows.empty()) return {};
    return std::move(rows.front());
}

double PLDATransform::score(std::span<const double> a, std::span<const double> b) const {
    // A wrong or mismatched length scores 0 instead of throwing, which looks the same as
    // orthogonal vectors.
    if (static_cast<int64_t>(a.size()) != rhoDimension || b.size() != a.size()) return 0;
    return VDSPOperations::cosineSimilarity(a, b);
}

void PLDATransform::performWarmup() const {
    auto buffer = memoryOptimizer->getPooledBuffer(
        "offline_plda_warmup_embedding_" + std::to_string(embeddingDimension), {1, embeddingDimension},
        MLMultiArrayDataType::float32);
    // The pooled buffer is zeroed here so the warmup input is all zeros.
    resetData(*buffer, 0);
    const ZeroCopyDiarizerFeatureProvider input({{"embeddings", MLFeatureValue::withMultiArray(buffer)}});
    (void)pldaRhoModel->prediction(input);
}

std::vector<std::vector<double>> PLDATransform::transformBatch(
    std::span<const std::vector<float>> slice) const {
    const auto n = static_cast<int64_t>(slice.size());
    if (n == 0) return {};
    // The model input takes at most maxBatchSize rows; the public transform never passes more.
    if (n > maxBatchSize)
        throw OfflineDiarizationError::invalidBatchSize(
            "PldaRho batch size must be <= " + std::to_string(maxBatchSize) + ", got " + std::to_string(n));
    auto input = memoryOptimizer->createAlignedArray({n, embeddingDimension}, MLMultiArrayDataType::float32);
    for (int64_t i = 0; i < n; ++i) {
        const auto& row = slice[static_cast<size_t>(i)];
        // Row i lands at element i × embeddingDimension (row 2 of 256-value embeddings starts at
        // 512); the min keeps the copy inside that row.
        platform::ml::writeFloats(row.data(),
                                  std::min<int64_t>(embeddingDimension, static_cast<int64_t>(row.size())),
                                  *input, i * embeddingDimension);
    }
    const ZeroCopyDiarizerFeatureProvider provider({{"embeddings", MLFeatureValue::withMultiArray(input)}});
    const auto output = pldaRhoModel->prediction(provider);
    const auto rho = output->featureValue("rho");
    if (!rho || !rho->multiArrayValue())
        throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    const auto& array = *rho->multiArrayValue();
    const int64_t expected = n * rhoDimension;
    // The count check guarantees the row split below never reads past the copied values.
    if (array.count() != expected)
        throw OfflineDiarizationError::processingFailed(
            "PldaRho output rho holds " + std::to_string(array.count()) + " values (shape " +
            platform::ml::formatShape(array.shape()) + "), expected " + std::to_string(expected) + " (" +
            std::to_string(n) + " × " + std::to_string(rhoDimension) + ")");
    std::vector<double> values(static_cast<size_t>(expected));
    // The copy converts to float64 and reads the output in shape order into one flat buffer.
    platform::ml::copyToContiguous(array, values.data(), MLMultiArrayDataType::float64);
    std::vector<std::vector<double>> rows(static_cast<size_t>(n));
    // Row i takes values [i × rhoDimension, (i + 1) × rhoDimension).
    for (int64_t i = 0; i < n; ++i)
        rows[static_cast<size_t>(i)].assign(values.begin() + i * rhoDimension,
                                            values.begin() + (i + 1) * rhoDimension);
    return rows;
}

}  // namespace tessaphone
