#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Speaker/RawEmbedding.hpp"
#include "toolkit/Speaker/Speaker.hpp"
#include "toolkit/Speaker/SpeakerInitializationMode.hpp"

namespace tessaphone {

/// The in-memory database of known speakers: assigns embeddings to known or new speakers, loads
/// stored speakers, searches, merges, marks permanent and removes. A value owned by its user, who
/// calls it from one thread at a time. Logs to the "SpeakerManager" category.
///
/// Ids the database creates are "1", "2", ...: `nextSpeakerId` stays above every numeric id held.
/// It saturates at the largest 64-bit value; once that id is taken, no new speaker can be created
/// and `assignSpeaker` answers nothing with an error line. Embeddings that are zero or hold
/// non-finite values are refused by `assignSpeaker` (a warning; nothing changes).
class SpeakerManager {
public:
    /// The only embedding length `assignSpeaker` and `initializeKnownSpeakers` accept.
    static constexpr size_t embeddingSize = 256;

    struct GlobalStats {
        int64_t totalSpeakers = 0;
        float totalDuration = 0;
        float averageConfidence = 0;
        int64_t speakersWithHistory = 0;
    };

    explicit SpeakerManager(float speakerThreshold = 0.65f, float embeddingThreshold = 0.45f,
                            float minSpeechDuration = 1.0f, float minEmbeddingUpdateDuration = 2.0f);

    float speakerThreshold;
    float embeddingThreshold;
    float minSpeechDuration;
    /// Stored and settable; no operation consults it.
    float minEmbeddingUpdateDuration;

    /// Matches the embedding (256 values) to the closest speaker when its distance is below the
    /// threshold (refining it), else creates a speaker when the speech is long enough. The matched or
    /// created record, or nothing. `confidence` is accepted and not used.
    std::optional<Speaker> assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                         float confidence = 1.0f,
                                         std::optional<float> speakerThreshold = std::nullopt,
                                         const std::optional<std::string>& newName = std::nullopt);
    /// The closest speaker at or below the threshold, else nothing and +infinity.
    std::pair<std::optional<std::string>, float> findSpeaker(const std::vector<float>& embedding,
                                                             std::optional<float> speakerThreshold = std::nullopt) const;
    /// Every speaker at or below the threshold, closest first.
    std::vector<std::pair<std::string, float>> findMatchingSpeakers(
        const std::vector<float>& embedding, std::optional<float> speakerThreshold = std::nullopt) const;
    std::vector<std::string> findSpeakers(const std::function<bool(const Speaker&)>& predicate) const;

    /// Loads stored speakers (histories filtered to 256-value embeddings); ids already present follow
    /// `mode`. `nextSpeakerId` then follows the largest numeric id.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                 bool preserveIfPermanent);

    void makeSpeakerPermanent(const std::string& id);
    void revokePermanence(const std::string& id);
    void resetPermanentFlags();
    /// Sorted in code-point order.
    std::vector<std::string> permanentSpeakerIds() const;

    void mergeSpeaker(const std::string& source, const std::string& destination,
                      const std::optional<std::string>& mergedName = std::nullopt, bool stopIfPermanent = true);
    /// Pairs (speakerToMerge, destination) closer than the threshold; a permanent speaker is the
    /// destination.
    std::vector<std::pair<std::string, std::string>> findMergeablePairs(
        std::optional<float> speakerThreshold = std::nullopt, bool excludeIfBothPermanent = true) const;

    void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
    void removeSpeakersInactive(SpeakerDate since, bool keepIfPermanent = true);
    void removeSpeakersInactive(double seconds, bool keepIfPermanent = true);
    void removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent = true);
    void reset(bool keepIfPermanent = false);

    void upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                       const std::vector<float>& currentEmbedding, float duration,
                       const std::vector<RawEmbedding>& rawEmbeddings, int64_t updateCount,
                       std::optional<SpeakerDate> createdAt, std::optional<SpeakerDate> updatedAt,
                       bool isPermanent);
    void upsertSpeaker(const Speaker& speaker);

    bool hasSpeaker(const std::string& id) const { return speakerDatabase.contains(id); }
    int64_t speakerCount() const { return static_cast<int64_t>(speakerDatabase.size()); }
    /// Sorted in code-point order.
    std::vector<std::string> speakerIds() const;
    std::vector<std::string> getCurrentSpeakerNames() const { return speakerIds(); }
    std::map<std::string, Speaker> getAllSpeakers() const { return speakerDatabase; }
    std::vector<Speaker> getSpeakerList() const;
    std::optional<Speaker> getSpeaker(const std::string& id) const;

    // SpeakerManager+Maintenance.cpp

    /// Moves the first raw embedding of the segment from one speaker to the other; false (with a
    /// warning) when a speaker or the segment is missing. Both ids naming one speaker: true, nothing
    /// changes.
    bool reassignSegment(const std::string& segmentId, const std::string& from, const std::string& to);
    GlobalStats getGlobalSpeakerStats() const;

    /// Internal to the toolkit: the records by id.
    std::map<std::string, Speaker> speakerDatabase;

private:
    std::pair<std::optional<std::string>, float> findClosestSpeaker(const std::vector<float>& embedding) const;
    void updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding, float duration,
                               float distance);
    /// 1 + the largest numeric id held (at least 1), saturated.
    int64_t followingNumericId() const;

    AppLogger logger_{"SpeakerManager"};
    int64_t nextSpeakerId_ = 1;
};

}  // namespace tessaphone
