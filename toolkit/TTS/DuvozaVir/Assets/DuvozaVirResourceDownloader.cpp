/*
 * Locates the on-disk model cache and fetches whatever is missing from it: the stage model
 * repository for a variant, voice packs, English lexicons, and the shared, Mandarin and Japanese
 * G2P assets. Each ensure function checks local files first and downloads only what is absent,
 * either through ModelHub for whole repositories or bundles, or through single-file addresses
 * built by singleFileAddress. ensureModels runs the cache migration coordinator before its
 * completeness check, so legacy bundles are replaced first. Optional assets return nullopt on
 * failure while required ones let the error propagate, and cancellation errors are rethrown rather
 * than absorbed by those fallbacks.
 */
#include "toolkit/TTS/DuvozaVir/Assets/DuvozaVirResourceDownloader.hpp"

#include "platform/net/URL.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Graphemes.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/ModelRegistry.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/AssetDownloader.hpp"
#include "toolkit/Shared/Download/HFClient.hpp"
#include "toolkit/Shared/Download/ModelCache.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/TTS/DuvozaVir/Assets/DuvozaVirModelCacheMigration.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirConstants.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirVoicePack.hpp"
#include "toolkit/TTS/Shared/TtsCacheDirectory.hpp"

namespace fs = std::filesystem;

namespace tessaphone::DuvozaVirResourceDownloader {

namespace {

constexpr size_t kVoicePackBytes = 522240;

const AppLogger& logger() {
    static const AppLogger instance("DuvozaVirResourceDownloader");
    return instance;
}

// The error_code overload makes any filesystem error read as absent, so a path that cannot be
// inspected leads to a fresh download instead of a throw.
bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// An address that does not parse throws ModelRegistry invalidURL.
platform::net::URL parsedAddress(const std::string& text) {
    const auto url = platform::net::URL::parse(text);
    if (!url) throw ModelRegistry::Error::invalidURL(text);
    return *url;
}

/// One GET, the body written atomically ("Cached <description> (<n> KB)").
void directFetch(const std::string& description, const std::string& hubPath, const fs::path& destination) {
    // Always addresses DuvozaVirConstants::g2pRemoteRepo; the KB figure logged is the body size
    // divided by 1024, rounded down.
    const auto url = parsedAddress(singleFileAddress(DuvozaVirConstants::g2pRemoteRepo, hubPath));
    const auto body = AssetDownloader::fetchData(url, description, HFClient::session(), logger());
    platform::sys::writeFileAtomically(destination, body);
    logger().info("Cached " + description + " (" + std::to_string(body.size() / 1024) + " KB)");
}

// Hands a single-file download to AssetDownloader::ensure; fileTransfer selects the file-moving
// transfer mode instead of the in-memory data writer, and the returned path is whatever ensure
// reports.
fs::path descriptorFetch(const std::string& description, const std::string& repositoryId, const std::string& hubPath,
                         const fs::path& destination, bool fileTransfer) {
    AssetDownloader::Descriptor descriptor{
        description, parsedAddress(singleFileAddress(repositoryId, hubPath)), destination, true,
        fileTransfer ? AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover())
                     : AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter())};
    return AssetDownloader::ensure(descriptor, HFClient::session(), logger());
}

// Returns nullopt when the address does not parse or the request fails in any way other than
// cancellation, which propagates; *status is set only when a response arrives, so callers reset it
// before each call.
std::optional<std::string> fetchBody(const std::string& address, int* status) {
    const auto url = platform::net::URL::parse(address);
    if (!url) return std::nullopt;
    try {
        platform::net::HTTPRequest request(*url);
        auto result = HFClient::dataWithin(HFClient::session(), request, HFClient::wholeBodyLimit, address);
        *status = static_cast<int>(result.response.statusCode);
        return std::move(result.body);
    } catch (const platform::concurrency::CancellationError&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

// Only mandarin and japanese have their own required sets; every other variant uses the default
// set.
const std::set<std::string>& requiredSet(DuvozaVirVariant variant) {
    switch (variant) {
        case DuvozaVirVariant::mandarin: return ModelNames::DuvozaVir::requiredModelsZh();
        case DuvozaVirVariant::japanese: return ModelNames::DuvozaVir::requiredModelsJa();
        default: return ModelNames::DuvozaVir::requiredModels();
    }
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown error";
    }
}

/// Every required name present, and every stage bundle with its program and weights (the layout check
/// of the model cache only asks for "coremldata.bin", which a download writes before the weights).
bool isComplete(const fs::path& repoDirectory, const std::set<std::string>& required) {
    if (!ModelCache::incompleteFiles(repoDirectory, required).empty()) return false;
    for (const auto& name : ModelNames::DuvozaVir::requiredCoreMLModels())
        if (!present(repoDirectory / name / "model.mil") || !present(repoDirectory / name / "weights" / "weight.bin"))
            return false;
    return true;
}

}  // namespace

