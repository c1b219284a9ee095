/*
 * Makes sure a Chatterbox repository folder holds its models and auxiliary files, loads its
 * models, and reads the auxiliary files with one recovery attempt. `prepare` checks the folder
 * and, when files are missing, runs a hub download of the repository followed by a file-by-file
 * fetch of each missing auxiliary file. `loadModel` and `readAuxiliaryFiles` expect the folder
 * that `prepare` returned. `readAuxiliaryFiles` uses the same per-file fetch to replace auxiliary
 * files that failed to read.
 */
#include "toolkit/TTS/Chatterbox/Assets/ChatterboxAssetFolder.hpp"

#include "platform/ml/MLModel.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "toolkit/ModelRegistry.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AssetDownloader.hpp"
#include "toolkit/Shared/Download/DownloadConfig.hpp"
#include "toolkit/Shared/Download/HFClient.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/ModelPresence.hpp"
#include "toolkit/Shared/Download/RetryPolicy.hpp"
#include "toolkit/Shared/Error.hpp"
#include "toolkit/TTS/Shared/TtsCacheDirectory.hpp"

namespace fs = std::filesystem;

namespace tessaphone {

namespace {

// Fetches only the auxiliary files not already on disk, resolving each against the repository's
// "main" revision; each is written atomically, so an interrupted write leaves no partial file for
// the existence check to accept later.
void fetchMissingAuxiliaryFiles(const fs::path& repoDir, const ChatterboxAssetSource& source,
                                const AppLogger& logger) {
    for (const auto name : source.auxFiles) {
        const fs::path target = ChatterboxAssetFolder::file(repoDir, name);
        std::error_code error;
        // With an error code, `exists` reports false on error, so a file whose status cannot be
        // read is fetched again.
        if (fs::exists(target, error)) continue;
        // This overload has no error code, so a folder that cannot be created throws and stops the
        // loop before any download.
        fs::create_directories(target.parent_path());
        const auto url = ModelRegistry::resolveModel(remotePath(source.repo), name, "main");
        const std::string bytes = AssetDownloader::fetchData(
            url, std::string(source.fetchLabel) + " " + std::string(name), HFClient::session(), logger);
        platform::sys::writeFileAtomically(target, bytes);
    }
}

}  // namespace

fs::path ChatterboxAssetFolder::prepare(const std::optional<fs::path>& directory, const ChatterboxAssetSource& source,
                                        const ProgressHandler& progressHandler, const AppLogger& logger) {
    const fs::path base = directory ? *directory : TtsCacheDirectory::defaultCacheRoot();
    const fs::path repoDir = base / folderName(source.repo);
    // Presence is judged over required models and auxiliary file names together, so a folder
    // missing only one auxiliary file still counts as incomplete.
    std::set<std::string> needed(source.requiredModels.begin(), source.requiredModels.end());
    for (const auto name : source.auxFiles) needed.emplace(name);
    // Shared by the presence check and the download branch, so both fetch in the same order: the
    // hub download first, then the auxiliary files it left missing.
    const auto fetch = [&] {
        ModelHub::download(source.repo, base, source.variant, {}, DownloadConfig::defaultConfig(), progressHandler);
        fetchMissingAuxiliaryFiles(repoDir, source, logger);
    };
    // Only existence is checked here; a present but unreadable auxiliary file is left for
    // `readAuxiliaryFiles` to catch.
    if (ModelPresence::completeAfterRefresh(repoDir, needed, fetch, ModelPresence::Completeness::existence)) {
        logger.info(std::string(source.cachedName) + " assets found in cache at " + repoDir.string());
    } else {
        logger.info("Downloading " + std::string(source.downloadName) + " CoreML assets from HuggingFace\u2026");
        fetch();
    }
    return repoDir;
}

std::shared_ptr<platform::ml::MLModel> ChatterboxAssetFolder::loadModel(const fs::path& repoDir,
                                                                        std::string_view name) {
    platform::ml::MLModelConfiguration configuration;
    // Every model of the folder is loaded with CPU and GPU compute units; this is the one place
    // that sets them.
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndGPU;
    return platform::ml::MLModel::load(file(repoDir, name), configuration);
}

void ChatterboxAssetFolder::readAuxiliaryFiles(const fs::path& repoDir, const ChatterboxAssetSource& source,
                                               const AppLogger& logger, const std::function<void()>& read) {
    // Offline mode and cancellation rethrow the first failure unchanged; any other failure gets
    // exactly one refetch and retry, and the retry's exception is not caught.
    try {
        read();
    } catch (...) {
        const auto failure = std::current_exception();
        if (ModelHub::offlineMode()) {
            logger.warning("Offline mode: aux assets failed to load and re-fetch blocked. " + describe(failure));
            throw;
        }
        if (RetryPolicy::isCancellation(failure)) throw;
        logger.warning("Aux assets failed to load (" + describe(failure) + "); re-fetching");
        std::error_code error;
        // The files must be deleted first because `fetchMissingAuxiliaryFiles` skips files that
        // exist; removal errors are ignored, so an undeletable file is kept and read again as it
        // is.
        for (const auto name : source.auxFiles) fs::remove(file(repoDir, name), error);
        fetchMissingAuxiliaryFiles(repoDir, source, logger);
        read();
    }
}

}  // namespace tessaphone
