/*
 * Makes sure the files a language pack needs are present in a local cache folder, fetching them
 * from the ruvediDev repository when missing. `ensureModels` checks the required files. When they
 * are complete it removes the other precision's flow-LM bundle and backfills small files:
 * bos_before_voice.bin, and for 24-layer languages speaker_proj_weight.bin and
 * encoder_recover_pinv.bin. Otherwise it downloads the pack folder, filtered by `shouldSkipAsset`.
 * Mimi encoders and individual voices are fetched by their own functions. Optional fetches log and
 * swallow their failures but always rethrow cancellation, so a cancelled download still stops the
 * caller.
 */
#include "toolkit/TTS/RuvediDEV/Assets/RuvediDevResourceDownloader.hpp"

#include <exception>
#include <system_error>
#include <vector>

#include "toolkit/ModelNames.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AssetDownloader.hpp"
#include "toolkit/Shared/Download/ModelCache.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/RetryPolicy.hpp"
#include "toolkit/Shared/Error.hpp"
#include "toolkit/TTS/RuvediDEV/RuvediDEVError.hpp"
#include "toolkit/TTS/Shared/TtsCacheDirectory.hpp"

namespace tessaphone::RuvediDevResourceDownloader {

namespace fs = std::filesystem;
namespace Names = ModelNames::RuvediDEV;

namespace {

// One logger per process, created on first use.
const AppLogger& logger() {
    static const AppLogger instance("RuvediDevResourceDownloader");
    return instance;
}

// Held as std::string so it can be joined with + when building repository paths.
const std::string constantsBin(Names::constantsBinDir);

std::string describeCurrent() { return describe(std::current_exception()); }

// Only languages with 24 transformer layers get the extra voice-clone files.
bool is24Layer(RuvediDevLanguage language) { return transformerLayers(language) == 24; }

/// The flow-LM bundle the other precision uses.
std::string unusedFlowlmVariant(RuvediDevPrecision kept) {
    // Keeping fp16 names the int8 flow-LM file for removal; keeping int8 names the fp16 one.
    return std::string(Names::flowlmStepFile(kept == RuvediDevPrecision::fp16 ? RuvediDevPrecision::int8
                                                                              : RuvediDevPrecision::fp16));
}

void removeUnusedFlowlmVariant(const fs::path& languageFolder, RuvediDevPrecision keeping) {
    const std::string bundle = unusedFlowlmVariant(keeping);
    const fs::path path = languageFolder / bundle;
    // The error_code overloads turn failures into log lines instead of exceptions. An error from
    // exists returns silently.
    std::error_code error;
    if (!fs::exists(path, error)) return;
    fs::remove_all(path, error);
    if (error) {
        logger().warning("Failed to remove unused RuvediDEV variant " + bundle + ": " + error.message());
    } else {
        logger().info("Removed unused RuvediDEV variant on disk: " + bundle);
    }
}

/// One GET of a repository file at revision "main" (no retry, no token), written atomically to
/// `target`; returns the byte count.
std::size_t fetchSingleFile(const std::string& remotePath, const std::string& description, const fs::path& target,
                            const std::string& infoLine, const DownloadContext& context) {
    // Always fetches from revision "main". An empty infoLine skips the log line.
    const auto url = ModelHub::detail::fileURL(Repo::ruvediDev, "main", remotePath);
    if (!infoLine.empty()) logger().info(infoLine);
    const std::string body =
        AssetDownloader::fetchData(url, description, ModelHub::session(), logger(), context.token);
    // The returned byte count is only used in log messages.
    AssetDownloader::defaultDataWriter()(body, target);
    return body.size();
}

// A pack's path in the repository is the same as its local subfolder name.
std::string packPath(RuvediDevLanguage language) { return repoSubdirectory(language); }

void ensureBosBeforeVoice(RuvediDevLanguage language, const fs::path& languageRoot, const DownloadContext& context) {
    const fs::path folder = languageRoot / constantsBin;
    const fs::path file = folder / "bos_before_voice.bin";
    // An existing file counts as done; its size and content are not checked.
    if (fs::exists(file)) return;
    fs::create_directories(folder);
    const std::string name(rawValue(language));
    const auto bytes = fetchSingleFile(packPath(language) + "/constants_bin/bos_before_voice.bin",
                                       "bos_before_voice.bin (" + name + ")", file,
                                       "Backfilling bos_before_voice.bin for cached " + name + " pack...", context);
    logger().info("Wrote bos_before_voice.bin (" + std::to_string(bytes) + " bytes)");
}

void ensureSpeakerProjWeight(RuvediDevLanguage language, const fs::path& languageRoot,
                             const DownloadContext& context) {
    const std::string name(rawValue(language));
    const std::string fileName(Names::speakerProjWeightFile);
    // Everything, including creating the folder, sits inside the try, so any failure other than
    // cancellation ends as a debug log.
    try {
        const fs::path folder = languageRoot / constantsBin;
        const fs::path file = folder / fileName;
        if (fs::exists(file)) return;
        fs::create_directories(folder);
        const auto bytes = fetchSingleFile(packPath(language) + "/" + constantsBin + "/" + fileName,
                                           fileName + " (" + name + ")", file, "", context);
        logger().info("Backfilled speaker_proj_weight.bin for " + name + " (" + std::to_string(bytes) + " bytes)");
    } catch (...) {
        // Cancellation is rethrown so the caller's cancel is not swallowed as a missing optional
        // file.
        if (RetryPolicy::isCancellation(std::current_exception())) throw;
        logger().debug("No speaker_proj_weight.bin for " + name + " (" + describeCurrent() +
                       "); voice cloning there is unaffected or unsupported.");
    }
}

void ensureEncoderRecoverPinv(const fs::path& repoDir, const DownloadContext& context) {
    const std::string fileName(Names::encoderRecoverPinvFile);
    const fs::path file = repoDir / fileName;
    if (fs::exists(file)) return;
    // This file sits at the repository root, shared by all languages, so its remote path is just
    // the file name.
    fs::create_directories(repoDir);
    const auto bytes = fetchSingleFile(fileName, fileName, file,
                                       "Fetching encoder_recover_pinv.bin (voice-clone reprojection)...", context);
    logger().info("Wrote encoder_recover_pinv.bin (" + std::to_string(bytes) + " bytes)");
}

void tryEnsureEncoderRecoverPinv(const fs::path& repoDir, const DownloadContext& context) {
    try {
        ensureEncoderRecoverPinv(repoDir, context);
    } catch (...) {
        if (RetryPolicy::isCancellation(std::current_exception())) throw;
        logger().warning("Failed to fetch encoder_recover_pinv.bin: " + describeCurrent() +
                         ". Non-English live voice cloning will not re-project correctly until it is available; "
                         "other paths are unaffected.");
    }
}

fs::path cacheRoot(const std::optional<fs::path>& directory) {
    // Without an explicit directory, the shared TTS cache folder is used; `ensure` is called to
    // provide it.
    return directory ? *directory : TtsCacheDirectory::ensure();
}

// Splits on '/' and drops empty pieces: "a//b/" gives ["a", "b"] and "" gives []. For "", start 0
// <= 0, find returns npos, the empty piece is dropped and the loop breaks.
std::vector<std::string> pathComponents(const std::string& path) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const auto piece = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) components.push_back(piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return components;
}

bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

fs::path repositoryFolder(const std::optional<fs::path>& directory) {
    return cacheRoot(directory) / "Models" / "pocket-tts";
}

// Skips ".DS_Store", "verify.wav" and anything in or named like a .mlpackage. Only the first
// ".mlmodelc" component is matched against `required`: "fr/x.mlmodelc/w.bin" is skipped unless
// "x.mlmodelc" is required. Any path with a component exactly "constants" is skipped;
// "constants_bin" is not.
bool shouldSkipAsset(const std::string& path, const std::set<std::string>& required) {
    const auto components = pathComponents(path);
    if (!components.empty()) {
        const auto& last = components.back();
        if (last == ".DS_Store" || last == "verify.wav" || endsWith(last, ".mlpackage")) return true;
    }
    if (path.find(".mlpackage/") != std::string::npos) return true;
    for (const auto& component : components) {
        if (endsWith(component, ".mlmodelc")) {
            if (!required.contains(component)) return true;
            break;
        }
    }
    for (const auto& component : components) {
        if (component == "constants") return true;
    }
    return false;
}

fs::path ensureModels(RuvediDevLanguage language, const std::optional<fs::path>& directory,
                      RuvediDevPrecision precision, RuvediDevModelPlacement placement,
                      const ProgressHandler& progressHandler, const DownloadContext& context) {
    const fs::path repoDir = repositoryFolder(directory);
    const fs::path languageFolder = repoDir / repoSubdirectory(language);
    const auto required = Names::requiredModels(precision, placement);
    const std::string name(rawValue(language));
    const std::string precisionName(caseName(precision));

    // An empty list of incomplete files means every required file for this precision and placement
    // is already cached.
    if (ModelCache::incompleteFiles(languageFolder, required).empty()) {
        logger().info("RuvediDEV " + name + " (" + precisionName + ") models found in cache");
        removeUnusedFlowlmVariant(languageFolder, precision);
        // A failed backfill only warns, because shipped snapshot voices still work without this
        // file.
        try {
            ensureBosBeforeVoice(language, languageFolder, context);
        } catch (...) {
            if (RetryPolicy::isCancellation(std::current_exception())) throw;
            logger().warning("Failed to backfill bos_before_voice.bin for " + name + ": " + describeCurrent() +
                             ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot "
                             "voices are unaffected.");
        }
        if (is24Layer(language)) {
            ensureSpeakerProjWeight(language, languageFolder, context);
            tryEnsureEncoderRecoverPinv(repoDir, context);
        }
        return languageFolder;
    }

    logger().info("Downloading RuvediDEV " + name + " (" + precisionName + ") language pack from HuggingFace (" +
                  repoSubdirectory(language) + ")...");
    // The skip predicate captures `required` by reference, which stays valid for the duration of
    // this synchronous call.
    ModelHub::download(
        Repo::ruvediDev, repoSubdirectory(language), repoDir, DownloadConfig::defaultConfig(), progressHandler,
        [&required](const std::string& path) { return shouldSkipAsset(path, required); }, std::nullopt, context);
    // Pruning runs after a download too, in case the other precision's bundle was already on disk.
    removeUnusedFlowlmVariant(languageFolder, precision);

    const std::string stateFile(Names::pocketStateFile);
    // The state model is never downloaded, so this placement fails after the download unless the
    // file was installed by hand.
    if (placement == RuvediDevModelPlacement::aneState && !fs::exists(languageFolder / stateFile)) {
        throw RuvediDEVError::modelNotFound(
            stateFile + " is required for the ane-state placement and is not published in the repository; "
                        "install a locally built multifunction state model (pocket_flowlm_mf_state.mlmodelc) as " +
            (languageFolder / stateFile).string());
    }
    // After a fresh download only the shared encoder file is fetched here.
    if (is24Layer(language)) tryEnsureEncoderRecoverPinv(repoDir, context);
    return languageFolder;
}

fs::path ensureMimiEncoder(const std::optional<fs::path>& directory, const DownloadContext& context) {
    const fs::path repoDir = repositoryFolder(directory);
    const std::string bundle(Names::mimiEncoderFile);
    const fs::path target = repoDir / bundle;
    // Any existing target, file or folder, counts as cached; this path does no completeness check.
    if (fs::exists(target)) {
        logger().info("Mimi encoder found in cache");
        return target;
    }
    fs::create_directories(repoDir);
    logger().info("Downloading Mimi encoder for voice cloning...");
    ModelHub::download(Repo::ruvediDev, bundle, repoDir, DownloadConfig::defaultConfig(), {}, {}, std::nullopt,
                       context);
    // A repository without the encoder leaves at most an empty folder, which must not pass for a
    // cached encoder on the next call.
    if (!ModelCache::incompleteFiles(repoDir, {bundle}).empty()) {
        std::error_code ignored;
        // Removal errors are ignored so the download failure below is the error the caller sees.
        fs::remove_all(target, ignored);
        throw RuvediDEVError::downloadFailed("Failed to download Mimi encoder model");
    }
    return target;
}

std::optional<fs::path> ensurePackMimiEncoder(RuvediDevLanguage language, const std::optional<fs::path>& directory,
                                              const DownloadContext& context) {
    const std::string name(rawValue(language));
    try {
        const fs::path repoDir = repositoryFolder(directory);
        const std::string sub = repoSubdirectory(language) + "/" + std::string(Names::mimiEncoderV3File);
        const fs::path target = repoDir / sub;
        const std::set<std::string> requiredFiles{sub};
        // The path is relative to the repository root because it includes the language subfolder.
        if (ModelCache::incompleteFiles(repoDir, requiredFiles).empty()) return target;
        fs::create_directories(repoDir);
        logger().info("Downloading per-language Mimi encoder for " + name + " voice cloning...");
        auto download = [&] {
            ModelHub::download(Repo::ruvediDev, sub, repoDir, DownloadConfig::defaultConfig(), {}, {}, std::nullopt,
                               context);
        };
        download();
        // A bundle left incomplete by a resumed transfer is deleted and downloaded once more from
        // scratch.
        if (!ModelCache::incompleteFiles(repoDir, requiredFiles).empty()) {
            logger().warning("Per-language Mimi encoder bundle for " + name +
                             " is corrupt after resume; clearing and re-downloading once...");
            std::error_code ignored;
            fs::remove_all(target, ignored);
            download();
        }
        if (ModelCache::incompleteFiles(repoDir, requiredFiles).empty()) return target;
        logger().warning("Per-language Mimi encoder unavailable or incomplete for " + name +
                         "; falling back to the shared encoder + reprojection.");
        // Returning nothing tells the caller to use the shared encoder with reprojection; only
        // cancellation escapes as an exception.
        return std::nullopt;
    } catch (...) {
        if (RetryPolicy::isCancellation(std::current_exception())) throw;
        logger().warning("Failed to fetch per-language Mimi encoder for " + name + ": " + describeCurrent() +
                         ". Falling back to the shared encoder + reprojection.");
        return std::nullopt;
    }
}

RuvediDevVoiceData ensureVoice(const std::string& voice, RuvediDevLanguage language, const fs::path& languageRoot,
                               const DownloadContext& context) {
    // The file is named after the cleaned name. loadVoice cleans `voice` again and arrives at the
    // same name.
    const std::string cleaned = RuvediDevConstantsLoader::cleanVoiceName(voice);
    if (cleaned.empty()) throw RuvediDEVError::processingFailed("Invalid voice name: " + voice);
    const std::string fileName = cleaned + ".safetensors";
    const fs::path file = languageRoot / constantsBin / fileName;
    // A cached file is loaded without any network access. If that load throws, the error
    // propagates and the file stays on disk.
    if (fs::exists(file)) return RuvediDevConstantsLoader::loadVoice(voice, languageRoot);

    const std::string name(rawValue(language));
    const auto bytes = fetchSingleFile(packPath(language) + "/constants_bin/" + fileName,
                                       cleaned + " voice prompt (" + name + ")", file,
                                       "Downloading voice '" + cleaned + "' for " + name + " from HuggingFace (" +
                                           fileName + ")...",
                                       context);
    // Integer KB: 1,536,000 bytes logs as 1500 KB.
    logger().info("Downloaded voice '" + cleaned + "' (" + std::to_string(bytes / 1024) + " KB)");
    try {
        return RuvediDevConstantsLoader::loadVoice(voice, languageRoot);
    } catch (...) {
        // A voice that cannot load would otherwise be taken as cached on every later call.
        std::error_code ignored;
        // Removal errors are ignored so the original load error is what gets rethrown.
        fs::remove(file, ignored);
        throw;
    }
}

}  // namespace tessaphone::RuvediDevResourceDownloader