// The members each multilingual G2P bundle must hold for ensureMultilingualG2PAssets to skip
// downloading it.
const std::vector<std::string>& compiledBundleFiles() {
    static const std::vector<std::string> files = {"coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin",
                                                   "analytics/coremldata.bin"};
    return files;
}

// An explicit directory is used as given; otherwise the TTS cache directory with
// modelsSubdirectory appended.
fs::path modelsRoot(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    return TtsCacheDirectory::ensure() / std::string(modelsSubdirectory);
}

fs::path repositoryDirectory(DuvozaVirVariant variant, const std::optional<fs::path>& directory) {
    return modelsRoot(directory) / folderName(repo(variant));
}

// For example repository "r" and hub path "voices/x.bin" give baseURL, "/", the mapped form of
// "r", then "/resolve/main/voices/x.bin"; the branch is always main.
std::string singleFileAddress(std::string_view repositoryId, std::string_view hubPath) {
    return ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(repositoryId) + "/resolve/main/" +
           std::string(hubPath);
}

fs::path ensureModels(DuvozaVirVariant variant, const std::optional<fs::path>& directory,
                      const ProgressHandler& progressHandler) {
    const auto root = modelsRoot(directory);
    const auto repoDirectory = repositoryDirectory(variant, directory);
    const auto& required = requiredSet(variant);
    // Runs before the completeness check so legacy bundles are swapped first; the migration's own
    // download may already complete the cache.
    DuvozaVirModelCacheMigrationCoordinator::shared().repairIfNeeded(repo(variant), root, repoDirectory, progressHandler);
    // Bundles are checked for completeness, not mere existence: a bundle an interrupted download left
    // without its weights would otherwise fail every load and never be fetched again.
    if (isComplete(repoDirectory, required)) {
        logger().info("vontrake Kokoro models (" + std::string(rawValue(variant)) + ") found in cache at " +
                      repoDirectory.string());
        return repoDirectory;
    }
    logger().info("Downloading vontrake Kokoro models (" + std::string(rawValue(variant)) + ") from HuggingFace...");
    // Returns the directory without checking completeness again after the download.
    ModelHub::download(repo(variant), root, std::nullopt, {}, DownloadConfig{}, progressHandler);
    return repoDirectory;
}

fs::path ensureVoicePack(const std::string& voice, const fs::path& repoDirectory, DuvozaVirVariant variant) {
    std::string sanitized;
    // Keeps only underscores, letters and numbers, compared by grapheme: "../x y" becomes "xy", so
    // no path separators reach the file name.
    for (const auto character : platform::text::characters(voice))
        if (character == "_" || platform::text::isLetter(character) || platform::text::isNumber(character))
            sanitized += character;
    if (sanitized.empty()) throw DuvozaVirError::downloadFailed("Invalid voice name: " + voice);
    const std::string file = (useVoicesSubdir(variant) ? "voices/" : "") + sanitized + ".bin";
    const auto destination = repoDirectory / file;
    // A cached file is returned without checking its size.
    if (present(destination)) return destination;
    fs::create_directories(destination.parent_path());
    const std::string variantName(rawValue(variant));
    logger().info("Downloading voice pack '" + sanitized + "' (" + variantName + ") from HuggingFace...");

    const auto repository = repo(variant);
    const auto folder = subPath(repository);
    // Every not-found path reports the requested name as given, together with the variant's known
    // voices.
    const auto notFound = [&] { return DuvozaVirError::voiceNotFound(voice, variant, knownVoices(variant)); };
    std::string address;
    try {
        // If building the address throws ModelRegistry::Error, address stays empty and the fetch
        // below goes ahead with it.
        address = singleFileAddress(remotePath(repository), folder ? *folder + "/" + file : file);
    } catch (const ModelRegistry::Error&) {
    }
    logger().debug("Fetching " + sanitized + " voice pack from " + address);
    int status = 0;
    const auto body = fetchBody(address, &status);
    // A binary body is accepted only with a 2xx status and exactly kVoicePackBytes bytes; anything
    // else falls through.
    if (body && status >= 200 && status < 300 && body->size() == kVoicePackBytes) {
        platform::sys::writeFileAtomically(destination, *body);
        logger().info("Downloaded voice pack '" + sanitized + "' (" + std::to_string(body->size() / 1024) + " KB)");
        return destination;
    }
    // Variants that keep voices in a subfolder have no JSON fallback.
    if (useVoicesSubdir(variant)) throw notFound();

    std::string jsonAddress;
    try {
        jsonAddress = singleFileAddress(remotePath(repository), "voices/" + sanitized + ".json");
    } catch (const ModelRegistry::Error&) {
    }
    logger().debug("Fetching " + sanitized + " voice pack (json) from " + jsonAddress);
    status = 0;
    // The JSON fallback reads "voices/<name>.json" from the repository root, without the subPath
    // prefix used for the binary.
    const auto json = fetchBody(jsonAddress, &status);
    if (!json || status < 200 || status >= 300) throw notFound();
    std::optional<DuvozaVirVoicePack> pack;
    try {
        // Any parse failure maps to voiceNotFound, so a malformed remote file is reported like a
        // missing voice.
        pack.emplace(DuvozaVirVoicePack::loadFromJSON(*json));
    } catch (...) {
        throw notFound();
    }
    // The converted binary form is what gets cached, so later calls find the .bin and skip both
    // fetches.
    platform::sys::writeFileAtomically(destination, pack->binaryData());
    logger().info("Converted voice pack '" + sanitized + "' from voices/" + sanitized + ".json (" +
                  std::to_string(json->size() / 1024) + " KB \u2192 510 KB)");
    return destination;
}

