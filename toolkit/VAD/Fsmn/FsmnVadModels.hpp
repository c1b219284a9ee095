#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// The two models of the FSMN voice-activity detector: the feature model "FsmnVadPreprocessor" (CPU
/// only) and the scorer "FsmnVad" (CPU and Neural Engine), from the folder of Repo::fsmnVad under the
/// models root. A folder may hold a model as a package (name + ".mlpackage") instead; it is compiled
/// under $TMPDIR on every load and the compiled copy removed afterwards. Logs go to "FsmnVadModels".
struct FsmnVadModels {
    std::shared_ptr<platform::ml::MLModel> preprocessor;
    std::shared_ptr<platform::ml::MLModel> scorer;

    /// download(false), then load.
    static FsmnVadModels downloadAndLoad(const ProgressHandler& progressHandler = {},
                                         const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
                                         const DownloadContext& context = {});
    /// The repository folder under `modelsRoot` (the toolkit's models root when absent), downloading
    /// the models unless both compiled bundles are there, complete; `force` removes the folder first.
    static std::filesystem::path download(bool force, const ProgressHandler& progressHandler = {},
                                          const std::optional<std::filesystem::path>& modelsRoot = std::nullopt,
                                          const DownloadContext& context = {});
    /// Both models from `folder`. Throws ASRError processingFailed "FSMN-VAD model not found: <name>"
    /// when neither the bundle nor the package is there; compile and load errors pass through.
    static FsmnVadModels load(const std::filesystem::path& folder);
    /// Both compiled bundles present and complete (no partial download, bundle layout intact).
    static bool modelsExist(const std::filesystem::path& folder);

private:
    static std::shared_ptr<platform::ml::MLModel> loadModel(const std::string& name,
                                                            const std::filesystem::path& folder,
                                                            const platform::ml::MLModelConfiguration& configuration);
};

}  // namespace tessaphone
