/*
 * Each ensure function checks a folder under the cache root for a list of files and fetches what
 * is absent. Any fetch or request error is wrapped in StyleTTS2Error::downloadFailed with a short
 * description. The default set, the token buckets and the G2P assets go through ModelHub with a
 * variant name; the lexicon cache is one file fetched by URL through AssetDownloader. The cache
 * root is the caller's directory when given, else the shared speech-synthesis root.
 */
#include "toolkit/TTS/StyleTTS2/StyleTTS2ResourceDownloader.hpp"

#include <string>

#include "platform/net/URL.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/ModelRegistry.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AssetDownloader.hpp"
#include "toolkit/Shared/Download/DownloadConfig.hpp"
#include "toolkit/Shared/Download/HFClient.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/ModelPresence.hpp"
#include "toolkit/TTS/Shared/TtsCacheDirectory.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Error.hpp"

namespace fs = std::filesystem;

namespace tessaphone::StyleTTS2ResourceDownloader {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("StyleTTS2ResourceDownloader");
    return instance;
}

constexpr std::string_view lexiconFileName = "us_lexicon_cache.json";

fs::path cacheRoot(const std::optional<fs::path>& directory) {
    return directory ? *directory : TtsCacheDirectory::defaultCacheRoot();
}

std::string description(const std::exception_ptr& error) { return describe(error); }

}  // namespace

fs::path ensureDefaultModels(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler) {
    const fs::path root = cacheRoot(directory);
    const fs::path repo = root / folderName(Repo::styletts2);
    const auto fetch = [&] {
        ModelHub::download(Repo::styletts2, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
    };
    // Errors raised inside completeAfterRefresh are not wrapped; only the explicit fetch below
    // becomes downloadFailed.
    if (ModelPresence::completeAfterRefresh(repo, ModelNames::StyleTTS2::requiredModels(), fetch, ModelPresence::Completeness::existence)) {
        logger().info("StyleTTS2 default models found in cache at " + repo.string());
        return repo;
    }
    logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026");
    try {
        fetch();
    } catch (...) {
        throw StyleTTS2Error::downloadFailed(description(std::current_exception()));
    }
    return repo;
}

void ensureBucket(int64_t forT, const fs::path& repo) {
    const auto files = ModelNames::StyleTTS2::bucketModels(forT);
    if (files.empty()) throw StyleTTS2Error::noBucketAvailable(forT);
    // The models root is the repository folder less as many components as the folder name has.
    fs::path root = repo;
    const std::string name = folderName(Repo::styletts2);
    // Empty components from doubled or trailing slashes are skipped, and each real component
    // climbs one level. A name "a/b" turns R/a/b back into R, the same root ensureDefaultModels
    // passes to ModelHub.
    size_t start = 0;
    while (start <= name.size()) {
        const size_t slash = name.find('/', start);
        const size_t end = slash == std::string::npos ? name.size() : slash;
        if (end > start) root = root.parent_path();
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    const auto fetch = [&] {
        // The bucket is fetched as the variant "t" followed by the size, for example "t128",
        // without a progress handler.
        ModelHub::download(Repo::styletts2, root, "t" + std::to_string(forT), {}, DownloadConfig::defaultConfig());
    };
    if (ModelPresence::completeAfterRefresh(repo, files, fetch, ModelPresence::Completeness::existence)) return;
    // The missing count only feeds the log line; an existence check that fails with an error is
    // counted as missing.
    int64_t missing = 0;
    std::error_code error;
    for (const auto& file : files)
        if (!fs::exists(repo / file, error)) ++missing;
    logger().info("Fetching StyleTTS2 bucket T=" + std::to_string(forT) + " (" + std::to_string(missing) +
                  " bundles)");
    try {
        fetch();
    } catch (...) {
        throw StyleTTS2Error::downloadFailed("bucket T=" + std::to_string(forT) + " \u2014 " +
                                             description(std::current_exception()));
    }
}

void ensureG2PAssets(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler) {
    const fs::path root = cacheRoot(directory);
    const fs::path folder = root / folderName(Repo::kokoro);
    const auto fetch = [&] {
        ModelHub::download(Repo::kokoro, root, std::string("g2p-only"), {}, DownloadConfig::defaultConfig(),
                           progressHandler);
    };
    if (ModelPresence::completeAfterRefresh(folder, ModelNames::G2P::requiredModels(), fetch, ModelPresence::Completeness::existence)) return;
    logger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026");
    try {
        fetch();
    } catch (...) {
        throw StyleTTS2Error::downloadFailed("kokoro G2P assets: " + description(std::current_exception()));
    }
}

fs::path ensureLexiconCache(const std::optional<fs::path>& directory) {
    const fs::path folder = cacheRoot(directory) / folderName(Repo::kokoro);
    // The folder is created before the existence check, and a creation error escapes unwrapped
    // because it lies outside the try.
    fs::create_directories(folder);
    const fs::path destination = folder / lexiconFileName;
    std::error_code error;
    // The check uses an error_code, so a failing check reads as absent and leads to a download
    // rather than an exception.
    if (fs::exists(destination, error)) return destination;
    try {
        // The address is the registry base, the mapped kokoro repository path and /resolve/main/,
        // followed by the file name.
        const std::string address = ModelRegistry::baseURL() + "/" +
                                    ModelRegistry::mapRepoPath(remotePath(Repo::kokoro)) + "/resolve/main/" +
                                    std::string(lexiconFileName);
        const auto url = platform::net::URL::parse(address);
        // An unparsable address is thrown inside the try, so it also reaches the caller as
        // downloadFailed.
        if (!url) throw ModelRegistry::Error::invalidURL(address);
        AssetDownloader::Descriptor descriptor{std::string(lexiconFileName), *url, destination, true,
                                               AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter())};
        AssetDownloader::ensure(descriptor, HFClient::session(), logger());
    } catch (...) {
        throw StyleTTS2Error::downloadFailed(std::string(lexiconFileName) + ": " +
                                             description(std::current_exception()));
    }
    return destination;
}

}  // namespace tessaphone::StyleTTS2ResourceDownloader
