/*
 * Makes sure the Supertonic-3 model files and single voice-style files exist under <models
 * root>/<repository folder>, and downloads them through ModelHub when ModelPresence does not
 * report them present. Both paths first build a `fetch` lambda and pass it, with the required file
 * names, to ModelPresence::completeAfterRefresh. Only when that returns false is the lambda run
 * here, and any std::exception it throws is rethrown as Supertonic3Error downloadFailed.
 * loadVoiceStyle feeds the path from downloadVoiceStyle into Supertonic3VoiceStyle::load.
 */
#include "toolkit/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"

#include "toolkit/ModelNames.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/ModelPresence.hpp"
#include "toolkit/TTS/Shared/TtsCacheDirectory.hpp"
#include "toolkit/TTS/Supertonic3/Supertonic3Error.hpp"

namespace fs = std::filesystem;

namespace tessaphone {

namespace {

// A function-local static, so the logger is built once on first use, and C++ makes that first
// construction thread-safe.
const AppLogger& logger() {
    static const AppLogger instance("Supertonic3ResourceDownloader");
    return instance;
}

// Uses the error_code overload, so a filesystem error reads as absent instead of throwing.
bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

fs::path Supertonic3ResourceDownloader::modelsRoot(const std::optional<fs::path>& directory) {
    // With no directory given, this falls back to the shared TTS cache root; an error from that
    // call is not caught here.
    return directory ? *directory : TtsCacheDirectory::defaultCacheRoot();
}

fs::path Supertonic3ResourceDownloader::ensureModels(const std::optional<fs::path>& directory,
                                                     const std::optional<std::string>& veVariant,
                                                     const ProgressHandler& progressHandler) {
    const fs::path root = modelsRoot(directory);
    const fs::path repository = root / folderName(Repo::supertonic3);
    // Captures root, veVariant and progressHandler by reference, which is sound because it only
    // runs inside this call.
    const auto fetch = [&] {
        ModelHub::download(Repo::supertonic3, root, veVariant, {}, DownloadConfig::defaultConfig(), progressHandler);
    };
    // Gets the same fetch and the list of required files; when it returns true, the cache is used
    // as it stands and no download happens here.
    if (ModelPresence::completeAfterRefresh(repository, ModelNames::Supertonic3::requiredFiles(veVariant), fetch, ModelPresence::Completeness::existence)) {
        logger().info("Supertonic-3 assets found in cache at " + repository.string());
        return repository;
    }
    logger().info("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026");
    try {
        // Hub errors become downloadFailed carrying the original message; the folder is then
        // returned without another presence check.
        fetch();
    } catch (const std::exception& error) {
        throw Supertonic3Error::downloadFailed(error.what());
    }
    return repository;
}

fs::path Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice voice,
                                                           const std::optional<fs::path>& directory,
                                                           const ProgressHandler& progressHandler) {
    const fs::path repository = modelsRoot(directory) / folderName(Repo::supertonic3);
    const std::string name = fileName(voice);
    const std::string raw(rawValue(voice));
    const fs::path file = repository / name;
    const auto fetch = [&] {
        // The predicate is true for every path other than `name`; per the header, only that one
        // file is fetched from voice_styles.
        ModelHub::download(Repo::supertonic3, "voice_styles", repository, DownloadConfig::defaultConfig(),
                           progressHandler, [&](const std::string& path) { return path != name; });
    };
    if (ModelPresence::completeAfterRefresh(repository, {name}, fetch, ModelPresence::Completeness::existence)) {
        logger().info("Supertonic-3 voice " + raw + " found in cache");
        return file;
    }
    logger().info("Downloading Supertonic-3 voice " + raw + " from HuggingFace\u2026");
    try {
        fetch();
    } catch (const std::exception& error) {
        throw Supertonic3Error::downloadFailed("voice " + raw + ": " + error.what());
    }
    // A fetch that returns without error is still verified, so a missing file surfaces here as
    // downloadFailed rather than later in Supertonic3VoiceStyle::load.
    if (!present(file)) throw Supertonic3Error::downloadFailed("voice " + raw + " missing after download");
    return file;
}

Supertonic3VoiceStyle Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice voice,
                                                                    const std::optional<fs::path>& directory,
                                                                    const ProgressHandler& progressHandler) {
    return Supertonic3VoiceStyle::load(downloadVoiceStyle(voice, directory, progressHandler));
}

}  // namespace tessaphone
