#pragma once

#include <vector>

#include "toolkit/Diarizer/DiarizerChunkResult.hpp"
#include "toolkit/Diarizer/DiarizerSegment.hpp"

namespace tessaphone {

/// What one step of a timeline produced: the segments that became final (in emission order:
/// slot by slot, each slot's in time order), the current tentative segments, and the chunk.
struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
    DiarizerChunkResult chunkResult;
};

}  // namespace tessaphone
