/*
 * Finds, fetches and loads the diarizer's segmentation and embedding models and times the whole.
 * `download` resolves the folder and the compute units, then takes one of two paths. A folder
 * whose last component matches the repository's folder name goes to the hub's loader, which works
 * under the folder's parent. Any other folder is treated as the repository folder itself through
 * `loadOwnFolder`. Both `load` overloads that take a directory, and `downloadIfNeeded`, lead into
 * `download`. Of a passed configuration, only its compute units reach the folder-based loads,
 * while the two-path `load` applies the configuration whole and bypasses the hub.
 */
#include "toolkit/Diarizer/Core/DiarizerModels.hpp"

#include <chrono>

#include "platform/sys/Environment.hpp"
#include "platform/sys/HostTime.hpp"
#include "toolkit/Diarizer/Core/DiarizerError.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/ModelCache.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/RetryPolicy.hpp"
#include "toolkit/Shared/Error.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"

namespace tessaphone {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;

namespace {

// A function-local static, so the logger is built once, on first use, and shared by every later
// call.
const AppLogger& logger() {
    static const AppLogger instance("DiarizerModels");
    return instance;
}

using platform::sys::secondsSince;

// These names serve both as the keys of the loaded-model map and as the bundle paths inside the
// folder, so `download` can only find what `loadFromFolder` stored under the same strings.
const std::string segmentationFile(ModelNames::Diarizer::segmentationFile);
const std::string embeddingFile(ModelNames::Diarizer::embeddingFile);

/// The staging root inside a caller's repository folder: the hub fills <staging>/<folder name>.
constexpr const char* stagingName = ".tessaphone-staging";

// The hub fills `<folder>/<staging>/<repository folder name>`, and each required bundle is then
// moved up into `folder`. The staging root is deleted at the end, with removal errors ignored,
// while a failed rename throws out of the loop.
void fetchIntoFolder(const fs::path& folder, const ProgressHandler& progressHandler, const DownloadContext& context) {
    const fs::path staging = folder / stagingName;
    ModelHub::download(Repo::diarizer, staging, std::nullopt, {}, DownloadConfig{}, progressHandler, std::nullopt,
                       context);
    const fs::path fetched = staging / folderName(Repo::diarizer);
    for (const auto& name : DiarizerModels::requiredModelNames()) {
        std::error_code ignored;
        // The old bundle is removed first because renaming a directory onto a non-empty directory
        // fails. Errors here are ignored so that a bundle that was never there does not stop the
        // move.
        fs::remove_all(folder / name, ignored);
        fs::rename(fetched / name, folder / name);
    }
    std::error_code ignored;
    fs::remove_all(staging, ignored);
}

// A fresh default configuration is built from the compute units alone, and both bundles are loaded
// with it and keyed by their file names.
ModelHub::LoadedModels loadFromFolder(const fs::path& folder, MLComputeUnits computeUnits) {
    auto configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    return {{segmentationFile, MLModel::load(folder / segmentationFile, configuration)},
            {embeddingFile, MLModel::load(folder / embeddingFile, configuration)}};
}

/// The caller's folder as the repository folder, with one purge and fetch after a failed load.
ModelHub::LoadedModels loadOwnFolder(const fs::path& folder, MLComputeUnits computeUnits,
                                     const ProgressHandler& progressHandler, const DownloadContext& context) {
    // If any required bundle is incomplete, it is fetched before the first load attempt, so a
    // fully present folder is loaded without any network access.
    if (!ModelCache::incompleteFiles(folder, DiarizerModels::requiredModelNames()).empty()) {
        logger().info("Models not found in cache at " + folder.string());
        fetchIntoFolder(folder, progressHandler, context);
    }
    try {
        return loadFromFolder(folder, computeUnits);
    } catch (...) {
        // Offline mode, cancellation, retryable errors and unsupported operations propagate
        // unchanged. Any other failure falls through to a single purge and refetch.
        const auto error = std::current_exception();
        if (ModelHub::offlineMode() || RetryPolicy::isCancellation(error) || RetryPolicy::isRetryable(error) ||
            ModelHub::isUnsupportedOperation(error))
            throw;
        logger().warning("First load failed: " + describe(error));
        logger().info("Deleting cache and re-downloading…");
    }
    // This is the only retry: the bundles are removed, fetched again and loaded once more, and a
    // second failure propagates to the caller.
    for (const auto& name : DiarizerModels::requiredModelNames()) {
        std::error_code ignored;
        fs::remove_all(folder / name, ignored);
    }
    fetchIntoFolder(folder, progressHandler, context);
    return loadFromFolder(folder, computeUnits);
}

}  // namespace

const std::set<std::string>& DiarizerModels::requiredModelNames() {
    return ModelNames::Diarizer::requiredModels();
}

fs::path DiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer);
}

