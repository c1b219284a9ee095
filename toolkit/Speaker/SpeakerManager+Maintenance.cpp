// Moving a stored segment between speakers, and the database's overall statistics.

#include <algorithm>
#include <cstdio>

#include "toolkit/Speaker/SpeakerManager.hpp"

namespace tessaphone {

// Moves one history entry between two stored speakers. Only the histories change; neither
// speaker's current embedding, duration nor update count is recalculated, and the destination's
// history is not trimmed to capacity.
bool SpeakerManager::reassignSegment(const std::string& segmentId, const std::string& from, const std::string& to) {
    const auto source = speakerDatabase.find(from);
    const auto destination = speakerDatabase.find(to);
    // Both ids are looked up before anything changes, so a failed lookup leaves the database
    // untouched and returns false.
    if (source == speakerDatabase.end() || destination == speakerDatabase.end()) {
        logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
        return false;
    }
    auto& history = source->second.rawEmbeddings;
    const auto found = std::find_if(history.begin(), history.end(),
                                    [&](const RawEmbedding& raw) { return raw.segmentId() == segmentId; });
    if (found == history.end()) {
        logger_.warning("Segment " + segmentId + " not found in speaker " + from);
        return false;
    }
    // Moving a segment to the speaker that holds it leaves it where it is.
    if (from != to) {
        const RawEmbedding moved = *found;
        history.erase(found);
        destination->second.rawEmbeddings.push_back(moved);
    }
    // Also reached when from equals to; the call then reports success without moving anything.
    logger_.info("Reassigned segment " + segmentId + " from " + from + " to " + to);
    return true;
}

SpeakerManager::GlobalStats SpeakerManager::getGlobalSpeakerStats() const {
    // An empty database returns default statistics without logging, which also avoids dividing by
    // zero speakers below.
    if (speakerDatabase.empty()) return {};
    GlobalStats stats;
    int64_t totalUpdates = 0;
    for (const auto& [id, speaker] : speakerDatabase) {
        ++stats.totalSpeakers;
        stats.totalDuration += speaker.duration;
        totalUpdates += speaker.updateCount;
        stats.speakersWithHistory += speaker.rawEmbeddings.empty() ? 0 : 1;
    }
    // The mean update count per speaker divided by 10. For example, 3 speakers with 45 updates
    // give 1.5.
    const float average = static_cast<float>(totalUpdates) / static_cast<float>(stats.totalSpeakers) / 10.0f;
    char line[160];
    std::snprintf(line, sizeof line, "Global stats - Speakers: %lld, Duration: %.1fs, Avg confidence: %.2f, With history: %lld",
                  static_cast<long long>(stats.totalSpeakers), static_cast<double>(stats.totalDuration),
                  static_cast<double>(average), static_cast<long long>(stats.speakersWithHistory));
    logger_.info(line);
    // The log line shows the uncapped value (1.50 in the example), while the returned field is
    // capped at 1.0.
    stats.averageConfidence = std::min(average, 1.0f);
    return stats;
}

}  // namespace tessaphone
