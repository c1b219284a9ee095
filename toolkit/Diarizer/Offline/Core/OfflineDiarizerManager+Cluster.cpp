/*
 * Turns prepared per-window embeddings into speaker segments. `cluster` keeps only rows whose
 * vectors are all finite, groups them by agglomerative clustering at the configured threshold,
 * refines the groups by VBx on the rho vectors and applies any speaker-count constraint. It then
 * derives centroids in 256-dim embedding space. Each embedding with a finite `embedding256` is
 * scored by cosine against the centroids and assigned, per chunk when constrained. The labels fill
 * a chunk × speaker table that reconstruction turns into segments and a speaker database, with
 * optional export and public chunk embeddings.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "platform/sys/HostTime.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/Diarizer/Offline/Clustering/AHCClustering.hpp"
#include "toolkit/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"
#include "toolkit/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "toolkit/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "toolkit/Diarizer/Offline/Core/EmbeddingExport.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineReconstruction.hpp"
#include "toolkit/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"

namespace tessaphone {

namespace {

using Matrix = std::vector<std::vector<double>>;

// True when every element is finite, and also true for an empty input.
template <class Values>
bool allFinite(const Values& values) {
    return std::all_of(values.begin(), values.end(), [](auto value) { return std::isfinite(value); });
}

using platform::sys::secondsSince;

// Copies the rows at `indices` in that order. The indices are used unchecked, so each must be in
// range.
Matrix rows(const Matrix& matrix, const std::vector<size_t>& indices) {
    Matrix result;
    result.reserve(indices.size());
    for (const size_t index : indices)
        result.push_back(matrix[index]);
    return result;
}

// Centroids come out in ascending label order because `std::map` iterates sorted keys, not in
// first-seen order. Example: labels {2, 0, 2} give row 1 first, then the mean of rows 0 and 2.
// Empty or mismatched input gives no centroids.
Matrix meanPerLabel(const Matrix& embeddings, const std::vector<int64_t>& labels) {
    if (embeddings.empty() || embeddings.size() != labels.size()) return {};
    std::map<int64_t, std::pair<std::vector<double>, double>> sums;
    for (size_t t = 0; t < embeddings.size(); ++t) {
        auto& [sum, count] = sums[labels[t]];
        // The first row with a label fixes its sum's length. Later rows add only the overlapping
        // prefix, yet each still counts once in the divisor.
        if (sum.empty()) sum.assign(embeddings[t].size(), 0.0);
        for (size_t i = 0; i < sum.size() && i < embeddings[t].size(); ++i)
            sum[i] += embeddings[t][i];
        count += 1;
    }
    Matrix centroids;
    for (auto& [label, entry] : sums) {
        for (auto& value : entry.first)
            value /= entry.second;
        centroids.push_back(std::move(entry.first));
    }
    return centroids;
}

// Centroids come from one of three sources, in priority order: the adjusted output's own
// centroids, responsibility-weighted means of the active VBx clusters, or plain per-label means.
Matrix computeCentroids(const Matrix& training, const VBxOutput& vbx, const std::vector<int64_t>& labels) {
    if (training.empty()) return {};
    // After the constraint step re-clustered, its centroids are used as they are.
    if (vbx.wasAdjusted && !vbx.centroids.empty()) return vbx.centroids;
    const size_t d = training.front().size();
    if (!vbx.gamma.empty() && !vbx.pi.empty()) {
        Matrix centroids;
        for (size_t k = 0; k < vbx.pi.size(); ++k) {
            // Clusters whose weight is at or below `activeClusterEpsilon` (or NaN) are skipped, so
            // centroid indices need not match VBx cluster numbers.
            if (!(vbx.pi[k] > VBxOutput::activeClusterEpsilon)) continue;
            std::vector<double> sum(d, 0.0);
            double weight = 0;
            // Each row contributes in proportion to its responsibility for cluster k. Rows beyond
            // either list, and missing responsibility entries, contribute nothing.
            for (size_t t = 0; t < std::min(training.size(), vbx.gamma.size()); ++t) {
                const double g = k < vbx.gamma[t].size() ? vbx.gamma[t][k] : 0.0;
                if (!(g > 0)) continue;
                for (size_t i = 0; i < d && i < training[t].size(); ++i)
                    sum[i] += g * training[t][i];
                weight += g;
            }
            // Example: responsibilities 0.75 and 0.25 on rows [1, 0] and [0, 1] give the centroid
            // [0.75, 0.25].
            if (weight > 0)
                for (auto& value : sum)
                    value /= weight;
            else
                std::fill(sum.begin(), sum.end(), 0.0);
            centroids.push_back(std::move(sum));
        }
        if (!centroids.empty()) return centroids;
    }
    // Reached when VBx gave no responsibilities or no cluster was active.
    return meanPerLabel(training, labels);
}

// Scales to unit length. A zero or NaN squared norm returns the input unchanged, so an all-zero
// vector stays zero.
std::vector<double> normalized(const std::vector<double>& vector) {
    double squared = 0;
    for (const double value : vector)
        squared += value * value;
    if (!(squared > 0)) return vector;
    const double norm = std::sqrt(squared);
    std::vector<double> result(vector);
    for (auto& value : result)
        value /= norm;
    return result;
}

// Renders the histogram as, for example, "[-2: 1, 0: 3]", in ascending cluster order.
std::string dictionaryText(const std::map<int64_t, int64_t>& histogram) {
    std::string text = "[";
    bool first = true;
    for (const auto& [cluster, count] : histogram) {
        text += (first ? "" : ", ") + std::to_string(cluster) + ": " + std::to_string(count);
        first = false;
    }
    return text + "]";
}

}  // namespace

// Keeps the indices of embeddings whose `embedding256` and `rho128` are both entirely finite, in
// their original order.
std::vector<size_t> OfflineDiarizerManager::selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings) {
    std::vector<size_t> indices;
    for (size_t i = 0; i < timedEmbeddings.size(); ++i)
        if (allFinite(timedEmbeddings[i].embedding256) && allFinite(timedEmbeddings[i].rho128)) indices.push_back(i);
    return indices;
}

// Gives one row per embedding with its cosine similarity to each centroid. A length mismatch
// leaves that score at 0. Example: [3, 4] normalises to [0.6, 0.8], which scores 0.6 against the
// centroid [1, 0].
Matrix OfflineDiarizerManager::centroidScores(const Matrix& embeddingFeatures, const Matrix& centroids) {
    Matrix normalizedCentroids;
    for (const auto& centroid : centroids)
        normalizedCentroids.push_back(normalized(centroid));
    Matrix scores;
    scores.reserve(embeddingFeatures.size());
    for (const auto& embedding : embeddingFeatures) {
        const auto e = normalized(embedding);
        std::vector<double> row(centroids.size(), 0.0);
        for (size_t c = 0; c < normalizedCentroids.size(); ++c) {
            if (e.empty() || e.size() != normalizedCentroids[c].size()) continue;
            double dot = 0;
            for (size_t i = 0; i < e.size(); ++i)
                dot += e[i] * normalizedCentroids[c][i];
            row[c] = dot;
        }
        scores.push_back(std::move(row));
    }
    return scores;
}

std::vector<int64_t> OfflineDiarizerManager::assignEmbeddings(const Matrix& embeddingFeatures, const Matrix& centroids) {
    if (embeddingFeatures.empty()) return {};
    // With no centroids, every embedding goes to cluster 0.
    if (centroids.empty()) return std::vector<int64_t>(embeddingFeatures.size(), 0);
    std::vector<int64_t> assignments;
    for (const auto& row : centroidScores(embeddingFeatures, centroids)) {
        int64_t best = 0;
        double bestScore = -INFINITY;
        for (size_t c = 0; c < row.size(); ++c) {
            // The strict comparison keeps the lowest index on a tie, and a row of NaN scores
            // leaves the answer at 0.
            if (row[c] > bestScore) {
                bestScore = row[c];
                best = static_cast<int64_t>(c);
            }
        }
        assignments.push_back(best);
    }
    return assignments;
}

std::vector<std::vector<int64_t>> OfflineDiarizerManager::buildChunkAssignments(
    const SegmentationOutput& segmentation, const std::vector<TimedEmbedding>& timedEmbeddings,
    const std::vector<int64_t>& assignments, int64_t clusterCount) {
    // Every cell starts at −2, meaning no cluster. A negative chunk or speaker count gives an
    // empty table or empty rows.
    std::vector<std::vector<int64_t>> table(
        static_cast<size_t>(std::max<int64_t>(0, segmentation.numChunks)),
        std::vector<int64_t>(static_cast<size_t>(std::max<int64_t>(0, segmentation.numSpeakers)), -2));
    for (size_t i = 0; i < std::min(timedEmbeddings.size(), assignments.size()); ++i) {
        const auto& embedding = timedEmbeddings[i];
        if (embedding.chunkIndex < 0 || static_cast<size_t>(embedding.chunkIndex) >= table.size()) continue;
        auto& row = table[static_cast<size_t>(embedding.chunkIndex)];
        if (embedding.speakerIndex < 0 || static_cast<size_t>(embedding.speakerIndex) >= row.size()) continue;
        // Labels outside [0, clusterCount), including −2, leave the cell at −2. Out-of-range chunk
        // or speaker indices are skipped above.
        if (assignments[i] < 0 || assignments[i] >= clusterCount) continue;
        row[static_cast<size_t>(embedding.speakerIndex)] = assignments[i];
    }
    return table;
}

std::vector<ChunkEmbedding> OfflineDiarizerManager::buildPublicChunkEmbeddings(
    const std::vector<TimedEmbedding>& timedEmbeddings, const std::vector<int64_t>& assignments,
    const AppLogger& logger) {
    // The two lists are paired by index, so a length mismatch yields no chunk embeddings at all
    // rather than wrong pairings.
    if (timedEmbeddings.size() != assignments.size()) {
        logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timedEmbeddings.size()) +
                       ") != assignments.count (" + std::to_string(assignments.size()) +
                       "); chunkEmbeddings will be empty");
        return {};
    }
    std::vector<ChunkEmbedding> result;
    for (size_t i = 0; i < timedEmbeddings.size(); ++i) {
        if (assignments[i] < 0) continue;  // no cluster: belongs to no speaker
        const auto& embedding = timedEmbeddings[i];
        // Speaker names are 1-based: cluster 0 becomes "S1".
        result.push_back(ChunkEmbedding{"S" + std::to_string(assignments[i] + 1), embedding.chunkIndex,
                                        embedding.speakerIndex, embedding.startTime, embedding.endTime,
                                        embedding.embedding256, embedding.rho128});
    }
    return result;
}

DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
    if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const auto& models = *models_;
    const auto stageStart = std::chrono::steady_clock::now();
    const PLDATransform plda(models.pldaRhoModel, models.pldaPsi);
    const auto& timed = prepared.timedEmbeddings;
    // Having no embeddings at all is reported as no speech, before any filtering.
    if (timed.empty()) throw OfflineDiarizationError::noSpeechDetected();

    Matrix embeddingFeatures, rhoFeatures;
    embeddingFeatures.reserve(timed.size());
    rhoFeatures.reserve(timed.size());
    for (const auto& embedding : timed) {
        // Each float vector is widened to doubles so that clustering and scoring work in one
        // precision.
        embeddingFeatures.emplace_back(embedding.embedding256.begin(), embedding.embedding256.end());
        rhoFeatures.push_back(embedding.rho128);
    }
    const auto clusteringStart = std::chrono::steady_clock::now();

    // Rows with a NaN or infinity in either vector would make every responsibility uniform: they never
    // train the clusters, and with none left there is nothing to cluster.
    const auto training = selectTrainingEmbeddings(timed);
    if (training.empty()) throw OfflineDiarizationError::processingFailed("no finite embeddings to cluster");
    const Matrix trainingEmbeddings = rows(embeddingFeatures, training);
    const Matrix trainingRho = rows(rhoFeatures, training);
    logger_.debug("Clustering will use " + std::to_string(training.size()) + "/" + std::to_string(timed.size()) +
                  " embeddings (NaN filtered)");

    // A single training row skips agglomerative clustering and gets label 0.
    std::vector<int64_t> labels{0};
    if (trainingEmbeddings.size() >= 2)
        labels = AHCClustering{AppLogger("OfflineAHC"), {}}.cluster(trainingEmbeddings, config_.clustering.threshold);

    std::optional<SpeakerCountConstraints> constraints;
    const auto& clustering = config_.clustering;
    // Constraints are resolved only when some count is set, and they are sized by the number of
    // training rows, not by all embeddings.
    if (clustering.numSpeakers || clustering.minSpeakers || clustering.maxSpeakers)
        constraints = SpeakerCountConstraints::resolve(static_cast<int64_t>(training.size()), clustering.numSpeakers,
                                                       clustering.minSpeakers, clustering.maxSpeakers);
    const VBxClustering vbx{config_, plda.psi, AppLogger("OfflineVBx"), {}};
    const VBxOutput vbxOutput =
        VBxClustering::applyConstraints(vbx.refine(trainingRho, labels), trainingEmbeddings, constraints);

    Matrix centroids = computeCentroids(trainingEmbeddings, vbxOutput, labels);
    // If still empty, one centroid is taken as the mean of all training rows.
    if (centroids.empty()) centroids = meanPerLabel(trainingEmbeddings, std::vector<int64_t>(training.size(), 0));

    // Embeddings that cannot be scored get no cluster (−2): their frames count as unclaimed speech.
    std::vector<size_t> scorable;
    for (size_t i = 0; i < timed.size(); ++i)
        if (allFinite(embeddingFeatures[i])) scorable.push_back(i);
    const Matrix scorableFeatures = rows(embeddingFeatures, scorable);
    std::vector<int64_t> scorableAssignments;
    // Per-chunk constrained assignment runs only when the constraint step did not re-cluster and
    // at least two centroids exist. Otherwise each embedding independently takes its best-scoring
    // centroid.
    if (clustering.constrainedAssignment && !vbxOutput.wasAdjusted && centroids.size() >= 2) {
        std::vector<int64_t> chunkIndices;
        for (const size_t i : scorable)
            chunkIndices.push_back(timed[i].chunkIndex);
        scorableAssignments =
            ConstrainedClusterAssignment::assign(centroidScores(scorableFeatures, centroids), chunkIndices);
    } else {
        scorableAssignments = assignEmbeddings(scorableFeatures, centroids);
    }
    std::vector<int64_t> assignments(timed.size(), -2);
    // Results are written back by position. Rows that could not be scored keep −2.
    for (size_t j = 0; j < scorable.size() && j < scorableAssignments.size(); ++j)
        assignments[scorable[j]] = scorableAssignments[j];

    const auto chunkAssignments = buildChunkAssignments(prepared.segmentation, timed, assignments,
                                                        static_cast<int64_t>(centroids.size()));
    const double clusteringSeconds = secondsSince(clusteringStart);
    std::map<int64_t, int64_t> histogram;
    for (const int64_t assignment : assignments)
        ++histogram[assignment];
    logger_.debug("Clustering completed in " + platform::text::swiftDescription(clusteringSeconds) + "s with " +
                  std::to_string(centroids.size()) + " centroids (assignment histogram: " + dictionaryText(histogram) +
                  ")");

    OfflineReconstruction::SpanEmbedder spanEmbedder;
    std::shared_ptr<OfflineEmbeddingExtractor> extractor;
    // Re-embedding needs the option enabled, at least one centroid and an audio source. Otherwise
    // the embedder stays empty.
    if (config_.zeroVoteReembed.enabled && !centroids.empty() && prepared.audioSource) {
        extractor = std::make_shared<OfflineEmbeddingExtractor>(models.fbankModel, models.embeddingModel, plda,
                                                                config_);
        // The lambda holds the shared extractor and the source, so both live as long as the
        // embedder does.
        spanEmbedder = [extractor, source = prepared.audioSource](double start,
                                                                  double end) -> std::optional<std::vector<float>> {
            try {
                return extractor->embedSpan(*source, start, end);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
    }
    const OfflineReconstruction reconstruction{config_, AppLogger("OfflineReconstruction")};
    auto segments = reconstruction.buildSegments(prepared.segmentation, chunkAssignments, centroids, spanEmbedder);
    auto database = OfflineReconstruction::buildSpeakerDatabase(segments);

    if (config_.exportSettings.embeddingsPath)
        EmbeddingExport::exportEmbeddings(timed, assignments, *config_.exportSettings.embeddingsPath, logger_);

    DiarizationResult result;
    if (config_.exposeChunkEmbeddings) result.chunkEmbeddings = buildPublicChunkEmbeddings(timed, assignments, logger_);
    const double stageSeconds = secondsSince(stageStart);
    // Post-processing is the wall time not counted as segmentation, embedding or clustering,
    // floored at 0. Example: 5 + 2 − 3 − 2.5 − 1 gives 0.5 s.
    const double postProcessing =
        std::max(0.0, prepared.prepareWallSeconds + stageSeconds - prepared.segmentationSeconds -
                          prepared.embeddingExtractionSeconds - clusteringSeconds);
    result.segments = std::move(segments);
    result.speakerDatabase = std::move(database);
    result.timings = PipelineTimings(models.compilationDuration, prepared.audioLoadingSeconds,
                                     prepared.segmentationSeconds, prepared.embeddingExtractionSeconds,
                                     clusteringSeconds, postProcessing);
    return result;
}

}  // namespace tessaphone
