// Embedding cleaning: one embedding per speaker from a diarization's chunk embeddings, built from
// the time each speaker talks alone, with the range helpers it needs.

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "toolkit/Diarizer/Clustering/SpeakerUtilities.hpp"
#include "toolkit/Diarizer/Core/DiarizationResult.hpp"
#include "toolkit/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone::SpeakerUtilities {

namespace {

// A function-local static, so the logger is created on first use.
const AppLogger& cleaningLogger() {
    static const AppLogger instance("SpeakerUtilities");
    return instance;
}

// Stops at the shorter of the two lists; each embedding must hold at least dimension values.
Embedding weightedSum(const std::vector<Embedding>& embeddings, const std::vector<float>& weights, size_t dimension) {
    Embedding sum(dimension, 0.0f);
    for (size_t j = 0; j < embeddings.size() && j < weights.size(); ++j)
        for (size_t i = 0; i < dimension; ++i)
            sum[i] += weights[j] * embeddings[j][i];
    return sum;
}

struct Entry {
    Embedding embedding;
    // Position of this chunk's clean ranges in the speaker's perChunk list, which also indexes its
    // entry in sharedWeights' result.
    size_t slot = 0;
};

}  // namespace

// Drops empty or reversed ranges, sorts by start, and joins overlapping or touching ones: [0,2],
// [2,3], [5,6] becomes [0,3], [5,6].
std::vector<TimeRange> merged(const std::vector<TimeRange>& ranges) {
    std::vector<TimeRange> valid;
    std::copy_if(ranges.begin(), ranges.end(), std::back_inserter(valid),
                 [](const TimeRange& range) { return range.start < range.end; });
    std::stable_sort(valid.begin(), valid.end(), [](const TimeRange& a, const TimeRange& b) { return a.start < b.start; });
    std::vector<TimeRange> result;
    for (const auto& range : valid) {
        if (!result.empty() && range.start <= result.back().end)
            result.back().end = std::max(result.back().end, range.end);
        else
            result.push_back(range);
    }
    return result;
}

// Expects b sorted and non-overlapping, as merged gives, since the cursor moves forward through b
// in order. Example: a [0,10] minus b [2,3], [5,6] gives [0,2], [3,5], [6,10].
std::vector<TimeRange> subtract(const std::vector<TimeRange>& a, const std::vector<TimeRange>& b) {
    std::vector<TimeRange> result;
    for (const auto& [s, e] : a) {
        double cursor = s;
        for (const auto& [bs, be] : b) {
            if (!(cursor < be && bs < e)) continue;
            if (cursor < bs) result.push_back({cursor, bs});
            // When a b range runs past e, the cursor ends beyond e and no tail is added.
            cursor = be;
        }
        if (e > cursor) result.push_back({cursor, e});
    }
    return result;
}

// Splits time among lists by a sweep: each stretch is shared equally by the lists active during
// it. Example: list 0 [0,4] and list 1 [2,6] get 2 + 1 = 3 and 1 + 2 = 3 seconds.
std::vector<float> sharedWeights(const std::vector<std::vector<TimeRange>>& lists) {
    struct Event {
        double time;
        bool isStart;
        size_t list;
    };
    std::vector<Event> events;
    for (size_t i = 0; i < lists.size(); ++i) {
        for (const auto& [s, e] : lists[i]) {
            if (!(s < e)) continue;
            events.push_back({s, true, i});
            events.push_back({e, false, i});
        }
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.time != b.time) return a.time < b.time;
        // At equal times, ends sort before starts, so ranges that only touch are never counted as
        // active together.
        return !a.isStart && b.isStart;
    });
    std::vector<double> weights(lists.size(), 0.0);
    std::set<size_t> active;
    // The first event's gap is 0, so no time before the earliest range is counted.
    double previous = events.empty() ? 0 : events.front().time;
    for (const auto& event : events) {
        const double dt = event.time - previous;
        if (dt > 0 && !active.empty())
            for (const size_t index : active)
                weights[index] += dt / static_cast<double>(active.size());
        if (event.isStart)
            active.insert(event.list);
        else
            active.erase(event.list);
        previous = event.time;
    }
    return std::vector<float>(weights.begin(), weights.end());
}

