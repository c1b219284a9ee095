#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// The segmentation diarizer's two loaded models ("pyannote_segmentation.mlmodelc": "audio"
/// [1, 1, 160000] -> "segments" [1, F, 7]; "wespeaker_v2.mlmodelc": "waveform" [3, 160000] and
/// "mask" [3, F] -> "embedding" [3, 256]) and how they are fetched and loaded. Logs to the
/// "DiarizerModels" category.
///
/// `download(to:)` takes the diarizer repository's folder. When the folder's last component is the
/// repository's folder name, the catalogue's recovering loader fills it under its parent (the models
/// root). Any other folder is used as the repository folder itself: the files are fetched through a
/// staging root inside it and moved into place, and a load that fails (other than by cancellation,
/// offline mode or a transient error) removes the bundles, fetches them again and loads once more.
struct DiarizerModels {
    std::shared_ptr<platform::ml::MLModel> segmentationModel;
    std::shared_ptr<platform::ml::MLModel> embeddingModel;
    /// Seconds the fetch-and-load (or local load) took.
    double compilationDuration = 0;

    static const std::set<std::string>& requiredModelNames();

    /// <models root>/<the diarizer repository's folder name>.
    static std::filesystem::path defaultModelsDirectory();
    /// All compute units (CPU and Neural Engine when `CI` is set), low-precision accumulation allowed.
    static platform::ml::MLModelConfiguration defaultConfiguration();

    static DiarizerModels download(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                   const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                   const ProgressHandler& progressHandler = {}, const DownloadContext& context = {});
    static DiarizerModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                               const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                               const ProgressHandler& progressHandler = {}, const DownloadContext& context = {});
    static DiarizerModels downloadIfNeeded(
        const std::optional<std::filesystem::path>& directory = std::nullopt,
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = {}, const DownloadContext& context = {});
    /// Loads two compiled bundles from the given places with the configuration applied whole.
    static DiarizerModels load(const std::filesystem::path& localSegmentationModel,
                               const std::filesystem::path& localEmbeddingModel,
                               const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt);
};

/// Two model locations; nothing reads it.
struct ModelPaths {
    std::filesystem::path segmentationPath;
    std::filesystem::path embeddingPath;
};

}  // namespace tessaphone
