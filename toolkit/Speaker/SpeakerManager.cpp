/*
 * Keeps the in-memory speaker database keyed by string id and assigns incoming embeddings to
 * speakers. assignSpeaker validates and normalises the embedding, finds the nearest stored speaker
 * by cosine distance, and either updates that speaker or creates one under the next numeric id.
 * nextSpeakerId_ is shared state: it is recomputed from stored numeric ids by reset and
 * initializeKnownSpeakers, and raised by upsertSpeaker. The remaining methods load, merge, mark
 * permanent, query and remove records, and most removals respect the permanent flag when asked to.
 */
#include "toolkit/Speaker/SpeakerManager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/dsp/VectorOps.hpp"
#include "platform/sys/Uuid.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/Diarizer/Clustering/SpeakerUtilities.hpp"
#include "toolkit/Diarizer/Offline/Utils/VDSPOperations.hpp"

namespace tessaphone {

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr int64_t largestId = std::numeric_limits<int64_t>::max();
// Weight of the current embedding in updateMainEmbedding's blend; each new segment contributes
// 0.1.
constexpr float updateAlpha = 0.9f;

// Formats a float for log text through platform::text::swiftDescription.
std::string number(float value) {
    return platform::text::swiftDescription(value);
}

}  // namespace

SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold(speakerThreshold),
      embeddingThreshold(embeddingThreshold),
      minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration) {}

// Non-numeric and negative ids are ignored because the search starts at 0. For example, ids "3",
// "7" and "alice" give 8. At the int64_t maximum the result stays there instead of overflowing.
int64_t SpeakerManager::followingNumericId() const {
    int64_t largest = 0;
    for (const auto& [id, speaker] : speakerDatabase)
        if (const auto value = numericSpeakerId(id)) largest = std::max(largest, *value);
    return largest == largestId ? largestId : largest + 1;
}

std::pair<std::optional<std::string>, float> SpeakerManager::findClosestSpeaker(
    const std::vector<float>& embedding) const {
    std::optional<std::string> best;
    float bestDistance = infinity;
    for (const auto& [id, speaker] : speakerDatabase) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        // Strict comparison means that on equal distances the first speaker met in the database's
        // iteration order wins. An empty database returns no id and infinity.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = id;
        }
    }
    return {best, bestDistance};
}

std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> threshold,
                                                     const std::optional<std::string>& newName) {
    // embeddingSize is the required dimension. The confidence argument is not used.
    if (embedding.size() != embeddingSize) {
        logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return std::nullopt;
    }
    const bool finite = std::all_of(embedding.begin(), embedding.end(), [](float v) { return std::isfinite(v); });
    // A zero vector cannot be normalised, and non-finite values would spoil every distance, so
    // both are refused before any lookup.
    if (!finite || std::all_of(embedding.begin(), embedding.end(), [](float v) { return v == 0; })) {
        logger_.warning("Refusing an embedding that is zero or holds non-finite values");
        return std::nullopt;
    }
    const auto normalized = VDSPOperations::l2Normalize(embedding);
    const float limit = threshold.value_or(speakerThreshold);
    const auto [closest, distance] = findClosestSpeaker(normalized);
    // A strict bound here, while findSpeaker accepts a distance equal to the threshold.
    if (closest && distance < limit) {
        updateExistingSpeaker(*closest, normalized, speechDuration, distance);
        return getSpeaker(*closest);
    }
    // Written as a negated >= so that a NaN duration also counts as too short.
    if (!(speechDuration >= minSpeechDuration)) {
        logger_.debug("Audio segment too short (" + number(speechDuration) + "s) to create new speaker");
        return std::nullopt;
    }
    const std::string id = std::to_string(nextSpeakerId_);
    // Once nextSpeakerId_ has stopped at the int64_t maximum, its id is taken after one use, and
    // every later new speaker is refused here.
    if (speakerDatabase.contains(id)) {
        logger_.error("No speaker id left to create a new speaker (" + id + " is taken)");
        return std::nullopt;
    }
    // Advances only below the maximum, so the counter saturates instead of overflowing.
    if (nextSpeakerId_ < largestId) ++nextSpeakerId_;
    const auto now = std::chrono::system_clock::now();
    // A new speaker starts with the normalised embedding and one history entry under a fresh
    // random segment UUID. The default name is "Speaker <id>".
    Speaker speaker(id, newName.value_or("Speaker " + id), normalized, speechDuration, now, now, false);
    speaker.addRawEmbedding(RawEmbedding(platform::sys::makeUuidString(), normalized, now));
    speakerDatabase.insert_or_assign(id, speaker);
    logger_.info("Created new speaker " + id + " (distance to closest: " + number(distance) + ")");
    return speaker;
}

