#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// The two CAM++ speaker-embedding models: the preprocessor ("CamPlusPreprocessor": "waveform"
/// [1, N] -> "features", CPU only) and the embedder ("CamPlusPlus": "feats" -> "embedding" of 192
/// values, CPU and GPU), found as compiled bundles or packages compiled on first use. Logs to the
/// "CampPlusModels" category. A folder counts as holding the models only when both bundles are
/// complete (no partial download, a valid bundle layout).
struct CampPlusModels {
    std::shared_ptr<platform::ml::MLModel> preprocessor;
    std::shared_ptr<platform::ml::MLModel> model;

    /// <models root>/<the CAM++ repository's folder name>.
    static std::filesystem::path modelFolder();
    static CampPlusModels downloadAndLoad(const ProgressHandler& progressHandler = {},
                                          const DownloadContext& context = {});
    static std::filesystem::path download(bool force, const ProgressHandler& progressHandler = {},
                                          const DownloadContext& context = {});
    static CampPlusModels load(const std::filesystem::path& folder);
    static bool modelsExist(const std::filesystem::path& folder);

private:
    static std::shared_ptr<platform::ml::MLModel> loadModel(const std::string& name,
                                                            const std::filesystem::path& folder,
                                                            const platform::ml::MLModelConfiguration& configuration);
};

}  // namespace tessaphone
