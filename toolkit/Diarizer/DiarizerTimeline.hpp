#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "toolkit/Diarizer/DiarizerChunkResult.hpp"
#include "toolkit/Diarizer/DiarizerSegment.hpp"
#include "toolkit/Diarizer/DiarizerSpeaker.hpp"
#include "toolkit/Diarizer/DiarizerTimelineConfig.hpp"
#include "toolkit/Diarizer/DiarizerTimelineUpdate.hpp"
#include "toolkit/Diarizer/SegmentScratch.hpp"

namespace tessaphone {

/// The frame-level record of who speaks when, filled chunk by chunk by the end-to-end diarizers
/// and read by their callers at any time. It keeps the raw per-frame values (finalized ones, which
/// never change, and the latest tentative ones, which every chunk replaces), turns them into
/// segments by hysteresis with pads and minimum durations, keeps one `DiarizerSpeaker` per
/// occupied slot, and reports per chunk the segments that became final and the current tentative
/// ones.
///
/// Values are frame-major (slot s of frame f at f × numSpeakers + s) and frames are end-exclusive.
/// Every public operation runs under the timeline's mutex; speakers' mutexes are taken only while
/// it is held (order: timeline, then speaker). Returned arrays and maps are copies; speakers are
/// shared. Caller errors (a slot count below 1, frame arithmetic that would overflow) are
/// `std::invalid_argument`; misaligned prediction arrays are `DiarizerTimelineError`, and in
/// either case the timeline is left unchanged.
class DiarizerTimeline {
public:
    using SpeakerMap = std::map<int64_t, std::shared_ptr<DiarizerSpeaker>>;
    using SpeakerPredicate = std::function<bool(const DiarizerSpeaker&)>;

    /// A portable copy of a timeline's whole state, from which it can be rolled back or a new
    /// timeline built. Speaker identities are not recorded.
    class Snapshot {
    public:
        std::map<int64_t, DiarizerSpeaker::Snapshot> speakers;
        std::vector<float> finalizedPredictions;
        std::vector<float> tentativePredictions;
        int64_t numFinalizedFrames = 0;

    private:
        friend class DiarizerTimeline;
        std::vector<SegmentScratch> scratches;
    };

    struct ConfiguredSnapshot {
        DiarizerTimelineConfig config;
        Snapshot snapshot;
    };

    /// What a reset may keep. No operation of the timeline takes it (resets take a Boolean or a
    /// predicate); it is a vocabulary for the diarizers' own options.
    enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

    /// An empty timeline.
    explicit DiarizerTimeline(DiarizerTimelineConfig config);
    /// A timeline rebuilt from a whole prediction history (without keeping speakers).
    DiarizerTimeline(std::span<const float> finalizedPredictions, std::span<const float> tentativePredictions,
                     DiarizerTimelineConfig config, bool isComplete);
    DiarizerTimeline(std::span<const float> allPredictions, DiarizerTimelineConfig config, bool isComplete);
    /// A timeline with a snapshot's state under `config`. When the slot count differs from the
    /// snapshot's, the per-slot state is fitted to it: new slots start fresh, prediction arrays
    /// that are not whole rows of the new count are dropped (the frame cursor stays) and speakers
    /// of slots past the new count are left out. Speakers get fresh identities, and there are none
    /// when `config.storeSegments` is false.
    DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config);
    explicit DiarizerTimeline(const ConfiguredSnapshot& configured);

    DiarizerTimeline(const DiarizerTimeline&) = delete;
    DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

    const DiarizerTimelineConfig& config() const { return config_; }
    int64_t speakerCapacity() const { return config_.numSpeakers; }

    std::vector<float> finalizedPredictions() const;
    std::vector<float> tentativePredictions() const;
    /// Finalized frames ever accepted (not the number of stored rows).
    int64_t numFinalizedFrames() const;
    int64_t numTentativeFrames() const;
    int64_t numFrames() const;
    SpeakerMap speakers() const;
    /// Whether any speaker has a finalized or tentative segment.
    bool hasSegments() const;
    float finalizedDuration() const;
    float tentativeDuration() const;
    float duration() const;

