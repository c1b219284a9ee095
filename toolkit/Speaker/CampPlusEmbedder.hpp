#pragma once

#include <filesystem>
#include <mutex>
#include <span>
#include <vector>

#include "toolkit/Speaker/CampPlusModels.hpp"

namespace tessaphone {

/// One 192-value unit-length speaker embedding of a stretch of 16 kHz speech, by the CAM++ models.
/// Calls are serialised. Failures: `ASRError::processingFailed` for a missing output, the runtime's
/// and the audio converter's errors unchanged.
class CampPlusEmbedder {
public:
    static constexpr int64_t embeddingDim = 192;

    explicit CampPlusEmbedder(CampPlusModels models);

    static CampPlusEmbedder load(const ProgressHandler& progressHandler = {}, const DownloadContext& context = {});

    std::vector<float> embed(std::span<const float> audio);
    /// The file converted to 16 kHz mono first.
    std::vector<float> embed(const std::filesystem::path& audioURL);

    /// Σ a[i]·b[i] over the common length; 0 when a is empty.
    static float cosine(std::span<const float> a, std::span<const float> b);

private:
    CampPlusModels models_;
    std::mutex mutex_;
};

}  // namespace tessaphone
