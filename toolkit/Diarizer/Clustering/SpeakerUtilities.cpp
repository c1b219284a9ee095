/*
 * Gives value-level helpers for speaker embeddings: cosine distance, quality checks, blending and
 * averaging, the assignment rule, and the steps of creating, updating and merging speakers. Every
 * helper takes its inputs by value or const reference and returns new values, so callers own all
 * state. The distance work runs through `products`, which picks the eight-lane or four-lane kernel
 * once per process and reuses that choice. Embeddings are L2-normalised before they are stored or
 * blended, and each raw history is capped by dropping its oldest entries. Bad input yields an
 * empty optional, false or +infinity, plus one log line.
 */
#include "toolkit/Diarizer/Clustering/SpeakerUtilities.hpp"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/dsp/VectorOps.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone::SpeakerUtilities {

namespace {

// Returned by cosineDistance and findClosestSpeaker when no distance can be computed, so such a
// result never wins a comparison with `<`.
constexpr float infinity = std::numeric_limits<float>::infinity();
// The number of raw embeddings updateSpeakerWithSegment keeps per speaker.
constexpr size_t historyCapacity = 50;
// The minimum magnitude that every embedding check in this file requires.
constexpr float qualityMagnitude = 0.1f;

// A function-local static, so the logger is built on first use and shared by every call.
const AppLogger& logger() {
    static const AppLogger instance("SpeakerUtilities");
    return instance;
}

// Sums taken over one pass: dot is a·b, sa is a·a and sb is b·b.
struct Products {
    float dot = 0, sa = 0, sb = 0;
};

/// a·b, a·a and b·b in one pass over float vectors (the compiler's vector extension), so
/// that the database's walk over every stored speaker on each assignment stays fast.
Products productsPortable(std::span<const float> a, std::span<const float> b) {
    // Four-float vectors fit the baseline instruction set's registers; two sets of accumulators.
    typedef float Lanes __attribute__((vector_size(16)));
    constexpr size_t width = 4;
    Lanes dot0 = {}, sa0 = {}, sb0 = {}, dot1 = {}, sa1 = {}, sb1 = {};
    const size_t n = a.size();
    size_t i = 0;
    // Each step consumes eight floats into two independent accumulator sets. memcpy loads them
    // without any alignment requirement on the spans' data.
    for (; i + 2 * width <= n; i += 2 * width) {
        Lanes x0, y0, x1, y1;
        std::memcpy(&x0, a.data() + i, sizeof x0);
        std::memcpy(&y0, b.data() + i, sizeof y0);
        std::memcpy(&x1, a.data() + i + width, sizeof x1);
        std::memcpy(&y1, b.data() + i + width, sizeof y1);
        dot0 += x0 * y0;
        sa0 += x0 * x0;
        sb0 += y0 * y0;
        dot1 += x1 * y1;
        sa1 += x1 * x1;
        sb1 += y1 * y1;
    }
    Products result;
    // Lane k of both sets is added before moving to lane k+1; the AVX2 kernel folds in the same
    // order.
    for (size_t lane = 0; lane < width; ++lane) {
        result.dot += dot0[lane] + dot1[lane];
        result.sa += sa0[lane] + sa1[lane];
        result.sb += sb0[lane] + sb1[lane];
    }
    // Scalar tail of up to seven floats. For n = 20, the loop above covers 16 floats and this loop
    // covers the last 4.
    for (; i < n; ++i) {
        result.dot += a[i] * b[i];
        result.sa += a[i] * a[i];
        result.sb += b[i] * b[i];
    }
    return result;
}

/// productsPortable with eight-float vectors: lanes 0–3 of each sum are the first set of
/// accumulators there, lanes 4–7 the second, each lane multiplied and added in the same order
/// (no fused multiply-add), and the lanes added up as there, so the results are the same bits in
/// half the instructions.
__attribute__((target("avx2"))) Products productsAvx2(std::span<const float> a, std::span<const float> b) {
    constexpr size_t width = 8;
    __m256 dot = _mm256_setzero_ps(), sa = dot, sb = dot;
    const size_t n = a.size();
    size_t i = 0;
    for (; i + width <= n; i += width) {
        const __m256 x = _mm256_loadu_ps(a.data() + i);
        const __m256 y = _mm256_loadu_ps(b.data() + i);
        dot = _mm256_add_ps(dot, _mm256_mul_ps(x, y));
        sa = _mm256_add_ps(sa, _mm256_mul_ps(x, x));
        sb = _mm256_add_ps(sb, _mm256_mul_ps(y, y));
    }
    // `_mm256_store_ps` needs 32-byte-aligned destinations, hence the alignas.
    alignas(32) float dots[width], sas[width], sbs[width];
    _mm256_store_ps(dots, dot);
    _mm256_store_ps(sas, sa);
    _mm256_store_ps(sbs, sb);
    Products result;
    for (size_t lane = 0; lane < width / 2; ++lane) {
        result.dot += dots[lane] + dots[lane + width / 2];
        result.sa += sas[lane] + sas[lane + width / 2];
        result.sb += sbs[lane] + sbs[lane + width / 2];
    }
    for (; i < n; ++i) {
        result.dot += a[i] * b[i];
        result.sa += a[i] * a[i];
        result.sb += b[i] * b[i];
    }
    return result;
}

// The CPU check runs once, on the first call. Initialisation of a function-local static is
// thread-safe in C++, so concurrent first calls agree on the result.
Products products(std::span<const float> a, std::span<const float> b) {
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2 ? productsAvx2(a, b) : productsPortable(a, b);
}

}  // namespace