    /// Adds a chunk whose finalized values start at the current cursor.
    DiarizerTimelineUpdate addPredictions(std::span<const float> finalizedPredictions,
                                          std::span<const float> tentativePredictions);
    /// Adds a chunk. Its `startFrame` is passed back, not checked; the cursor advances by its
    /// `finalizedFrameCount`.
    DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
    /// Turns everything tentative into finalized. Afterwards every slot starts from silence: a
    /// chunk added later begins new segments instead of continuing ones already finalized.
    void finalize();
    /// Forgets all frames; speakers kept lose their segments and keep identity, name and slot.
    void reset(bool keepingSpeakers);
    /// `reset(true)`, then keeps only the speakers for which `predicate` answers true.
    void resetKeepingSpeakersWhere(const SpeakerPredicate& predicate);
    /// Replaces the whole content by the given values, as if they had been added in one chunk.
    DiarizerTimelineUpdate rebuild(std::span<const float> finalizedPredictions,
                                   std::span<const float> tentativePredictions, bool keepingSpeakers,
                                   bool isComplete);

    Snapshot takeSnapshot() const;
    /// Restores the frames, the per-slot state and the speakers' segments (and names, unless
    /// `keepingSpeakers`) of the snapshot. Speakers that exist now keep their identity; without
    /// `keepingSpeakers` those whose slot is not in the snapshot are removed. No speaker is created.
    void rollback(const Snapshot& snapshot, bool keepingSpeakers);

    /// Names the speaker of a slot (`atIndex`, or the lowest free slot), creating it when the slot
    /// is free. Nothing (and no change) for an index out of range or when no slot is free.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> named,
                                                   std::optional<int64_t> atIndex);
    /// Puts `speaker` in a slot (`atIndex`, or the lowest free slot), replacing any speaker there.
    /// With `transferCurrentSegment`, an open run of the slot continues for the new speaker and
    /// its current segment moves to it; without, the slot starts from silence.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                   std::optional<int64_t> atIndex, bool transferCurrentSegment);
    /// Removes and returns the speaker of a slot; `clearCurrentSegment` also forgets the slot's
    /// open run and pending segment.
    std::shared_ptr<DiarizerSpeaker> removeSpeaker(int64_t atIndex, bool clearCurrentSegment);

    /// The stored finalized value, or NaN when that frame's row is not stored (trimmed, not yet
    /// finalized) or the slot is out of range.
    float probability(int64_t speaker, int64_t frame) const;
    /// The tentative value at frame − cursor, or NaN outside the tentative rows or slots.
    float tentativeProbability(int64_t speaker, int64_t frame) const;

private:
    using SegmentList = std::vector<DiarizerSegment>;

    DiarizerTimelineUpdate addChunkLocked(DiarizerChunkResult chunk);
    void finalizeLocked();
    void resetLocked(bool keepingSpeakers);
    void updateSegments(std::span<const float> predictions, bool isFinalized, bool addTrailingTentative,
                        SegmentList& finalized, SegmentList& tentative);
    void emitSegment(int64_t slot, int64_t startFrame, int64_t endFrame, bool finalized, float activitySum,
                     int64_t activeFrameCount, SegmentList& finalizedOut, SegmentList& tentativeOut);
    void trimPredictions();
    void verifyPredictionCounts(size_t finalizedCount, size_t tentativeCount) const;
    void verifyFrameRange(int64_t firstFrame, int64_t frameCount) const;
    int64_t rowsOf(size_t valueCount) const { return static_cast<int64_t>(valueCount) / config_.numSpeakers; }
    void adoptSnapshotState(const Snapshot& snapshot);

    mutable std::mutex lock_;
    const DiarizerTimelineConfig config_;
    SpeakerMap speakers_;
    std::vector<float> finalizedPredictions_;
    std::vector<float> tentativePredictions_;
    int64_t finalizedCursor_ = 0;
    std::vector<SegmentScratch> scratches_;
};

}  // namespace tessaphone
