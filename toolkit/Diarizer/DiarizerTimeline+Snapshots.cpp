// Snapshots of a timeline, rolling back to them, and timelines built from them.

#include <algorithm>

#include "toolkit/Diarizer/DiarizerTimeline.hpp"

namespace tessaphone {

DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : DiarizerTimeline(std::move(config)) {
    adoptSnapshotState(snapshot);
    if (!config_.storeSegments) return;
    for (const auto& [slot, speakerSnapshot] : snapshot.speakers) {
        if (slot < 0 || slot >= config_.numSpeakers) continue;
        speakers_[slot] = std::make_shared<DiarizerSpeaker>(speakerSnapshot);
    }
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& configured)
    : DiarizerTimeline(configured.snapshot, configured.config) {}

DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
    std::lock_guard guard(lock_);
    Snapshot snapshot;
    for (const auto& [slot, speaker] : speakers_)
        snapshot.speakers.emplace(slot, speaker->takeSnapshot());
    snapshot.finalizedPredictions = finalizedPredictions_;
    snapshot.tentativePredictions = tentativePredictions_;
    snapshot.numFinalizedFrames = finalizedCursor_;
    snapshot.scratches = scratches_;
    return snapshot;
}

void DiarizerTimeline::rollback(const Snapshot& snapshot, bool keepingSpeakers) {
    std::lock_guard guard(lock_);
    adoptSnapshotState(snapshot);
    for (const auto& [slot, speakerSnapshot] : snapshot.speakers) {
        const auto current = speakers_.find(slot);
        if (current != speakers_.end()) current->second->rollback(speakerSnapshot, keepingSpeakers);
    }
    if (!keepingSpeakers) {
        std::erase_if(speakers_, [&](const auto& entry) { return !snapshot.speakers.contains(entry.first); });
    }
}

void DiarizerTimeline::adoptSnapshotState(const Snapshot& snapshot) {
    // A snapshot may come from a timeline with another slot count: the per-slot state is fitted to
    // this one (fresh scratches for new slots) and arrays that are not whole rows are dropped, so
    // that no pass ever reads past a row or a scratch.
    const auto slots = static_cast<size_t>(config_.numSpeakers);
    std::vector<SegmentScratch> scratches(slots);
    std::copy_n(snapshot.scratches.begin(), std::min(slots, snapshot.scratches.size()), scratches.begin());
    scratches_ = std::move(scratches);
    finalizedPredictions_.clear();
    if (snapshot.finalizedPredictions.size() % slots == 0) finalizedPredictions_ = snapshot.finalizedPredictions;
    tentativePredictions_.clear();
    if (snapshot.tentativePredictions.size() % slots == 0) tentativePredictions_ = snapshot.tentativePredictions;
    finalizedCursor_ = snapshot.numFinalizedFrames;
}

}  // namespace tessaphone