// Only the presence of `CI` matters, not its value: if it is set, the compute units are CPU and
// Neural Engine; otherwise they are all.
platform::ml::MLModelConfiguration DiarizerModels::defaultConfiguration() {
    const bool onCI = platform::sys::environmentValue("CI").has_value();
    return MLModelConfigurationUtils::defaultConfiguration(onCI ? MLComputeUnits::cpuAndNeuralEngine
                                                                : MLComputeUnits::all);
}

DiarizerModels DiarizerModels::download(const std::optional<fs::path>& directory,
                                        const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                        const ProgressHandler& progressHandler, const DownloadContext& context) {
    logger().info("Checking for diarizer models...");
    const auto start = std::chrono::steady_clock::now();
    // With no directory given, the folder is `<models root>/<repository folder name>`, which then
    // takes the hub path below.
    const fs::path folder = directory.value_or(defaultModelsDirectory());
    const auto computeUnits = configuration.value_or(defaultConfiguration()).computeUnits;

    ModelHub::LoadedModels loaded;
    // An example: `.../models/<repository folder name>` is matched here and loaded by the hub
    // under `.../models`, while a folder named anything else is filled in place.
    if (folder.filename() == fs::path(folderName(Repo::diarizer)).filename()) {
        const std::vector<std::string> names(requiredModelNames().begin(), requiredModelNames().end());
        loaded = ModelHub::loadModels(Repo::diarizer, names, folder.parent_path(), computeUnits, std::nullopt,
                                      DownloadConfig{}, progressHandler, context);
    } else {
        loaded = loadOwnFolder(folder, computeUnits, progressHandler, context);
    }
    // A missing key or a null model in either slot is reported as `modelDownloadFailed`, whichever
    // path produced the map.
    const auto segmentation = loaded.find(segmentationFile);
    const auto embedding = loaded.find(embeddingFile);
    if (segmentation == loaded.end() || embedding == loaded.end() || !segmentation->second || !embedding->second)
        throw DiarizerError::modelDownloadFailed();
    // The recorded duration spans any fetching as well as the loading, measured from before the
    // folder is resolved.
    return {segmentation->second, embedding->second, secondsSince(start)};
}

DiarizerModels DiarizerModels::load(const std::optional<fs::path>& directory,
                                    const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                    const ProgressHandler& progressHandler, const DownloadContext& context) {
    // Resolving the default here changes nothing, since `download` applies the same default.
    return download(directory.value_or(defaultModelsDirectory()), configuration, progressHandler, context);
}

DiarizerModels DiarizerModels::downloadIfNeeded(const std::optional<fs::path>& directory,
                                                const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                                const ProgressHandler& progressHandler,
                                                const DownloadContext& context) {
    return download(directory, configuration, progressHandler, context);
}

// Loads from two explicit paths with no hub, no cache check and no retry. The timer starts only
// after the configuration is resolved.
DiarizerModels DiarizerModels::load(const fs::path& localSegmentationModel, const fs::path& localEmbeddingModel,
                                    const std::optional<platform::ml::MLModelConfiguration>& configuration) {
    logger().info("Loading predownloaded models");
    const auto resolved = configuration.value_or(defaultConfiguration());
    const auto start = std::chrono::steady_clock::now();
    auto segmentation = MLModel::load(localSegmentationModel, resolved);
    auto embedding = MLModel::load(localEmbeddingModel, resolved);
    return {std::move(segmentation), std::move(embedding), secondsSince(start)};
}

}  // namespace tessaphone