// Fields in declaration order: assignment distance, update distance, speaker duration, segment
// duration. The iOS preset differs only in its assignment distance.
const AssignmentConfig AssignmentConfig::macOS{0.65f, 0.45f, 4.0f, 1.0f};
const AssignmentConfig AssignmentConfig::iOS{0.55f, 0.45f, 4.0f, 1.0f};

AssignmentConfig AssignmentConfig::current() {
    return macOS;
}

SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                                             Embedding embedding, SpeakerDate createdAt, SpeakerDate updatedAt)
    : id(std::move(id)), duration(duration), embedding(std::move(embedding)), createdAt(createdAt), updatedAt(updatedAt) {
    // Reads `this->id` because the `id` parameter has already been moved into the member. For
    // example, id "3" with no name gives "Speaker 3".
    this->name = name ? std::move(*name) : "Speaker " + this->id;
}

float cosineDistance(std::span<const float> a, std::span<const float> b) {
    if (a.empty() || a.size() != b.size()) {
        logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                       ", b.count=" + std::to_string(b.size()));
        return infinity;
    }
    const auto [dot, sa, sb] = products(a, b);
    // Written as a negation so that NaN sums, as well as zero sums, return infinity.
    if (!(sa > 0 && sb > 0)) {
        logger().warning("Zero magnitude embedding detected");
        return infinity;
    }
    // When both squared norms are within 0.001 of 1, the vectors count as unit length and the dot
    // product serves as the cosine without two square roots. For example, sa = 1.0005 takes the
    // shortcut.
    const float similarity =
        (std::abs(sa - 1) <= 0.001f && std::abs(sb - 1) <= 0.001f) ? dot : dot / (std::sqrt(sa) * std::sqrt(sb));
    // Clamps rounding drift: a cosine of −1 or below gives 2, and one above 1 gives 0.
    if (similarity <= -1) return 2;
    return 1 - std::min(similarity, 1.0f);
}

bool validateEmbedding(std::span<const float> embedding, float minMagnitude) {
    if (embedding.empty()) {
        logger().error("Empty embedding");
        return false;
    }
    const float magnitude = std::sqrt(platform::dsp::dot(embedding, embedding));
    // The negation also rejects a NaN magnitude. A NaN element therefore fails here with the
    // low-magnitude warning, while an infinite element passes this test and is caught by the
    // finiteness check.
    if (!(magnitude > minMagnitude)) {
        logger().warning("Low magnitude embedding: " + platform::text::swiftDescription(magnitude));
        return false;
    }
    if (!std::all_of(embedding.begin(), embedding.end(), [](float v) { return std::isfinite(v); })) {
        logger().error("Embedding contains NaN or Inf");
        return false;
    }
    return true;
}

