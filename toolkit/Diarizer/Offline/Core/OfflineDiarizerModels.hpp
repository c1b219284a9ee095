#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"

namespace tessaphone {

/// The offline diarizer's four models ("Segmentation.mlmodelc", "FBank.mlmodelc" on the CPU only,
/// "Embedding.mlmodelc", "PldaRho.mlmodelc") and the PLDA `psi` vector of "plda-parameters.json"
/// (`tensors.psi.data_base64`: little-endian 32-bit floats), all from the diarizer repository's
/// "offline" file set. Logs to "OfflineDiarizerModels".
///
/// `load` brings them through the hub's recovering loader (a failed load other than offline, cancelled,
/// transient or a gap of the runtime purges the repository folder and tries once more), in two calls:
/// the three main models with the configuration's compute units (all units without one), then the
/// filter-bank model on the CPU only. A model the repository does not have ends the load with
/// `modelNotLoaded` and its name ("Segmentation", "Embedding", "PldaRho", "FBank"), whether the loaded
/// set lacks it or the hub's listing did (`DownloadError` modelNotFound for its bundle).
struct OfflineDiarizerModels {
    std::shared_ptr<platform::ml::MLModel> segmentationModel;
    std::shared_ptr<platform::ml::MLModel> fbankModel;
    std::shared_ptr<platform::ml::MLModel> embeddingModel;
    std::shared_ptr<platform::ml::MLModel> pldaRhoModel;
    std::vector<double> pldaPsi;
    /// Seconds from the start of `load` to the end of reading `psi`.
    double compilationDuration = 0;

    /// The toolkit's models root (the repository's folder is below it).
    static std::filesystem::path defaultModelsDirectory();

    /// `from` is the models root (`defaultModelsDirectory()` when absent).
    static OfflineDiarizerModels load(
        const std::optional<std::filesystem::path>& from = std::nullopt,
        const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = {}, const DownloadContext& context = {});

    /// The `psi` vector from the first "plda-parameters.json" of: the folder, then its subfolders
    /// named after the repository's cache folder, its full name and the cache folder + "-offline".
    /// Throws `processingFailed` ("PLDA parameters file not found in <folder>", "Failed to decode PLDA
    /// psi parameters", "PLDA psi tensor is empty"), the read error or the JSON parser's error.
    static std::vector<double> loadPLDAPsi(const std::filesystem::path& folder);
};

}  // namespace tessaphone
