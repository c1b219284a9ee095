#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/Diarizer/Core/ChunkEmbedding.hpp"
#include "toolkit/Diarizer/Core/PipelineTimings.hpp"
#include "toolkit/Diarizer/Core/TimedSpeakerSegment.hpp"

namespace tessaphone {

/// The outcome of one diarization run, shared by every diarizer of the toolkit.
struct DiarizationResult {
    /// In the producer's order.
    std::vector<TimedSpeakerSegment> segments;
    /// Speaker id to its current unit-length embedding at the end of the run, when asked for.
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    std::optional<PipelineTimings> timings;
};

}  // namespace tessaphone