// Confidence is 1 − distance whatever the outcome. Worked with the macOS values: distance 0.1 and
// 0.5 s assigns without update; 0.5 and 2 s assigns without update (under 4 s); 0.4 and 5 s
// assigns and updates; 0.3 and 0.5 s refuses with "Duration too short".
AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config) {
    const float confidence = 1 - distance;
    // A very close match is assigned regardless of segment length; only the update still needs
    // minSpeakerDuration.
    if (distance < 0.2f)
        return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
    if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration)
        return {true, duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate, confidence,
                "Sufficient confidence and duration"};
    // The reason reports distance before duration. A far match that is also short says "Distance
    // too far".
    return {false, false, confidence,
            distance < config.maxDistanceForAssignment ? "Duration too short" : "Distance too far"};
}

std::pair<std::optional<Speaker>, float> findClosestSpeaker(std::span<const float> embedding,
                                                           const std::vector<Speaker>& candidates) {
    std::optional<Speaker> best;
    float bestDistance = infinity;
    for (const auto& candidate : candidates) {
        const float distance = cosineDistance(embedding, candidate.currentEmbedding);
        // The strict `<` keeps the first of equal distances and never picks a candidate at
        // +infinity, so mismatched embeddings are skipped. Each improvement copies the candidate.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    return {best, bestDistance};
}

SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, std::span<const float> embedding,
                                              const AssignmentConfig& config) {
    // The negated test also fails a NaN duration. For example, 3.5 s against 4 s fails.
    if (!(duration >= config.minSpeakerDuration))
        return {"Duration " + platform::text::swiftDescription(duration) + " < minimum " +
                platform::text::swiftDescription(config.minSpeakerDuration)};
    if (!validateEmbedding(embedding, qualityMagnitude)) return {std::string("Invalid embedding: failed quality checks")};
    const auto now = std::chrono::system_clock::now();
    // The stored embedding is the unit-length copy; createdAt and updatedAt are the same instant.
    return {SpeakerCreationParams(id, name, duration, VDSPOperations::l2Normalize(embedding), now, now)};
}

std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     std::span<const float> embedding, const AssignmentConfig& config) {
    // The failure reason goes to the log, and the caller receives only an empty optional.
    const auto result = validateSpeakerCreation(id, name, duration, embedding, config);
    if (!result.isSuccess()) {
        logger().error("Failed to create speaker: " + result.reason());
        return std::nullopt;
    }
    const auto& params = result.params();
    return Speaker(params.id, params.name, params.embedding, params.duration, params.createdAt, params.updatedAt,
                   false);
}

// Only the new embedding gets the quality check; `current` must just be non-empty and of the same
// length. With alpha 0.9, the result keeps 90% of the old direction before renormalising.
std::optional<Embedding> updateEmbedding(std::span<const float> current, std::span<const float> newEmbedding,
                                         float alpha) {
    if (current.empty() || current.size() != newEmbedding.size() ||
        !validateEmbedding(newEmbedding, qualityMagnitude)) {
        logger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    const auto c = VDSPOperations::l2Normalize(current);
    const auto n = VDSPOperations::l2Normalize(newEmbedding);
    Embedding blended(c.size());
    for (size_t i = 0; i < c.size(); ++i)
        blended[i] = alpha * c[i] + (1 - alpha) * n[i];
    return VDSPOperations::l2Normalize(blended);
}

std::optional<Embedding> averageEmbeddings(const std::vector<Embedding>& embeddings) {
    // The first embedding fixes the dimension. Later embeddings of another length are skipped
    // rather than failing, and the first one guarantees count ≥ 1 for the division.
    if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
    const size_t dimension = embeddings.front().size();
    Embedding sum(dimension, 0.0f);
    size_t count = 0;
    for (const auto& embedding : embeddings) {
        if (embedding.size() != dimension) continue;
        platform::dsp::add(sum, embedding, sum);
        ++count;
    }
    // Dividing by count before normalising does not change the direction; the result is the same
    // as normalising the plain sum.
    platform::dsp::scale(sum, 1.0f / static_cast<float>(count), sum);
    return VDSPOperations::l2Normalize(sum);
}

std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding>& to,
                                                    const std::string& segmentId,
                                                    std::span<const float> embedding, SpeakerDate timestamp,
                                                    int64_t maxCapacity) {
    if (!validateEmbedding(embedding, qualityMagnitude)) {
        logger().warning("Invalid embedding for segment " + segmentId);
        return std::nullopt;
    }
    RawEmbeddingAddition result{to, false};
    // A capacity of zero or below acts as 1. When full, the oldest entry (the front) is dropped
    // before the append. For example, 50 entries at capacity 50 stay at 50.
    if (static_cast<int64_t>(result.updated.size()) >= std::max<int64_t>(maxCapacity, 1))
        result.updated.erase(result.updated.begin());
    // The embedding is stored as given; normalising it is the caller's job.
    result.updated.emplace_back(segmentId, std::vector<float>(embedding.begin(), embedding.end()), timestamp);
    // Asks for a recalculation once more than two raw embeddings exist.
    result.shouldRecalculate = result.updated.size() > 2;
    return result;
}

RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding>& from, const std::string& segmentId) {
    RawEmbeddingRemoval result{from, std::nullopt, false};
    const auto found = std::find_if(result.updated.begin(), result.updated.end(),
                                    [&](const RawEmbedding& raw) { return raw.segmentId() == segmentId; });
    // An unknown id returns an unchanged copy, with nothing removed and no recalculation
    // requested.
    if (found == result.updated.end()) return result;
    result.removed = *found;
    result.updated.erase(found);
    // Only the first entry with a matching id is removed. A recalculation is requested only while
    // entries remain.
    result.shouldRecalculate = !result.updated.empty();
    return result;
}

std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(
    std::span<const float> currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
    float currentDuration, float segmentDuration, std::span<const float> segmentEmbedding,
    const std::string& segmentId, float alpha, float minSegmentDuration) {
    // Checks run in this order: duration, quality, normalisation, history, blend. Any early
    // failure leaves the caller's state untouched, because nothing is returned.
    if (segmentDuration < minSegmentDuration) return std::nullopt;
    if (!validateEmbedding(segmentEmbedding, qualityMagnitude)) return std::nullopt;
    const auto normalized = VDSPOperations::l2Normalize(segmentEmbedding);
    const auto added = addRawEmbedding(currentRawEmbeddings, segmentId, normalized,
                                       std::chrono::system_clock::now(), historyCapacity);
    if (!added) return std::nullopt;
    SpeakerUpdateResult result;
    // This can be empty when the current main embedding is empty or of another length, while the
    // rest of the result is still filled.
    result.updatedMainEmbedding = updateEmbedding(currentMainEmbedding, normalized, alpha);
    result.updatedRawEmbeddings = added->updated;
    result.updatedDuration = currentDuration + segmentDuration;
    result.shouldRecalculate = added->updated.size() > 2;
    return result;
}

MergedSpeakers mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                             const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                             int64_t maxCapacity) {
    MergedSpeakers result;
    result.mergedRaw = speaker1Raw;
    result.mergedRaw.insert(result.mergedRaw.end(), speaker2Raw.begin(), speaker2Raw.end());
    // A negative capacity counts as 0.
    const auto capacity = static_cast<size_t>(std::max<int64_t>(maxCapacity, 0));
    if (result.mergedRaw.size() > capacity) {
        // Newest first. The stable sort keeps equal timestamps in concatenation order, speaker1
        // before speaker2, so truncation drops the oldest entries.
        std::stable_sort(result.mergedRaw.begin(), result.mergedRaw.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp() > b.timestamp(); });
        // The vector only shrinks here, so the fill value is never inserted. front() is valid
        // because the size exceeds capacity ≥ 0.
        result.mergedRaw.resize(capacity, result.mergedRaw.front());
    }
    // The duration adds both speakers in full, even when raw entries were dropped.
    result.mergedDuration = speaker1Duration + speaker2Duration;
    std::vector<Embedding> embeddings;
    for (const auto& raw : result.mergedRaw)
        embeddings.push_back(raw.embedding());
    // Averages only the kept entries. It is empty when both histories were empty.
    result.newMainEmbedding = averageEmbeddings(embeddings);
    return result;
}

}  // namespace tessaphone::SpeakerUtilities
