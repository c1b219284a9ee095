#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "toolkit/Speaker/RawEmbedding.hpp"
#include "toolkit/Speaker/Speaker.hpp"
#include "toolkit/Speaker/SpeakerDate.hpp"

namespace tessaphone {

struct DiarizationResult;

/// Stateless helpers over speaker embeddings: cosine distance, validation, blending and averaging,
/// the assignment rule, the value-level steps of creating, updating and merging speakers, and the
/// cleaning of a diarization's chunk embeddings into one embedding per speaker. Nothing here throws;
/// a bad vector gives an absent value, false or +infinity and one line in the "SpeakerUtilities"
/// log.
namespace SpeakerUtilities {

using Embedding = std::vector<float>;

struct AssignmentConfig {
    float maxDistanceForAssignment = 0.65f;
    float maxDistanceForUpdate = 0.45f;
    float minSpeakerDuration = 4.0f;
    float minSegmentDuration = 1.0f;

    static const AssignmentConfig macOS;
    static const AssignmentConfig iOS;
    /// The `macOS` values.
    static AssignmentConfig current();
};

struct AssignmentDecision {
    bool shouldAssign = false;
    bool shouldUpdate = false;
    float confidence = 0;
    std::string reason;
};

struct SpeakerCreationParams {
    std::string id;
    std::string name;
    float duration = 0;
    Embedding embedding;
    SpeakerDate createdAt;
    SpeakerDate updatedAt;

    /// A missing name becomes "Speaker " + id.
    SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration, Embedding embedding,
                          SpeakerDate createdAt, SpeakerDate updatedAt);
};

/// `success` (the params) or `failure` (the reason).
struct SpeakerCreationResult {
    std::variant<SpeakerCreationParams, std::string> value;

    bool isSuccess() const { return value.index() == 0; }
    const SpeakerCreationParams& params() const { return std::get<0>(value); }
    const std::string& reason() const { return std::get<1>(value); }
};

struct SpeakerUpdateResult {
    std::optional<Embedding> updatedMainEmbedding;
    std::vector<RawEmbedding> updatedRawEmbeddings;
    float updatedDuration = 0;
    bool shouldRecalculate = false;
};

/// Distance in [0, 2]; +infinity (logged) for empty or mismatched vectors and zero magnitudes.
float cosineDistance(std::span<const float> a, std::span<const float> b);
/// Non-empty, magnitude strictly above `minMagnitude`, all values finite (each failure logged).
bool validateEmbedding(std::span<const float> embedding, float minMagnitude);
AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config);
/// The candidate closest to the embedding (the first of equals), or none and +infinity.
std::pair<std::optional<Speaker>, float> findClosestSpeaker(std::span<const float> embedding,
                                                           const std::vector<Speaker>& candidates);
SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, std::span<const float> embedding,
                                              const AssignmentConfig& config);
std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                     float duration, std::span<const float> embedding,
                                     const AssignmentConfig& config);
/// normalise(alpha · normalise(current) + (1 − alpha) · normalise(new)).
std::optional<Embedding> updateEmbedding(std::span<const float> current, std::span<const float> newEmbedding,
                                         float alpha);
/// The normalised mean of the embeddings of the first one's length.
std::optional<Embedding> averageEmbeddings(const std::vector<Embedding>& embeddings);

struct RawEmbeddingAddition {
    std::vector<RawEmbedding> updated;
    bool shouldRecalculate = false;
};
std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding>& to,
                                                    const std::string& segmentId,
                                                    std::span<const float> embedding, SpeakerDate timestamp,
                                                    int64_t maxCapacity);

struct RawEmbeddingRemoval {
    std::vector<RawEmbedding> updated;
    std::optional<RawEmbedding> removed;
    bool shouldRecalculate = false;
};
RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding>& from, const std::string& segmentId);

std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(
    std::span<const float> currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
    float currentDuration, float segmentDuration, std::span<const float> segmentEmbedding,
    const std::string& segmentId, float alpha, float minSegmentDuration);

struct MergedSpeakers {
    std::vector<RawEmbedding> mergedRaw;
    float mergedDuration = 0;
    std::optional<Embedding> newMainEmbedding;
};
MergedSpeakers mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                             const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                             int64_t maxCapacity);

// Embedding cleaning (SpeakerUtilities+Cleaning.cpp).

/// A time range in seconds; valid when start < end.
struct TimeRange {
    double start = 0;
    double end = 0;
    bool operator==(const TimeRange&) const = default;
};

/// The union of the valid ranges, sorted by start; touching ranges join.
std::vector<TimeRange> merged(const std::vector<TimeRange>& ranges);
/// `a` less `b` (which must be sorted and free of overlaps, as `merged` gives it).
std::vector<TimeRange> subtract(const std::vector<TimeRange>& a, const std::vector<TimeRange>& b);
/// Per list, the time it covers, time covered by k lists at once counting 1/k for each.
std::vector<float> sharedWeights(const std::vector<std::vector<TimeRange>>& lists);

/// One embedding per speaker from the result's chunk embeddings: only clean speech (the speaker
/// alone), chunks near the speaker's medoid, weighted by the clean speech they cover.
std::map<std::string, Embedding> cleanEmbeddingsBySpeaker(const DiarizationResult& result,
                                                          double minChunkCleanSpeech,
                                                          double minTotalCleanSpeech, float maxDistanceToMedoid,
                                                          double minConsensus, int64_t minChunks);

}  // namespace SpeakerUtilities
}  // namespace tessaphone
