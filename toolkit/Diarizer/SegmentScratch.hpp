#pragma once

#include <cstdint>
#include <limits>

namespace tessaphone {

/// The unfinished segment state of one speaker slot, carried by a timeline from one finalized
/// pass to the next: an open run (`speaking`, the `unmerged` fields) and a closed segment that a
/// later run may still join (`hasSegment`, `startFrame` … `activeFrameCount`). Frames are padded.
struct SegmentScratch {
    bool speaking = false;
    bool hasSegment = false;
    int64_t startFrame = std::numeric_limits<int64_t>::min();
    int64_t endFrame = std::numeric_limits<int64_t>::min();
    float activitySum = 0;
    int64_t activeFrameCount = 0;
    int64_t unmergedStartFrame = std::numeric_limits<int64_t>::min();
    float unmergedActivitySum = 0;
    int64_t unmergedActiveFrameCount = 0;

    friend bool operator==(const SegmentScratch&, const SegmentScratch&) = default;
};

}  // namespace tessaphone