std::optional<fs::path> ensureEnglishLexicon(const std::optional<fs::path>& directory, bool british) {
    // On success returns the folder holding the file, not the file itself.
    const std::string file = british ? "gb_lexicon_cache.json" : "us_lexicon_cache.json";
    try {
        const auto folder = modelsRoot(directory) / folderName(Repo::kokoro);
        fs::create_directories(folder);
        if (!present(folder / file)) descriptorFetch(file, remotePath(Repo::kokoro), file, folder / file, false);
        return folder;
    } catch (const platform::concurrency::CancellationError&) {
        throw;
    } catch (...) {
        // Any other failure, including one creating the folder, yields nullopt with a warning
        // instead of an error.
        logger().warning("English lexicon cache unavailable (" + describe(std::current_exception()) +
                         ") \u2014 falling back to BART G2P only");
        return std::nullopt;
    }
}

// Unlike ensureEnglishLexicon, failures propagate and the result is the file path.
fs::path ensureLexiconCache(const std::string& fileName, const std::optional<fs::path>& directory) {
    const auto folder = modelsRoot(directory) / folderName(Repo::kokoro);
    fs::create_directories(folder);
    if (!present(folder / fileName)) descriptorFetch(fileName, remotePath(Repo::kokoro), fileName, folder / fileName, false);
    return folder / fileName;
}

void ensureG2PAssets(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler) {
    const auto root = modelsRoot(directory);
    const auto folder = root / folderName(Repo::kokoro);
    bool complete = true;
    // Stops checking at the first missing name; any missing name triggers one ModelHub download
    // with the "g2p-only" argument rather than per-file fetches.
    for (const auto& name : ModelNames::G2P::requiredModels()) complete = complete && present(folder / name);
    if (complete) return;
    logger().info("Downloading shared kokoro G2P assets from HuggingFace...");
    ModelHub::download(Repo::kokoro, root, std::string("g2p-only"), {}, DownloadConfig{}, progressHandler);
}

void ensureMultilingualG2PAssets(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler) {
    const auto folder = modelsRoot(directory) / folderName(Repo::kokoro);
    for (const auto& name : ModelNames::MultilingualG2P::requiredModels()) {  // ascending
        bool complete = true;
        // A bundle counts as present only with every compiledBundleFiles member; otherwise that
        // bundle alone is downloaded by name.
        for (const auto& member : compiledBundleFiles()) complete = complete && present(folder / name / member);
        if (complete) continue;
        logger().info("Downloading " + name + " from HuggingFace...");
        ModelHub::download(Repo::kokoro, name, folder, DownloadConfig{}, progressHandler, nullptr);
    }
}

fs::path ensureMandarinG2P(const fs::path& repoDirectory, const ProgressHandler&) {
    const auto folder = repoDirectory / std::string(DuvozaVirConstants::g2pSubdir);
    fs::create_directories(folder);
    // Pairs of local file name and remote file name, which may differ; each missing local file is
    // fetched from g2pRemoteSubdir plus the remote name, and failures propagate.
    const std::pair<std::string_view, std::string_view> files[] = {
        {DuvozaVirConstants::g2pPinyinPhrasesFile, DuvozaVirConstants::g2pPinyinPhrasesRemoteFile},
        {DuvozaVirConstants::g2pPinyinSingleFile, DuvozaVirConstants::g2pPinyinSingleRemoteFile}};
    for (const auto& [local, remote] : files) {
        if (present(folder / local)) continue;
        logger().info("Downloading Mandarin G2P asset '" + std::string(remote) + "' from " +
                      std::string(DuvozaVirConstants::g2pRemoteRepo) + "/ANE-zh/assets/...");
        directFetch("Mandarin G2P asset " + std::string(remote),
                    std::string(DuvozaVirConstants::g2pRemoteSubdir) + "/" + std::string(remote), folder / local);
    }
    return folder;
}

