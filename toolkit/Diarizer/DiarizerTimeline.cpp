/*
 * Core of the timeline: construction, locked readers, chunk intake, finalization, reset, rebuild,
 * per-frame lookup, trimming and input checks. Public methods take lock_ and hand off to the
 * *Locked helpers, which assume it is held and never take it again, since std::mutex is not
 * recursive. A chunk is checked in full first. Then its finalized values are stored and trimmed,
 * its tentative values replace the old ones, and two segment passes run around a cursor move. The
 * cursor counts every finalized frame accepted, while the stored array may hold only the newest
 * maxStoredFrames rows, ending at the cursor.
 */
#include "toolkit/Diarizer/DiarizerTimeline.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "toolkit/Diarizer/DiarizerFrameMath.hpp"
#include "toolkit/Diarizer/DiarizerTimelineError.hpp"

namespace tessaphone {

namespace frames = diarizer_frames;

namespace {

// Rejects a slot count below 1 before any member is built; every row computation divides by
// numSpeakers, so this also rules out division by zero.
DiarizerTimelineConfig checkedConfig(DiarizerTimelineConfig config) {
    if (config.numSpeakers < 1) {
        throw std::invalid_argument("A diarizer timeline needs at least 1 speaker slot, got " +
                                    std::to_string(config.numSpeakers));
    }
    return config;
}

// Negation goes through frames::subtract like every other frame step, so the most negative int64_t
// meets the same frame arithmetic as any other overflow.
int64_t magnitude(int64_t value) { return value < 0 ? frames::subtract(0, value) : value; }

}  // namespace

// scratches_ reads config_ here, which works only because config_ is declared before scratches_ in
// the class; members are initialized in declaration order.
DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(checkedConfig(std::move(config))),
      scratches_(static_cast<size_t>(config_.numSpeakers)) {}

DiarizerTimeline::DiarizerTimeline(std::span<const float> finalizedPredictions,
                                   std::span<const float> tentativePredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(std::move(config)) {
    // Speakers are not kept and none exist yet, so any speaker here is created by emitSegment
    // during the passes when storeSegments is set.
    rebuild(finalizedPredictions, tentativePredictions, false, isComplete);
}

DiarizerTimeline::DiarizerTimeline(std::span<const float> allPredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(allPredictions, {}, std::move(config), isComplete) {}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    std::lock_guard guard(lock_);
    return finalizedPredictions_;
}

std::vector<float> DiarizerTimeline::tentativePredictions() const {
    std::lock_guard guard(lock_);
    return tentativePredictions_;
}

int64_t DiarizerTimeline::numFinalizedFrames() const {
    std::lock_guard guard(lock_);
    return finalizedCursor_;
}

int64_t DiarizerTimeline::numTentativeFrames() const {
    std::lock_guard guard(lock_);
    return rowsOf(tentativePredictions_.size());
}

int64_t DiarizerTimeline::numFrames() const {
    std::lock_guard guard(lock_);
    return frames::add(finalizedCursor_, rowsOf(tentativePredictions_.size()));
}

DiarizerTimeline::SpeakerMap DiarizerTimeline::speakers() const {
    std::lock_guard guard(lock_);
    return speakers_;
}

bool DiarizerTimeline::hasSegments() const {
    std::lock_guard guard(lock_);
    for (const auto& [slot, speaker] : speakers_) {
        if (speaker->hasSegments()) return true;
    }
    return false;
}

// config_ is const and read without the lock; only the frame count is taken under it. With 250
// frames of 0.02 s the result is 5 s.
float DiarizerTimeline::finalizedDuration() const {
    return static_cast<float>(numFinalizedFrames()) * config_.frameDurationSeconds;
}

float DiarizerTimeline::tentativeDuration() const {
    return static_cast<float>(numTentativeFrames()) * config_.frameDurationSeconds;
}

float DiarizerTimeline::duration() const {
    return static_cast<float>(numFrames()) * config_.frameDurationSeconds;
}

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(std::span<const float> finalizedPredictions,
                                                        std::span<const float> tentativePredictions) {
    std::lock_guard guard(lock_);
    DiarizerChunkResult chunk(finalizedCursor_,
                                    std::vector<float>(finalizedPredictions.begin(), finalizedPredictions.end()),
                                    rowsOf(finalizedPredictions.size()),
                                    std::vector<float>(tentativePredictions.begin(), tentativePredictions.end()),
                                    rowsOf(tentativePredictions.size()));
    return addChunkLocked(std::move(chunk));
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
    std::lock_guard guard(lock_);
    return addChunkLocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::addChunkLocked(DiarizerChunkResult chunk) {
    // Every check before the first change, so that a refused chunk leaves the timeline as it was.
    verifyPredictionCounts(chunk.finalizedPredictions.size(), chunk.tentativePredictions.size());
    // The cursor advances by the chunk's finalizedFrameCount, not by its row count. This sum is
    // computed before any change, so an overflow refuses the chunk.
    const int64_t nextCursor = frames::add(finalizedCursor_, chunk.finalizedFrameCount);
    verifyFrameRange(finalizedCursor_, rowsOf(chunk.finalizedPredictions.size()));
    verifyFrameRange(nextCursor, rowsOf(chunk.tentativePredictions.size()));

    // An unset maxStoredFrames keeps everything, and a nonzero limit appends then trims. A limit
    // of 0 stores no finalized values at all.
    if (config_.maxStoredFrames != 0) {
        finalizedPredictions_.insert(finalizedPredictions_.end(), chunk.finalizedPredictions.begin(),
                                     chunk.finalizedPredictions.end());
        trimPredictions();
    }
    tentativePredictions_.assign(chunk.tentativePredictions.begin(), chunk.tentativePredictions.end());
    // Every tentative segment is cleared because the tentative pass below rebuilds them all from
    // the saved scratches.
    for (const auto& [slot, speaker] : speakers_)
        speaker->clearTentative(true);

    DiarizerTimelineUpdate update;
    update.chunkResult = std::move(chunk);
    const auto& added = update.chunkResult;
    // The finalized pass starts at the old cursor and saves scratches. The cursor must move before
    // the tentative pass, which starts after it. With cursor 100, 10 finalized rows and 5
    // tentative rows, the passes cover frames 100–109 and 110–114.
    updateSegments(added.finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
    finalizedCursor_ = nextCursor;
    updateSegments(added.tentativePredictions, false, true, update.finalizedSegments, update.tentativeSegments);
    return update;
}

void DiarizerTimeline::finalize() {
    std::lock_guard guard(lock_);
    finalizeLocked();
}

void DiarizerTimeline::finalizeLocked() {
    const int64_t nextCursor = frames::add(finalizedCursor_, rowsOf(tentativePredictions_.size()));
    finalizedPredictions_.insert(finalizedPredictions_.end(), tentativePredictions_.begin(),
                                 tentativePredictions_.end());
    finalizedCursor_ = nextCursor;
    tentativePredictions_.clear();
    // Speakers turn their tentative segments, including the trailing ones emitted for open runs,
    // into finalized ones.
    for (const auto& [slot, speaker] : speakers_)
        speaker->finalize();
    trimPredictions();
    // The open runs and pending segments were just finalized with the tentative segments; a scratch
    // left as the last finalized pass wrote it would let a later chunk continue such a run and emit
    // it a second time, overlapping the finalized one.
    scratches_.assign(scratches_.size(), SegmentScratch{});
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
    std::lock_guard guard(lock_);
    resetLocked(keepingSpeakers);
}

void DiarizerTimeline::resetLocked(bool keepingSpeakers) {
    finalizedPredictions_.clear();
    tentativePredictions_.clear();
    finalizedCursor_ = 0;
    scratches_.assign(static_cast<size_t>(config_.numSpeakers), SegmentScratch{});
    if (keepingSpeakers) {
        for (const auto& [slot, speaker] : speakers_)
            speaker->reset();
    } else {
        speakers_.clear();
    }
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(std::span<const float> finalizedPredictions,
                                                 std::span<const float> tentativePredictions, bool keepingSpeakers,
                                                 bool isComplete) {
    std::lock_guard guard(lock_);
    // All checks precede resetLocked, so refused input leaves the timeline as it was.
    verifyPredictionCounts(finalizedPredictions.size(), tentativePredictions.size());
    const int64_t finalizedRows = rowsOf(finalizedPredictions.size());
    const int64_t tentativeRows = rowsOf(tentativePredictions.size());
    verifyFrameRange(0, finalizedRows);
    verifyFrameRange(finalizedRows, tentativeRows);

    resetLocked(keepingSpeakers);
    finalizedPredictions_.assign(finalizedPredictions.begin(), finalizedPredictions.end());
    tentativePredictions_.assign(tentativePredictions.begin(), tentativePredictions.end());

    DiarizerTimelineUpdate update;
    // resetLocked set the cursor to 0, so the finalized pass starts at frame 0; the cursor then
    // moves past the finalized rows for the tentative pass.
    updateSegments(finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
    finalizedCursor_ = finalizedRows;
    updateSegments(tentativePredictions, false, true, update.finalizedSegments, update.tentativeSegments);
    if (isComplete) {
        finalizeLocked();
    } else {
        // The values were assigned without the trimming that addChunk applies, so it runs here;
        // finalizeLocked already trims.
        trimPredictions();
    }
    update.chunkResult = DiarizerChunkResult(0, std::vector<float>(finalizedPredictions.begin(), finalizedPredictions.end()),
                                             finalizedRows,
                                             std::vector<float>(tentativePredictions.begin(), tentativePredictions.end()),
                                             tentativeRows);
    return update;
}

float DiarizerTimeline::probability(int64_t speaker, int64_t frame) const {
    std::lock_guard guard(lock_);
    constexpr float missing = std::numeric_limits<float>::quiet_NaN();
    if (speaker < 0 || speaker >= config_.numSpeakers) return missing;
    const int64_t storedRows = rowsOf(finalizedPredictions_.size());
    int64_t firstStoredFrame;
    // Stored rows are the newest ones, ending at the cursor. With cursor 500 and 200 stored rows
    // the first stored frame is 300, and frame 350 of slot 1 with 4 slots reads index 50 × 4 + 1 =
    // 201.
    if (__builtin_sub_overflow(finalizedCursor_, storedRows, &firstStoredFrame)) return missing;
    if (frame < firstStoredFrame || frame >= finalizedCursor_) return missing;
    return finalizedPredictions_[static_cast<size_t>((frame - firstStoredFrame) * config_.numSpeakers + speaker)];
}

float DiarizerTimeline::tentativeProbability(int64_t speaker, int64_t frame) const {
    std::lock_guard guard(lock_);
    constexpr float missing = std::numeric_limits<float>::quiet_NaN();
    if (speaker < 0 || speaker >= config_.numSpeakers || frame < finalizedCursor_) return missing;
    // frame is at least the cursor here, so offset is nonnegative. With cursor 110, frame 112 and
    // slot 2 of 4 slots, the index is 2 × 4 + 2 = 10.
    const int64_t offset = frame - finalizedCursor_;
    if (offset >= rowsOf(tentativePredictions_.size())) return missing;
    return tentativePredictions_[static_cast<size_t>(offset * config_.numSpeakers + speaker)];
}

void DiarizerTimeline::trimPredictions() {
    if (!config_.maxStoredFrames) return;
    // A negative limit keeps no rows, like a limit of 0.
    const int64_t keptRows = *config_.maxStoredFrames > 0 ? *config_.maxStoredFrames : 0;
    const int64_t storedRows = rowsOf(finalizedPredictions_.size());
    if (storedRows <= keptRows) return;
    // Removes the oldest rows from the front and leaves the cursor unchanged. With 4 slots, a
    // limit of 100 and 130 stored rows, 30 × 4 = 120 values go.
    const auto excess = static_cast<size_t>((storedRows - keptRows) * config_.numSpeakers);
    finalizedPredictions_.erase(finalizedPredictions_.begin(),
                                finalizedPredictions_.begin() + static_cast<std::ptrdiff_t>(excess));
}

void DiarizerTimeline::verifyPredictionCounts(size_t finalizedCount, size_t tentativeCount) const {
    const auto slots = static_cast<size_t>(config_.numSpeakers);
    // Only whole rows are accepted; slots is at least 1, so the modulo is defined.
    if (finalizedCount % slots != 0) {
        throw DiarizerTimelineError::misalignedFinalizedPredictions(static_cast<int64_t>(finalizedCount),
                                                                     config_.numSpeakers);
    }
    if (tentativeCount % slots != 0) {
        throw DiarizerTimelineError::misalignedTentativePredictions(static_cast<int64_t>(tentativeCount),
                                                                     config_.numSpeakers);
    }
}

void DiarizerTimeline::verifyFrameRange(int64_t firstFrame, int64_t frameCount) const {
    // A pass adds to frame indices at most the two pads, the minimum counts and their sums; when
    // the range widened by twice all of them fits, no step of the pass can overflow.
    const int64_t reach = frames::multiply(
        2, frames::add(frames::add(magnitude(config_.onsetPadFrames), magnitude(config_.offsetPadFrames)),
                       frames::add(magnitude(config_.minFramesOn), magnitude(config_.minFramesOff))));
    // With pads 2 and 3 and minimums 5 and 10, reach is 2 × 20 = 40. For first frame 100 and 50
    // frames, both |100| + 40 and |150| + 40 must be representable.
    const int64_t endFrame = frames::add(firstFrame, frameCount);
    // The sums are discarded; these calls matter only for how frames::add treats overflow, which
    // puts the whole pass range through that check before any pass runs.
    frames::add(magnitude(firstFrame), reach);
    frames::add(magnitude(endFrame), reach);
}

}  // namespace tessaphone
