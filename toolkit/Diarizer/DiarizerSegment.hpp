#pragma once

#include <cstdint>
#include <string>

#include "platform/sys/Uuid.hpp"

namespace tessaphone {

/// One speech segment of one speaker slot on a timeline, in frames with the end exclusive.
/// Equality compares the frames and the slot only (not the identity or the activity); ordering
/// is by start, then end, then slot.
struct DiarizerSegment {
    /// New for every segment made.
    platform::sys::Uuid id;
    int64_t speakerIndex = 0;
    /// First frame (inclusive); may be negative once the onset pad is applied.
    int64_t startFrame = 0;
    /// End frame (exclusive).
    int64_t endFrame = 0;
    /// Whether it was produced from finalized values.
    bool isFinalized = false;
    float frameDurationSeconds = 0;
    /// Mean evaluated activity of the frames that formed it (0 when none).
    float activity = 0;

    DiarizerSegment(int64_t speakerIndex, int64_t startFrame, int64_t endFrame, bool finalized,
                    float frameDurationSeconds, float activity = 0);

    /// The segment from times in seconds, each rounded to the nearest frame (halves away from
    /// zero). Refuses a time whose frame is not finite or does not fit 64 bits.
    static DiarizerSegment fromTimes(int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                     float frameDurationSeconds, float activity = 0);

    float startTime() const { return frameDurationSeconds * static_cast<float>(startFrame); }
    float endTime() const { return frameDurationSeconds * static_cast<float>(endFrame); }
    /// Frames from start to end.
    int64_t length() const;
    /// Seconds from start to end.
    float duration() const { return frameDurationSeconds * static_cast<float>(length()); }
    /// "Speaker " and the slot.
    std::string speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

    /// Whether the two share a frame or touch (end ≥ other start and other end ≥ start).
    bool overlaps(const DiarizerSegment& other) const {
        return endFrame >= other.startFrame && other.endFrame >= startFrame;
    }
    /// Takes in `other`: the activity becomes the length-weighted mean, the frames the union's hull.
    void absorb(const DiarizerSegment& other);
    void extendEnd(int64_t toFrame) { endFrame = endFrame > toFrame ? endFrame : toFrame; }
    void extendStart(int64_t toFrame) { startFrame = startFrame < toFrame ? startFrame : toFrame; }

    friend bool operator==(const DiarizerSegment& a, const DiarizerSegment& b) {
        return a.startFrame == b.startFrame && a.endFrame == b.endFrame && a.speakerIndex == b.speakerIndex;
    }
    friend bool operator<(const DiarizerSegment& a, const DiarizerSegment& b) {
        if (a.startFrame != b.startFrame) return a.startFrame < b.startFrame;
        if (a.endFrame != b.endFrame) return a.endFrame < b.endFrame;
        return a.speakerIndex < b.speakerIndex;
    }
};

}  // namespace tessaphone