// Reached from assignSpeaker only for a distance under the speaker threshold.
void SpeakerManager::updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding,
                                           float duration, float distance) {
    const auto found = speakerDatabase.find(speakerId);
    if (found == speakerDatabase.end()) {
        logger_.error("Speaker " + speakerId + " not found in database");
        return;
    }
    auto& speaker = found->second;
    // Close matches (under embeddingThreshold) refine the embedding through updateMainEmbedding.
    // Looser matches below only add duration and touch updatedAt, leaving the embedding and
    // updateCount unchanged.
    if (distance < embeddingThreshold) {
        if (platform::dsp::dot(embedding, embedding) > Speaker::energyFloor)
            speaker.updateMainEmbedding(duration, embedding, platform::sys::makeUuidString(), updateAlpha);
        return;
    }
    speaker.duration += duration;
    speaker.updatedAt = std::chrono::system_clock::now();
}

std::pair<std::optional<std::string>, float> SpeakerManager::findSpeaker(const std::vector<float>& embedding,
                                                                         std::optional<float> threshold) const {
    const auto [closest, distance] = findClosestSpeaker(embedding);
    // On no match the distance returned is infinity, not the nearest distance found.
    if (closest && distance <= threshold.value_or(speakerThreshold)) return {closest, distance};
    return {std::nullopt, infinity};
}

std::vector<std::pair<std::string, float>> SpeakerManager::findMatchingSpeakers(const std::vector<float>& embedding,
                                                                                std::optional<float> threshold) const {
    std::vector<std::pair<std::string, float>> matches;
    const float limit = threshold.value_or(speakerThreshold);
    for (const auto& [id, speaker] : speakerDatabase) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        if (distance <= limit) matches.emplace_back(id, distance);
    }
    // Sorted by ascending distance; stable_sort keeps iteration order among equal distances.
    std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return matches;
}

std::vector<std::string> SpeakerManager::findSpeakers(const std::function<bool(const Speaker&)>& predicate) const {
    std::vector<std::string> ids;
    for (const auto& [id, speaker] : speakerDatabase)
        if (predicate(speaker)) ids.push_back(id);
    return ids;
}

