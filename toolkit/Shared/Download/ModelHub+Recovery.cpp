/*
 * Runs model loads with one purge-and-retry of the repository folder's cache, holding the folder's
 * lock throughout. Each pass first makes sure the required files are present: it downloads when
 * the revision marker disagrees or files are missing, and refreshes stale ones otherwise. A first
 * load failure is classified by classifyFirstFailure: offline mode, cancellation, retryable
 * network errors, unsupported operations and HTTP 4xx refusals rethrow and keep the cache. Any
 * other failure purges the folder and runs the pass once more. A second failure that is not a
 * cancellation logs a size diagnosis before it is rethrown.
 */
#include <chrono>
#include <cstdio>

#include "platform/ml/MLModelError.hpp"
#include "platform/net/DomainError.hpp"
#include "toolkit/ModelNames.hpp"
#include "toolkit/ModelRegistry.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"
#include "toolkit/Shared/Download/FolderLock.hpp"
#include "toolkit/Shared/Download/HFClient.hpp"
#include "toolkit/Shared/Download/ModelCache.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/ModelPresence.hpp"
#include "toolkit/Shared/Download/RetryPolicy.hpp"
#include "toolkit/Shared/MLModelConfigurationUtils.hpp"
#include "toolkit/Shared/SystemInfo.hpp"

namespace tessaphone::ModelHub {
namespace {

namespace fs = std::filesystem;

const AppLogger& log() {
    return detail::logger();
}

void hostReport() {
    SystemInfoReporter::shared().logIfNeeded(log());
}

// The revision the cache marker is compared with; download maps the revision the same way.
std::string expectedRevision(Repo repo) {
    return ModelRegistry::mapRevision(remotePath(repo), revision(repo));
}

/// ["a", "b"]
std::string arrayText(const std::vector<std::string>& names) {
    // An empty list gives "[]"; names are quoted but not escaped.
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += "\"" + names[i] + "\"";
    }
    return text + "]";
}

// Returns true only for a downloadFailed DownloadError whose underlying error is an HTTP-domain
// DomainError with a code from 400 to 499, e.g. 404. A 503, a missing underlying error or any
// other exception type gives false.
bool isHTTPClientError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError& download) {
        if (download.kind() != DownloadError::Kind::downloadFailed || !download.underlying()) return false;
        try {
            std::rethrow_exception(download.underlying());
        } catch (const platform::net::DomainError& underlying) {
            return underlying.domain() == httpErrorDomain && underlying.code() >= 400 &&
                   underlying.code() <= 499;
        } catch (...) {
            return false;
        }
    } catch (...) {
        return false;
    }
}

/// Judges a first failure: returns normally when the folder should be purged and tried again, else
/// rethrows the failure (after the diagnosis, for an operation the runtime cannot run).
void classifyFirstFailure(Repo repo, const fs::path& directory, const std::set<std::string>& requiredFiles,
                          const std::exception_ptr& error, const DownloadContext& context) {
    const std::string text = describe(error);
    // The checks run in a fixed order, so the first one that matches picks the log message; each
    // one rethrows and leaves the cache untouched.
    if (offlineMode()) {
        log().warning("Offline mode: load failed and re-download blocked. " + text);
        std::rethrow_exception(error);
    }
    if (RetryPolicy::isCancellation(error)) {
        log().info("Load cancelled; preserving model cache. " + text);
        std::rethrow_exception(error);
    }
    if (RetryPolicy::isRetryable(error)) {
        log().warning("Load failed with transient network error; preserving model cache for resume. " + text);
        std::rethrow_exception(error);
    }
    if (isUnsupportedOperation(error)) {
        log().warning(
            "Load failed: the model needs an operation this runtime does not support; keeping the "
            "model cache. " +
            text);
        // Retrying cannot help with an unsupported operation, so the size diagnosis is logged
        // right away.
        logLoadFailureSizeDiagnosis(repo, directory, requiredFiles, context);
        std::rethrow_exception(error);
    }
    if (isHTTPClientError(error)) {
        log().warning("Download refused by the server; keeping the model cache. " + text);
        std::rethrow_exception(error);
    }
    // Returning normally here tells the caller to purge the cache and run a second pass.
    log().warning("First load failed: " + text);
    log().info("Deleting cache and re-downloading\u2026");
}

