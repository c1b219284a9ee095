#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/ml/MLComputeUnits.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"
#include "toolkit/TTS/Merisol/MerisolTypes.hpp"

namespace platform::ml {
class MLModel;
}

namespace tessaphone {

/// Makes sure a Merisol size's model files are on disk.
namespace MerisolResourceDownloader {
/// <directory or the TTS models root>/<folder of the size's repository>, after downloading the
/// repository when one of the nine bundles is missing. Throws MerisolError downloadFailed and the
/// models root's error.
std::filesystem::path ensureModels(MerisolVariant variant, const std::optional<std::filesystem::path>& directory,
                                   const ProgressHandler& progressHandler = {});
}  // namespace MerisolResourceDownloader

/// The loaded Merisol models of one size: the encoder (loaded by `loadIfNeeded()`) and each frame
/// bucket's synthesizer, loaded on first use. Operations run one at a time.
class MerisolModelStore {
public:
    using Model = std::shared_ptr<platform::ml::MLModel>;

    MerisolModelStore(MerisolVariant variant, std::optional<std::filesystem::path> directory = std::nullopt,
                      platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly);

    void loadIfNeeded();
    /// notInitialized before `loadIfNeeded()`.
    Model encoder() const;
    /// The smallest bucket holding `frames` and its model; durationOverflow above 2048 frames,
    /// notInitialized before `loadIfNeeded()`.
    std::pair<Model, int64_t> synthesizer(int64_t frames);
    /// The smallest bucket holding `frames`; durationOverflow above 2048.
    static int64_t bucket(int64_t frames);
    /// Drops every model; the folder stays.
    void unload();

    MerisolVariant variant() const { return variant_; }
    platform::ml::MLComputeUnits computeUnits() const { return computeUnits_; }

private:
    Model load(const std::filesystem::path& repoDir, const std::string& fileName) const;

    mutable std::mutex lock_;
    AppLogger logger_{"MerisolModelStore"};
    MerisolVariant variant_;
    std::optional<std::filesystem::path> directory_;
    platform::ml::MLComputeUnits computeUnits_;
    Model encoderModel_;
    std::map<int64_t, Model> bucketModels_;
    std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace tessaphone
