// Segment extraction: per slot, hysteresis over the frame values with pads, a minimum run length
// and bridging of short gaps. The unfinished state of every slot (an open run, a closed segment a
// later run may still join) is carried between finalized passes in the slot's SegmentScratch; a
// tentative pass starts from that saved state and never writes it back, so tentative segments are
// rebuilt from scratch on every chunk.

#include "toolkit/Diarizer/DiarizerFrameMath.hpp"
#include "toolkit/Diarizer/DiarizerTimeline.hpp"

namespace tessaphone {

namespace frames = diarizer_frames;

void DiarizerTimeline::updateSegments(std::span<const float> predictions, bool isFinalized,
                                      bool addTrailingTentative, SegmentList& finalized, SegmentList& tentative) {
    if (predictions.empty() && !addTrailingTentative) return;

    const int64_t slots = config_.numSpeakers;
    const int64_t padSum = frames::add(config_.onsetPadFrames, config_.offsetPadFrames);
    const int64_t minimumSpan = frames::add(padSum, config_.minFramesOn);
    const int64_t frameCount = rowsOf(predictions.size());
    const int64_t firstFrame = finalizedCursor_;
    const int64_t chunkEnd = frames::add(firstFrame, frameCount);
    const int64_t cutoff = frames::subtract(frames::subtract(chunkEnd, config_.minFramesOff), padSum);
    const int64_t paddedEnd = frames::add(chunkEnd, config_.offsetPadFrames);
    const float onset = config_.onsetThreshold;
    const float offset = config_.offsetThreshold;
    const auto evaluate = evaluationFunction(config_.activityType);

    for (int64_t slot = 0; slot < slots; ++slot) {
        SegmentScratch work = scratches_[static_cast<size_t>(slot)];
        const float* value = predictions.data() + slot;
        for (int64_t i = 0; i < frameCount; ++i, value += slots) {
            const float p = *value;
            if (work.speaking) {
                if (p >= offset) {
                    ++work.unmergedActiveFrameCount;
                    work.unmergedActivitySum += evaluate(p);
                    continue;
                }
                // Below the offset threshold, or NaN: the run ends.
                const int64_t end = frames::add(firstFrame + i, config_.offsetPadFrames);
                work.speaking = false;
                if (end >= frames::add(work.unmergedStartFrame, minimumSpan)) {
                    work.activeFrameCount = frames::add(work.activeFrameCount, work.unmergedActiveFrameCount);
                    work.activitySum += work.unmergedActivitySum;
                    work.endFrame = end;
                    work.hasSegment = true;
                } else {
                    // Too short: a segment the run had joined becomes pending again unchanged; a run
                    // that had started a new one leaves nothing pending.
                    work.hasSegment = work.endFrame >= frames::add(work.startFrame, minimumSpan);
                }
            } else if (p > onset) {
                work.unmergedStartFrame = frames::subtract(firstFrame + i, config_.onsetPadFrames);
                work.unmergedActivitySum = evaluate(p);
                work.unmergedActiveFrameCount = 1;
                work.speaking = true;
                if (work.hasSegment &&
                    frames::add(work.endFrame, config_.minFramesOff) >= work.unmergedStartFrame) {
                    work.hasSegment = false;  // the gap is bridged: the run joins the pending segment
                } else if (work.hasSegment) {
                    emitSegment(slot, work.startFrame, work.endFrame, isFinalized, work.activitySum,
                                work.activeFrameCount, finalized, tentative);
                    work.activitySum = 0;
                    work.activeFrameCount = 0;
                    work.startFrame = work.unmergedStartFrame;
                    work.hasSegment = false;
                } else {
                    work.startFrame = work.unmergedStartFrame;
                }
            }
        }

        if (work.hasSegment) {
            if (!isFinalized) {
                emitSegment(slot, work.startFrame, work.endFrame, false, work.activitySum, work.activeFrameCount,
                            finalized, tentative);
            } else if (work.endFrame < cutoff) {
                // No run of a later chunk can reach back far enough to join it.
                emitSegment(slot, work.startFrame, work.endFrame, true, work.activitySum, work.activeFrameCount,
                            finalized, tentative);
                work.hasSegment = false;
                work.activitySum = 0;
                work.activeFrameCount = 0;
            }
        }
        if (isFinalized) scratches_[static_cast<size_t>(slot)] = work;

        if (addTrailingTentative && work.speaking && paddedEnd >= frames::add(work.startFrame, minimumSpan)) {
            if (paddedEnd >= frames::add(work.unmergedStartFrame, minimumSpan)) {
                emitSegment(slot, work.startFrame, paddedEnd, false, work.activitySum + work.unmergedActivitySum,
                            frames::add(work.activeFrameCount, work.unmergedActiveFrameCount), finalized,
                            tentative);
            } else {
                // A run still too short to count, joined to a pending segment: only the closed part.
                emitSegment(slot, work.startFrame, work.endFrame, false, work.activitySum, work.activeFrameCount,
                            finalized, tentative);
            }
        }
    }
}

void DiarizerTimeline::emitSegment(int64_t slot, int64_t startFrame, int64_t endFrame, bool finalized,
                                   float activitySum, int64_t activeFrameCount, SegmentList& finalizedOut,
                                   SegmentList& tentativeOut) {
    const float activity = activeFrameCount >= 1 ? activitySum / static_cast<float>(activeFrameCount) : 0.0f;
    DiarizerSegment segment(slot, startFrame, endFrame, finalized, config_.frameDurationSeconds, activity);
    if (config_.storeSegments) {
        auto& speaker = speakers_[slot];
        if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(platform::sys::Uuid::random(), slot);
        speaker->append(segment);
    }
    (finalized ? finalizedOut : tentativeOut).push_back(std::move(segment));
}

}  // namespace tessaphone