/// The names whose presence decides whether to download: `names`, with the root metadata files the
/// repository download sweeps into the folder (every repository's but Kokoro's).
std::set<std::string> presenceNames(Repo repo, const fs::path& repoFolder, const std::set<std::string>& names) {
    // Leaving Kokoro out matches download, which sweeps root metadata for every repository except
    // Kokoro.
    return repo == Repo::kokoro ? names : ModelPresence::withRootMetadata(repoFolder, names);
}

/// The cache check and download of one pass of loadWithRecovery.
void ensureFiles(Repo repo, const fs::path& directory, const std::set<std::string>& requiredFiles,
                 const std::optional<std::string>& variant, const DownloadConfig& config,
                 const ProgressHandler& progressHandler, const std::set<std::string>& additional,
                 const DownloadContext& context) {
    const fs::path repoFolder = directory / folderName(repo);
    const auto fetch = [&] {
        download(repo, directory, variant, additional, config, progressHandler, std::nullopt, context);
    };
    std::vector<std::string> missing;
    // When the marker disagrees, every required file counts as missing and nothing is refreshed.
    // When it agrees, presence also covers the swept root metadata, and a complete folder gets its
    // stale files refreshed through the same fetch.
    if (ModelCache::markerAgrees(repoFolder, expectedRevision(repo))) {
        const auto presence = ModelPresence::of(repoFolder, presenceNames(repo, repoFolder, requiredFiles));
        missing = presence.missing;
        // Complete, with a transfer left unfinished beside a file: fetched again when the hub answers.
        if (missing.empty()) presence.refresh(repoFolder, fetch);
    } else {
        missing.assign(requiredFiles.begin(), requiredFiles.end());
    }
    if (missing.empty()) {
        log().info("Found " + folderName(repo) + " locally, no download needed");
        return;
    }
    // Offline mode turns missing files into modelMissing instead of a download.
    if (offlineMode()) {
        log().error("Offline mode: required models missing or incomplete at " + repoFolder.string() + ": " +
                    arrayText(missing));
        throw DownloadError::modelMissing(folderName(repo), missing);
    }
    log().info("Models missing or incomplete in cache at " + repoFolder.string() + ": " + arrayText(missing));
    fetch();
}

}  // namespace

// Returns true only for an MLModelError of kind unsupportedOperation; every other exception gives
// false.
bool isUnsupportedOperation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::ml::MLModelError& modelError) {
        return modelError.kind() == platform::ml::MLModelError::Kind::unsupportedOperation;
    } catch (...) {
        return false;
    }
}

void loadWithRecoveryVoid(Repo repo, const fs::path& directory, const std::set<std::string>& requiredFiles,
                          const std::optional<std::string>& variant, const DownloadConfig& config,
                          const ProgressHandler& progressHandler, const std::function<void()>& load,
                          const DownloadContext& context) {
    hostReport();
    const fs::path repoFolder = directory / folderName(repo);
    // The lock covers both passes, the purge between them and both loads.
    FolderLock lock(repoFolder);
    std::set<std::string> additional;
    const auto standard = ModelNames::getRequiredModelNames(repo, variant);
    // Names outside the family's standard set are passed to download as additional names so they
    // are fetched too.
    for (const auto& name : requiredFiles) {
        if (!standard.contains(name)) additional.insert(name);
    }

    ensureFiles(repo, directory, requiredFiles, variant, config, progressHandler, additional, context);
    try {
        // Returning on success skips the purge and the second pass.
        load();
        return;
    } catch (...) {
        // Control leaves this function here unless the failure calls for a purge and retry.
        classifyFirstFailure(repo, directory, requiredFiles, std::current_exception(), context);
    }
    // The purge happens only after a failure that classifyFirstFailure let through.
    ModelCache::purgeCorruptedCache(repoFolder);

    ensureFiles(repo, directory, requiredFiles, variant, config, progressHandler, additional, context);
    try {
        load();
    } catch (...) {
        const auto error = std::current_exception();
        // The second failure is rethrown as it is; only a cancellation skips the diagnosis.
        if (!RetryPolicy::isCancellation(error))
            logLoadFailureSizeDiagnosis(repo, directory, requiredFiles, context);
        throw;
    }
}

