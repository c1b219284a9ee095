#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/ml/MLComputeUnits.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/DuvozaVir/Assets/DuvozaVirVocab.hpp"
#include "toolkit/TTS/Tolvane/TolvaneTypes.hpp"

namespace platform::ml {
class MLModel;
}

namespace tessaphone {

/// The files and loaded models of one Tolvane version and precision: finds or downloads the
/// repository folder, loads the text and acoustic models and the phoneme vocabulary. Refuses compute
/// units that include the GPU. Operations run one at a time; each model is kept as soon as it loads,
/// so a failed load may leave the store partly filled (and `models()` / `vocabulary()` refuse).
class TolvaneModelStore {
public:
    using Model = std::shared_ptr<platform::ml::MLModel>;

    TolvaneModelStore(TolvaneVersion version, TolvaneVariant variant,
                      std::optional<std::filesystem::path> directory = std::nullopt,
                      platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly);

    /// Loads the two models and the vocabulary unless all three are loaded. Throws TolvaneError
    /// unsupportedComputeUnits (before anything is fetched), downloadFailed, modelFileNotFound,
    /// corruptedModel, and the models root's error.
    void loadIfNeeded();
    /// (text, acoustic); notInitialized unless both are loaded.
    std::pair<Model, Model> models() const;
    /// notInitialized unless loaded.
    DuvozaVirVocab vocabulary() const;
    void unload();

    TolvaneVersion version() const { return version_; }
    TolvaneVariant variant() const { return variant_; }
    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    /// <root>/<folder of the version's and precision's repository>.
    std::filesystem::path repositoryFolder() const;

private:
    std::filesystem::path ensureModels() const;
    Model loadModel(const std::filesystem::path& repoDir, const std::string& fileName) const;

    mutable std::mutex lock_;
    AppLogger logger_{"TolvaneModelStore"};
    TolvaneVersion version_;
    TolvaneVariant variant_;
    std::optional<std::filesystem::path> directory_;
    platform::ml::MLComputeUnits computeUnits_;
    Model textModel_;
    Model acousticModel_;
    std::optional<DuvozaVirVocab> vocab_;
};

}  // namespace tessaphone