void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
    using enum SpeakerInitializationMode;
    // In reset mode, an id that survives the reset (a kept permanent record) falls into the final
    // branch below and is handled as in overwrite mode.
    if (mode == reset) this->reset(preserveIfPermanent);
    // Taken by value, so filtering the history below never alters the caller's records.
    for (Speaker given : speakers) {
        const std::string& id = given.id();
        if (given.currentEmbedding.size() != embeddingSize) {
            logger_.warning("Skipping speaker " + id + " - invalid embedding size: " +
                            std::to_string(given.currentEmbedding.size()));
            continue;
        }
        // History entries of the wrong dimension are dropped individually. A wrong-sized current
        // embedding skips the whole record instead.
        std::erase_if(given.rawEmbeddings,
                      [](const RawEmbedding& raw) { return raw.embedding().size() != embeddingSize; });
        const auto found = speakerDatabase.find(id);
        if (found == speakerDatabase.end()) {
            speakerDatabase.insert_or_assign(id, given);
        } else if (mode == skip) {
            logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
            continue;
        } else if (mode == merge) {
            auto& stored = found->second;
            if (stored.isPermanent && preserveIfPermanent) {
                logger_.warning("Failed to merge Speaker " + id + " into Speaker " + stored.id() +
                                " because the existing speaker is permanent. Skipping");
                continue;
            }
            logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
            // The incoming record's name replaces the stored one.
            stored.mergeWith(given, given.name);
        } else {
            if (found->second.isPermanent && preserveIfPermanent) {
                logger_.warning("Failed to overwrite Speaker " + id + " because it is permanent. Skipping");
                continue;
            }
            logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
            found->second = given;
        }
        logger_.info("Initialized known speaker: " + id + " with " + std::to_string(given.rawEmbeddings.size()) +
                     " raw embeddings");
    }
    // Recomputed from every stored numeric id once all records are in, so later assignSpeaker
    // calls avoid them.
    nextSpeakerId_ = followingNumericId();
    logger_.info("Initialized with " + std::to_string(speakerDatabase.size()) +
                 " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
    const auto found = speakerDatabase.find(id);
    if (found == speakerDatabase.end()) {
        logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
        return;
    }
    logger_.info("Marking speaker " + id + " as permanent.");
    found->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
    const auto found = speakerDatabase.find(id);
    if (found == speakerDatabase.end()) {
        logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
        return;
    }
    logger_.info("Revoking permanence from speaker " + id + ".");
    found->second.isPermanent = false;
}

void SpeakerManager::resetPermanentFlags() {
    for (auto& [id, speaker] : speakerDatabase)
        speaker.isPermanent = false;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    return findSpeakers([](const Speaker& speaker) { return speaker.isPermanent; });
}

void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& destination,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
    // Merging a speaker into itself would double its history and duration and then erase it, so it
    // is refused first.
    if (source == destination) return;
    const auto from = speakerDatabase.find(source);
    const auto into = speakerDatabase.find(destination);
    if (from == speakerDatabase.end() || into == speakerDatabase.end()) return;
    // Only the source's flag is checked; the destination may be permanent.
    if (stopIfPermanent && from->second.isPermanent) return;
    into->second.mergeWith(from->second, mergedName);
    // The `from` iterator is still valid here, because mergeWith changes the destination record
    // but not the map.
    speakerDatabase.erase(from);
}

std::vector<std::pair<std::string, std::string>> SpeakerManager::findMergeablePairs(
    std::optional<float> threshold, bool excludeIfBothPermanent) const {
    std::vector<std::pair<std::string, std::string>> pairs;
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<const Speaker*> speakers;
    for (const auto& [id, speaker] : speakerDatabase)
        speakers.push_back(&speaker);
    // Every unordered pair is checked once, which is quadratic in the number of speakers.
    for (size_t i = 0; i < speakers.size(); ++i) {
        for (size_t j = i + 1; j < speakers.size(); ++j) {
            const Speaker& a = *speakers[i];
            const Speaker& b = *speakers[j];
            if (excludeIfBothPermanent && a.isPermanent && b.isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + a.id() + " and " + b.id() + " as both are permanent");
                continue;
            }
            if (SpeakerUtilities::cosineDistance(a.currentEmbedding, b.currentEmbedding) < limit) {
                // The first element of a pair is permanent only when both records are; a single
                // permanent speaker always ends up second.
                if (b.isPermanent)
                    pairs.emplace_back(a.id(), b.id());
                else
                    pairs.emplace_back(b.id(), a.id());
            }
        }
    }
    return pairs;
}

void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
    const auto found = speakerDatabase.find(id);
    // The permanence check comes before the not-found check; each failure logs a warning and
    // returns.
    if (keepIfPermanent && found != speakerDatabase.end() && found->second.isPermanent) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    if (found == speakerDatabase.end()) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
        return;
    }
    speakerDatabase.erase(found);
    logger_.info("Removing speaker: " + id);
}