LoadedModels loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
                            platform::ml::MLComputeUnits computeUnits,
                            const std::optional<std::string>& variant, const DownloadConfig& config,
                            const ProgressHandler& progressHandler, const DownloadContext& context) {
    hostReport();
    // The models root is created before the lock is taken on the folder inside it.
    fs::create_directories(directory);
    const fs::path repoFolder = directory / folderName(repo);
    FolderLock lock(repoFolder);
    const auto standard = ModelNames::getRequiredModelNames(repo, variant);
    std::set<std::string> extra;
    for (const auto& name : modelNames) {
        if (!standard.contains(name)) extra.insert(name);
    }
    // All names are the family's standard names plus any extra requested names, with duplicates
    // merged by the set.
    std::set<std::string> all = standard;
    all.insert(extra.begin(), extra.end());

    const auto fetch = [&] {
        download(repo, directory, variant, extra, config, progressHandler, std::nullopt, context);
    };
    bool needsDownload = true;
    std::vector<std::string> missing;
    // Missing names are judged by ModelCache::missingModels, the check download itself ends with.
    // The root metadata only matters for the refresh of an otherwise complete folder.
    if (ModelCache::markerAgrees(repoFolder, expectedRevision(repo))) {
        missing = ModelCache::missingModels(repoFolder, all);
        needsDownload = !missing.empty();
        // Everything there, a transfer left unfinished beside a file: fetched again when the hub answers.
        if (!needsDownload) ModelPresence::of(repoFolder, presenceNames(repo, repoFolder, all)).refresh(repoFolder, fetch);
    } else {
        missing.assign(all.begin(), all.end());
    }
    if (needsDownload && offlineMode()) {
        log().error("Offline mode: required models missing at " + repoFolder.string() + ": " +
                    arrayText(missing));
        throw DownloadError::modelMissing(folderName(repo), missing);
    }
    if (needsDownload) {
        log().info("Models not found in cache at " + repoFolder.string());
        fetch();
    } else {
        log().info("Found " + folderName(repo) + " locally, no download needed");
        // With no download, progress jumps straight to 0.5, the end of the download half.
        if (progressHandler) progressHandler(DownloadProgress{0.5, DownloadPhase::downloading(0, 0)});
    }

    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    LoadedModels models;
    // Each load reports 0.5 + 0.5·i/n before it starts, e.g. 0.75 for the third of four models. An
    // empty name list skips the loop, so n is never divided by.
    const auto n = static_cast<double>(modelNames.size());
    for (std::size_t i = 0; i < modelNames.size(); ++i) {
        const std::string& name = modelNames[i];
        const fs::path bundle = repoFolder / name;
        // The bundle layout is validated and cancellation is checked before each load, so a cancel
        // stops between models.
        ModelCache::validateCompiledModelLayout(bundle, name);
        if (progressHandler) {
            progressHandler(
                DownloadProgress{0.5 + 0.5 * static_cast<double>(i) / n, DownloadPhase::compiling(name)});
        }
        context.token.throwIfCancelled();
        const auto start = std::chrono::steady_clock::now();
        models[name] = platform::ml::MLModel::load(bundle, configuration);
        // The elapsed steady-clock time is converted to milliseconds and logged with two decimals.
        const double milliseconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1000;
        char formatted[64];
        std::snprintf(formatted, sizeof formatted, "%.2f", milliseconds);
        log().info("Compiled model " + name + " in " + formatted + " ms :: " + SystemInfo::summary());
    }
    if (progressHandler) progressHandler(DownloadProgress{1.0, DownloadPhase::compiling("")});
    return models;
}

LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
                        platform::ml::MLComputeUnits computeUnits, const std::optional<std::string>& variant,
                        const DownloadConfig& config, const ProgressHandler& progressHandler,
                        const DownloadContext& context) {
    hostReport();
    const fs::path repoFolder = directory / folderName(repo);
    FolderLock lock(repoFolder);
    // The standard names plus the requested ones are used only to classify and diagnose failures.
    std::set<std::string> requiredNames = ModelNames::getRequiredModelNames(repo, variant);
    requiredNames.insert(modelNames.begin(), modelNames.end());
    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler,
                              context);
    } catch (...) {
        // Returns normally only when the first failure calls for a purge and retry; otherwise it
        // rethrows.
        classifyFirstFailure(repo, directory, requiredNames, std::current_exception(), context);
    }
    ModelCache::purgeCorruptedCache(repoFolder);
    try {
        // The second pass starts from a purged folder, so loadModelsOnce finds the marker
        // disagreeing and downloads again.
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler,
                              context);
    } catch (...) {
        const auto error = std::current_exception();
        if (!RetryPolicy::isCancellation(error))
            logLoadFailureSizeDiagnosis(repo, directory, requiredNames, context);
        throw;
    }
}

void logLoadFailureSizeDiagnosis(Repo repo, const fs::path& directory,
                                 const std::set<std::string>& requiredFiles, const DownloadContext& context) {
    // Everything runs inside one try block, so this diagnosis never throws; offline mode skips it.
    try {
        if (offlineMode()) return;
        const fs::path repoFolder = directory / folderName(repo);
        const auto subPath = tessaphone::subPath(repo);
        std::vector<std::string> wanted;
        // For example, sub-path "sub" and name "Enc.mlmodelc" give "sub/Enc.mlmodelc".
        for (const auto& name : requiredFiles)
            wanted.push_back(subPath ? *subPath + "/" + name : name);
        // Accepts an entry equal to or inside a wanted path, and a folder on the way to one, e.g.
        // "sub".
        const auto include = [&](const std::string& path, bool isFolder) {
            for (const auto& w : wanted) {
                if (path == w || path.starts_with(w + "/")) return true;
                if (isFolder && w.starts_with(path + "/")) return true;
            }
            return false;
        };
        std::vector<RemoteFile> listed;
        // A listing failure logs a warning and ends the diagnosis without a verdict.
        try {
            listed = HFTreeLister::listTree(
                remotePath(repo), expectedRevision(repo), subPath.value_or(""), include,
                HFTreeLister::fetch(HFClient::session(), context.token, context.resolvedClock()));
        } catch (...) {
            log().warning("Load-failure size diagnosis unavailable: " + describe(std::current_exception()));
            return;
        }
        // Compares the published sizes of the listed files with the local copies under the folder.
        const auto undersized = ModelCache::undersizedFiles(listed, repoFolder, subPath);
        if (!undersized.empty()) {
            std::string joined;
            for (std::size_t i = 0; i < undersized.size(); ++i)
                joined += (i > 0 ? ", " : "") + undersized[i];
            log().error(
                "Load still failing and " + std::to_string(undersized.size()) + " " + folderName(repo) +
                " file(s) are smaller than their published HuggingFace size \u2014 the cache is truncated; "
                "clear it (ModelHub.clearCache) and re-download: " +
                joined);
        } else {
            // When no file is short, the log says that downloading again cannot fix the failure.
            log().error(
                "Load still failing but all " + std::to_string(listed.size()) + " required " +
                folderName(repo) +
                " files match their published HuggingFace sizes \u2014 the download is intact and "
                "re-downloading cannot fix this. The model likely cannot run on this hardware/OS; try a "
                "different precision or variant.");
        }
    } catch (...) {
        // The diagnosis only logs.
    }
}

}  // namespace tessaphone::ModelHub
