#pragma once

#include <memory>
#include <span>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "toolkit/Shared/ANEMemoryOptimizer.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// Turns a chunk of audio plus one activity mask per local speaker into one 256-value embedding
/// per mask with the embedding model ("waveform" [3, 160000], "mask" [3, F] -> "embedding"
/// [3, 256]; only row 0 is used). Audio shorter than 160,000 samples is tiled, and each mask with
/// it. A mask below the activity threshold, a missing "embedding" output and one of fewer than 256
/// values give the zero embedding.
class EmbeddingExtractor {
public:
    static constexpr int64_t embeddingSize = 256;
    static constexpr int64_t windowSamples = 160000;

    explicit EmbeddingExtractor(std::shared_ptr<platform::ml::MLModel> embeddingModel);

    /// One embedding per mask, in order. Masks shorter than the first one read as zero-padded.
    std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                  const std::vector<std::vector<float>>& masks,
                                                  float minActivityThreshold) const;

private:
    static void fillWaveformBuffer(std::span<const float> audio, platform::ml::MLMultiArray& buffer);
    std::vector<float> extractEmbeddingOptimized(const std::shared_ptr<platform::ml::MLMultiArray>& output,
                                                 int64_t speakerIndex) const;

    std::shared_ptr<platform::ml::MLModel> wespeakerModel_;
    AppLogger logger_{"EmbeddingExtractor"};
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_ = std::make_shared<ANEMemoryOptimizer>();
};

}  // namespace tessaphone
