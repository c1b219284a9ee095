#pragma once

#include <filesystem>
#include <mutex>
#include <span>
#include <vector>

#include "toolkit/VAD/Fsmn/FsmnVadModels.hpp"
#include "toolkit/VAD/Fsmn/FsmnVadSegment.hpp"

namespace tessaphone {

/// The FSMN voice-activity detector: a feature model turns 16 kHz audio into 400-value frames every
/// 10 ms, a scorer gives each frame a silence probability, and a windowed decision with look-back
/// turns them into speech segments in milliseconds, at most 60 s each.
///
/// Audio is analysed in windows of at most 488,320 samples (30.52 s); each later window starts two
/// frames before the end of the frames collected so far and its first two frames are dropped. The
/// scorer is fed 512, 1024, 2048 or 3072 frames, zero-padded. A feature model that returns more
/// than 3072 frames, frames of another width than 400, too few scores, or too few frames to move on
/// to the next window fails with ASRError processingFailed instead of being read out of bounds.
/// Detections on one manager run one at a time.
class FsmnVadManager {
public:
    static constexpr int64_t analysisWindowSamples = 488'320;
    static constexpr int64_t frameHop = 160;
    static constexpr int64_t windowOverlapFrames = 2;
    static constexpr int64_t featureWidth = 400;
    static constexpr int64_t maximumScorerFrames = 3072;

    explicit FsmnVadManager(FsmnVadModels models);

    /// A file, converted to 16 kHz mono first.
    std::vector<FsmnVadSegment> detect(const std::filesystem::path& audioURL);
    /// 16 kHz mono samples. Empty audio gives no segments without running a model.
    std::vector<FsmnVadSegment> detect(std::span<const float> audio);

    /// Downloads when needed, loads, and returns a manager.
    static FsmnVadManager load(const ProgressHandler& progressHandler = {},
                               const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
                               const DownloadContext& context = {});

    /// The decision over per-frame silence probabilities (exposed for tests).
    static std::vector<FsmnVadSegment> decide(std::span<const float> silence);

    const FsmnVadModels& models() const { return models_; }

private:
    std::vector<float> silenceProbabilities(std::span<const float> audio);
    std::vector<float> chunkSilence(std::span<const float> window);

    FsmnVadModels models_;
    std::mutex mutex_;
};

}  // namespace tessaphone