// Builds one embedding per speaker from its chunk embeddings. A speaker's clean time is its own
// merged speech minus everyone else's speech. Each chunk is weighted by the clean seconds it
// covers, outlier chunks are dropped around a medoid, and the kept chunks are averaged by those
// weights. A speaker is left out whenever a threshold fails.
std::map<std::string, Embedding> cleanEmbeddingsBySpeaker(const DiarizationResult& result, double minChunkCleanSpeech,
                                                          double minTotalCleanSpeech, float maxDistanceToMedoid,
                                                          double minConsensus, int64_t minChunks) {
    std::map<std::string, Embedding> cleaned;
    // Without chunk embeddings there is nothing to clean, so an empty map is returned after the
    // warning.
    if (!result.chunkEmbeddings) {
        cleaningLogger().warning("cleanEmbeddingsBySpeaker needs chunk embeddings; set exposeChunkEmbeddings = true");
        return cleaned;
    }
    const auto& chunks = *result.chunkEmbeddings;
    if (chunks.empty()) return cleaned;

    std::map<std::string, std::vector<TimeRange>> speech;
    for (const auto& segment : result.segments)
        if (segment.startTimeSeconds < segment.endTimeSeconds)
            speech[segment.speakerId].push_back({segment.startTimeSeconds, segment.endTimeSeconds});

    std::map<std::string, std::vector<TimeRange>> clean;
    for (const auto& chunk : chunks) {
        // Clean time is computed once per speaker that has chunks; chunks with an empty speaker id
        // are ignored throughout.
        if (chunk.speakerId.empty() || clean.contains(chunk.speakerId)) continue;
        std::vector<TimeRange> others;
        for (const auto& [id, ranges] : speech)
            if (id != chunk.speakerId) others.insert(others.end(), ranges.begin(), ranges.end());
        const auto own = speech.contains(chunk.speakerId) ? merged(speech[chunk.speakerId]) : std::vector<TimeRange>{};
        clean[chunk.speakerId] = subtract(own, merged(others));
    }

    std::map<std::string, std::vector<std::vector<TimeRange>>> perChunk;
    std::map<std::string, std::vector<Entry>> entries;
    for (const auto& chunk : chunks) {
        if (chunk.speakerId.empty()) continue;
        if (!std::all_of(chunk.embedding256.begin(), chunk.embedding256.end(), [](float v) { return std::isfinite(v); }))
            continue;
        // Only chunks that pass both the finiteness check and validateEmbedding with 0.1 take a
        // slot or count toward any weight.
        if (!validateEmbedding(chunk.embedding256, 0.1f)) continue;
        std::vector<TimeRange> clipped;
        double cleanSeconds = 0;
        for (const auto& [cs, ce] : clean[chunk.speakerId]) {
            const TimeRange piece{std::max(cs, chunk.startTimeSeconds), std::min(ce, chunk.endTimeSeconds)};
            if (piece.start < piece.end) {
                clipped.push_back(piece);
                cleanSeconds += piece.end - piece.start;
            }
        }
        auto& lists = perChunk[chunk.speakerId];
        // Every valid chunk records its clean ranges, even one below minChunkCleanSpeech, so its
        // time still counts in the speaker's total used by the consensus check.
        lists.push_back(std::move(clipped));
        if (!(cleanSeconds >= minChunkCleanSpeech)) continue;
        // Only chunks with enough clean speech become candidates, and each one remembers its slot
        // in perChunk.
        entries[chunk.speakerId].push_back({VDSPOperations::l2Normalize(chunk.embedding256), lists.size() - 1});
    }

    for (const auto& [id, speakerEntries] : entries) {
        // The first entry sets the expected size, and a speaker with mixed sizes is skipped
        // entirely.
        const size_t dimension = speakerEntries.front().embedding.size();
        if (std::any_of(speakerEntries.begin(), speakerEntries.end(),
                        [&](const Entry& entry) { return entry.embedding.size() != dimension; })) {
            cleaningLogger().warning("Mixed embedding sizes for speaker " + id + "; skipping");
            continue;
        }
        const size_t n = speakerEntries.size();
        std::vector<std::vector<float>> distance(n, std::vector<float>(n, 0.0f));
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 1; j < n; ++j)
                distance[i][j] = distance[j][i] =
                    cosineDistance(speakerEntries[i].embedding, speakerEntries[j].embedding);
        std::vector<size_t> kept;
        if (n == 1) {
            kept = {0};
        } else if (n == 2) {
            // With two candidates there is no meaningful medoid, so both are kept only if they are
            // close enough; otherwise the speaker is dropped.
            if (!(distance[0][1] <= maxDistanceToMedoid)) continue;
            kept = {0, 1};
        } else {
            // The medoid is the candidate with the smallest summed distance to all others, with
            // ties going to the earliest.
            size_t medoid = 0;
            float bestSum = std::numeric_limits<float>::infinity();
            for (size_t i = 0; i < n; ++i) {
                float sum = 0;
                for (size_t j = 0; j < n; ++j)
                    sum += distance[i][j];
                if (sum < bestSum) {
                    bestSum = sum;
                    medoid = i;
                }
            }
            for (size_t i = 0; i < n; ++i)
                if (i == medoid || distance[i][medoid] <= maxDistanceToMedoid) kept.push_back(i);
        }
        // Counts the chunks that survived the outlier step, not all valid chunks.
        if (static_cast<int64_t>(kept.size()) < minChunks) continue;
        // Weights are seconds of clean speech, with time shared equally where chunks overlap in
        // time.
        const auto weights = sharedWeights(perChunk[id]);
        float total = 0;
        for (const float weight : weights)
            total += weight;
        std::vector<Embedding> keptEmbeddings;
        std::vector<float> keptWeights;
        float keptTotal = 0;
        for (const size_t index : kept) {
            keptEmbeddings.push_back(speakerEntries[index].embedding);
            keptWeights.push_back(weights[speakerEntries[index].slot]);
            keptTotal += keptWeights.back();
        }
        // Kept time must meet both the absolute minimum and a share of all valid chunks' clean
        // time: with 20 s total and minConsensus 0.6, kept chunks need at least 12 s.
        if (!(static_cast<double>(keptTotal) >= minTotalCleanSpeech &&
              static_cast<double>(keptTotal) >= minConsensus * static_cast<double>(total)))
            continue;
        // Longer clean chunks pull harder on the average, and the result is scaled back to unit
        // length.
        cleaned[id] = VDSPOperations::l2Normalize(weightedSum(keptEmbeddings, keptWeights, dimension));
    }
    return cleaned;
}

}  // namespace tessaphone::SpeakerUtilities