void SpeakerManager::removeSpeakersInactive(SpeakerDate since, bool keepIfPermanent) {
    // Iterates over a copy so that erasing from the database cannot invalidate the loop's
    // iterators.
    const auto snapshot = speakerDatabase;
    for (const auto& [id, speaker] : snapshot) {
        // Records updated at or after `since` stay.
        if (!(speaker.updatedAt < since) || (keepIfPermanent && speaker.isPermanent)) continue;
        speakerDatabase.erase(id);
        logger_.info("Removing speaker " + id + " due to inactivity");
    }
}

void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent) {
    // For example, 3600 removes records not updated in the last hour. A negative count puts the
    // cutoff in the future, so every unprotected record goes.
    const auto since = std::chrono::system_clock::now() -
                       std::chrono::duration_cast<SpeakerDate::duration>(std::chrono::duration<double>(seconds));
    removeSpeakersInactive(since, keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent) {
    const auto snapshot = speakerDatabase;
    for (const auto& [id, speaker] : snapshot) {
        if (!predicate(speaker) || (keepIfPermanent && speaker.isPermanent)) continue;
        speakerDatabase.erase(id);
        logger_.info("Removing speaker " + id + " based on predicate");
    }
}

void SpeakerManager::reset(bool keepIfPermanent) {
    if (keepIfPermanent) {
        // Ids of surviving permanent records stay reserved by recomputing the next id from them.
        std::erase_if(speakerDatabase, [](const auto& entry) { return !entry.second.isPermanent; });
        nextSpeakerId_ = followingNumericId();
    } else {
        speakerDatabase.clear();
        nextSpeakerId_ = 1;
    }
    logger_.info("Speaker database reset");
}

void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   const std::vector<RawEmbedding>& rawEmbeddings, int64_t updateCount,
                                   std::optional<SpeakerDate> createdAt, std::optional<SpeakerDate> updatedAt,
                                   bool isPermanent) {
    const auto now = std::chrono::system_clock::now();
    const auto found = speakerDatabase.find(id);
    // A new record goes through the constructor, which normalises the embedding. The history and
    // update count are then set as given, with no trimming to capacity.
    if (found == speakerDatabase.end()) {
        Speaker speaker(id, name.value_or(id), currentEmbedding, duration, createdAt.value_or(now),
                        updatedAt.value_or(now), isPermanent);
        speaker.rawEmbeddings = rawEmbeddings;
        speaker.updateCount = updateCount;
        speakerDatabase.insert_or_assign(id, speaker);
        // The counter only moves up, so a lower numeric id never rewinds it.
        if (const auto value = numericSpeakerId(id))
            nextSpeakerId_ = std::max(nextSpeakerId_, *value == largestId ? largestId : *value + 1);
        logger_.info("Inserted new speaker: " + id);
        return;
    }
    auto& speaker = found->second;
    // The existing-record path stores the embedding as given without normalising, and leaves
    // createdAt unchanged.
    speaker.currentEmbedding = currentEmbedding;
    speaker.duration = duration;
    speaker.rawEmbeddings = rawEmbeddings;
    speaker.updateCount = updateCount;
    speaker.updatedAt = updatedAt.value_or(now);
    if (name) speaker.name = *name;
    // Permanence can be raised here but never cleared; revokePermanence does that.
    if (isPermanent) speaker.isPermanent = true;
    logger_.info("Updated existing speaker: " + id);
}

void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
    // Always passes a name, so upserting a whole Speaker replaces the stored name.
    upsertSpeaker(speaker.id(), speaker.name, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings,
                  speaker.updateCount, speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

std::vector<std::string> SpeakerManager::speakerIds() const {
    return findSpeakers([](const Speaker&) { return true; });
}

// Returns copies; changing them does not affect the database.
std::vector<Speaker> SpeakerManager::getSpeakerList() const {
    std::vector<Speaker> list;
    for (const auto& [id, speaker] : speakerDatabase)
        list.push_back(speaker);
    return list;
}

// A copy, or nothing for an unknown id; changes need upsertSpeaker or the other mutators.
std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
    const auto found = speakerDatabase.find(id);
    if (found == speakerDatabase.end()) return std::nullopt;
    return found->second;
}

}  // namespace tessaphone