std::optional<fs::path> ensureMandarinJiebaHmm(const fs::path& repoDirectory) {
    const auto folder = repoDirectory / std::string(DuvozaVirConstants::g2pSubdir);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        logger().warning("Could not create jieba HMM cache dir: " + error.message());
        return std::nullopt;
    }
    // Stops at the first asset that cannot be fetched and returns nullopt; files fetched before it
    // stay cached and are skipped on the next call.
    for (const auto name : {DuvozaVirConstants::jiebaHmmStartFile, DuvozaVirConstants::jiebaHmmTransFile,
                            DuvozaVirConstants::jiebaHmmEmitFile}) {
        const std::string remote(name);
        if (present(folder / remote)) continue;
        try {
            logger().info("Downloading jieba HMM asset '" + remote + "' from " +
                          std::string(DuvozaVirConstants::g2pRemoteRepo) + "/ANE-zh/assets/...");
            directFetch("jieba HMM asset " + remote, "ANE-zh/assets/" + remote, folder / remote);
        } catch (const platform::concurrency::CancellationError&) {
            throw;
        } catch (...) {
            logger().warning("Jieba HMM asset '" + remote + "' unavailable (" + describe(std::current_exception()) +
                             "); HMM segmentation disabled.");
            return std::nullopt;
        }
    }
    return folder;
}

std::optional<fs::path> ensureMandarinG2pw(const fs::path& repoDirectory) {
    const auto folder = repoDirectory / std::string(DuvozaVirConstants::g2pwSubdir);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        logger().info("g2pW assets unavailable (could not create cache dir: " + error.message() + ")");
        return std::nullopt;
    }
    // Folder creation and fetch failures other than cancellation give nullopt with an info log
    // rather than an error.
    for (const auto name : {DuvozaVirConstants::g2pwVocabFile, DuvozaVirConstants::g2pwPolyphonicCharsFile}) {
        const std::string remote(name);
        if (present(folder / remote)) continue;
        try {
            directFetch("Mandarin g2pW asset " + remote, std::string(DuvozaVirConstants::g2pwRemoteSubdir) + "/" + remote,
                        folder / remote);
        } catch (const platform::concurrency::CancellationError&) {
            throw;
        } catch (...) {
            logger().info("g2pW asset '" + remote + "' unavailable (" + describe(std::current_exception()) +
                          ") \u2014 Mandarin G2P will run dict-only");
            return std::nullopt;
        }
    }
    // The model bundle is only looked for, not downloaded here, so without it the function returns
    // nullopt even when both files are cached.
    const auto bundle = folder / std::string(DuvozaVirConstants::g2pwModelBundle);
    if (present(bundle)) return folder;
    logger().info("g2pW CoreML bundle missing at " + bundle.string() + " \u2014 Mandarin G2P will run dict-only");
    return std::nullopt;
}

fs::path ensureJapaneseG2P(const fs::path& repoDirectory) {
    const auto folder = repoDirectory / std::string(DuvozaVirConstants::g2pSubdir);
    fs::create_directories(folder);
    for (const auto& name : DuvozaVirConstants::japaneseG2PFiles()) {
        const auto file = folder / name;
        // A cached file is kept only if JapaneseMecabDictionary::validateAsset accepts it; a
        // rejected one is deleted and fetched again through the file-transfer path, whose errors
        // propagate.
        if (present(file)) {
            try {
                JapaneseMecabDictionary::validateAsset(name, file);
                continue;
            } catch (const std::exception& failure) {
                logger().warning("Cached Japanese G2P asset '" + name + "' rejected (" + failure.what() +
                                 "); re-downloading");
                std::error_code ignored;
                fs::remove(file, ignored);
            }
        }
        logger().info("Downloading Japanese G2P asset '" + name + "' from " +
                      std::string(DuvozaVirConstants::g2pRemoteRepo) + "/ANE-ja/assets/...");
        descriptorFetch("Japanese G2P asset " + name, std::string(DuvozaVirConstants::g2pRemoteRepo),
                        std::string(DuvozaVirConstants::japaneseG2PRemoteSubdir) + "/" + name, file, true);
    }
    return folder;
}

}  // namespace tessaphone::DuvozaVirResourceDownloader
