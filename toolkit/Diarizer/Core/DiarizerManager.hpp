#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "toolkit/Diarizer/Core/DiarizationResult.hpp"
#include "toolkit/Diarizer/Core/DiarizerConfig.hpp"
#include "toolkit/Diarizer/Core/DiarizerModels.hpp"
#include "toolkit/Diarizer/Extraction/EmbeddingExtractor.hpp"
#include "toolkit/Diarizer/Segmentation/AudioValidation.hpp"
#include "toolkit/Diarizer/Segmentation/SegmentationProcessor.hpp"
#include "toolkit/Shared/ANEMemoryOptimizer.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Speaker/Speaker.hpp"
#include "toolkit/Speaker/SpeakerManager.hpp"

namespace tessaphone {

/// The frame grid of one chunk's segmentation output: frame i sits at start + i × step.
struct SlidingWindow {
    double start = 0;
    double duration = 0;
    double step = 0;
};

/// Who spoke when in 16 kHz mono audio: the audio is cut into chunks (10 s by default), each chunk
/// segmented into up to three local speakers, each local speaker embedded and mapped to a speaker of
/// the manager's speaker database, whose ids therefore stay stable across chunks and calls. One call
/// at a time per manager; logs to the "Diarizer" category.
///
/// A run refuses settings it cannot honour before touching any audio: a sample rate other than
/// 16,000 (`invalidAudioData`), a chunk that rounds to 0 s, or an overlap not below the chunk
/// (`processingFailed`). The model sees 10 s per chunk, so a chunk longer than that is capped at
/// 160,000 samples rather than skipping its end.
class DiarizerManager {
public:
    static constexpr int64_t modelSamples = 160000;
    static constexpr double frameStep = 0.016875;
    static constexpr double frameDuration = 0.0619375;

    explicit DiarizerManager(DiarizerConfig config = {});

    bool isAvailable() const { return models_.has_value(); }
    std::shared_ptr<platform::ml::MLModel> segmentationModel() const;

    void initialize(DiarizerModels models);
    void cleanup();

    bool validateEmbedding(std::span<const float> embedding) const { return AudioValidation::validateEmbedding(embedding); }
    AudioValidationResult validateAudio(std::span<const float> samples) const {
        return AudioValidation::validateAudio(samples);
    }

    /// Seeds the database; ids already present are kept (mode skip, permanent speakers preserved).
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

    /// One 256-value embedding of the audio (the first 160,000 samples; shorter audio tiled).
    std::vector<float> extractSpeakerEmbedding(std::span<const float> samples);

    DiarizationResult performCompleteDiarization(std::span<const float> samples, int64_t sampleRate = 16000,
                                                 double atTime = 0,
                                                 const std::function<void(double)>& progressHandler = {});

    const SegmentationProcessor& segmentationProcessor() const { return segmentationProcessor_; }
    const DiarizerConfig& config() const { return config_; }

    std::shared_ptr<EmbeddingExtractor> embeddingExtractor;
    SpeakerManager speakerManager;

private:
    struct ChunkOutcome {
        std::vector<TimedSpeakerSegment> segments;
        std::vector<ChunkEmbedding> chunkEmbeddings;
        double segmentation = 0;
        double embedding = 0;
        double clustering = 0;
    };

    ChunkOutcome processChunkWithSpeakerTracking(std::span<const float> chunk, int64_t chunkIndex, double chunkOffset,
                                                 const DiarizerModels& models, int64_t chunkSize,
                                                 std::vector<float>& paddedChunk);
    std::vector<TimedSpeakerSegment> createTimedSegments(const std::vector<std::vector<float>>& binarizedSegments,
                                                         const SlidingWindow& slidingWindow,
                                                         const std::vector<std::vector<float>>& embeddings,
                                                         const std::vector<std::string>& speakerIds,
                                                         const std::vector<float>& speakerActivities) const;

    AppLogger logger_{"Diarizer"};
    DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_ = std::make_shared<ANEMemoryOptimizer>();
};

}  // namespace tessaphone
