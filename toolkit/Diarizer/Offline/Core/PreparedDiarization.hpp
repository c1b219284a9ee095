#pragma once

#include <memory>
#include <vector>

#include "toolkit/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "toolkit/Diarizer/Offline/Core/TimedEmbedding.hpp"
#include "toolkit/Shared/AudioSampleSource.hpp"

namespace tessaphone {

/// What the offline preparation stage hands to the cluster stage: the audio, its windowed
/// segmentation, the speaker embeddings with their PLDA vectors, and the time each part took.
struct PreparedDiarization {
    /// Kept alive for the cluster stage (zero-vote re-embedding reads it).
    std::shared_ptr<const AudioSampleSource> audioSource;
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> timedEmbeddings;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double prepareWallSeconds = 0;

    int64_t embeddingCount() const { return static_cast<int64_t>(timedEmbeddings.size()); }
};

}  // namespace tessaphone
