#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/ml/MLComputeUnits.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/net/HTTPSession.hpp"
#include "platform/net/HTTPSessionConfiguration.hpp"
#include "platform/net/URL.hpp"
#include "toolkit/Repo.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/DownloadConfig.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"
#include "toolkit/Shared/Download/HFTreeLister.hpp"
#include "toolkit/Shared/Download/RemoteFile.hpp"

namespace tessaphone {

/// The model road: repository and subfolder downloads into the models folder, loading with recovery,
/// the authorised single-file fetches, the offline switch and cache clearing. All operations block the
/// calling thread; `context` carries the caller's cancellation (and, for tests, the clock of the retry
/// back-off and the stall-watchdog queue). Logs go to the "DownloadUtils" category.
///
/// Decisions others rely on:
///   - Listed paths are refused (UnsafePathError, nothing written) when absolute, with "..", or
///     resolving outside the target folder; so is a subfolder argument of that kind.
///   - A fetched file is checked against the listing's SHA-256 ("lfs.oid") or git-blob SHA-1 ("oid")
///     before it is moved into place; a mismatch deletes it and fails the attempt (retried).
///   - Downloads, loads and purges of one folder are serialised by a per-folder lock (FolderLock),
///     between threads and between processes sharing the models folder.
///   - A load that fails because the runtime lacks an operation (MLModelError unsupportedOperation), and
///     a download that fails with an HTTP client error (400-499), keep the cache: no purge, no second
///     download.
namespace ModelHub {

/// The offline switch (stored in HFClient): while set, every hub access refuses with DownloadError
/// networkDisabled before sending anything.
bool offlineMode();
void setOfflineMode(bool offline);

/// Whether a load failed because the runtime lacks an operation (MLModelError unsupportedOperation):
/// a gap of our runtime rather than a broken download.
bool isUnsupportedOperation(const std::exception_ptr& error);

/// The shared hub session (HFClient::session()).
platform::net::HTTPSession& session();

using ShouldSkip = std::function<bool(const std::string& repositoryPath)>;
using LoadedModels = std::map<std::string, std::shared_ptr<platform::ml::MLModel>>;

/// Brings the files the family of `repo` needs (its required names for `variant` plus
/// `additionalModelNames`, with their bundles and small metadata files) into directory/folderName(repo),
/// one file at a time, resuming interrupted files. Progress: 0 (listing) to 0.5. On return every
/// required name exists. Throws DownloadError networkDisabled ("download(<folder>)") while offline,
/// the listing's, cache's and file download's errors, UnsafePathError, ModelRegistry::Error,
/// DownloadError modelNotFound (first missing name).
void download(Repo repo, const std::filesystem::path& directory,
              const std::optional<std::string>& variant = std::nullopt,
              const std::set<std::string>& additionalModelNames = {}, const DownloadConfig& config = {},
              const ProgressHandler& progressHandler = {},
              const std::optional<platform::net::HTTPSessionConfiguration>& configuration = std::nullopt,
              const DownloadContext& context = {});

/// Fetches everything the hub lists below `subdirectory` of the repository into directory/subdirectory
/// (a listed path p lands at directory/p), up to `config.maxConcurrentFiles` files at once, leaving out
/// the files and folders `shouldSkip` vetoes. Progress: 0 to 1. Throws networkDisabled
/// ("download(<folder>/<subdirectory>)") while offline.
void download(Repo repo, const std::string& subdirectory, const std::filesystem::path& directory,
              const DownloadConfig& config, const ProgressHandler& progressHandler,
              const ShouldSkip& shouldSkip,
              const std::optional<platform::net::HTTPSessionConfiguration>& configuration = std::nullopt,
              const DownloadContext& context = {});

/// The include rule of the repository download's main listing.
HFTreeLister::IncludeRule repoIncludeRule(const std::optional<std::string>& subPath,
                                          const std::vector<std::string>& patterns, bool sweepsRootMetadata);

/// Makes sure directory/folderName(repo) holds `requiredFiles` (downloading when not), runs `load`, and
/// when that fails (outside offline mode, not cancelled, not transient, not unsupported, not an HTTP
/// client error) purges the folder, downloads and loads once more. Returns what `load` returned.
void loadWithRecoveryVoid(Repo repo, const std::filesystem::path& directory,
                          const std::set<std::string>& requiredFiles,
                          const std::optional<std::string>& variant, const DownloadConfig& config,
                          const ProgressHandler& progressHandler, const std::function<void()>& load,
                          const DownloadContext& context = {});

template <class Load>
auto loadWithRecovery(Repo repo, const std::filesystem::path& directory,
                      const std::set<std::string>& requiredFiles, const std::optional<std::string>& variant,
                      const DownloadConfig& config, const ProgressHandler& progressHandler, Load&& load,
                      const DownloadContext& context = {}) -> decltype(load()) {
    using Result = decltype(load());
    if constexpr (std::is_void_v<Result>) {
        loadWithRecoveryVoid(
            repo, directory, requiredFiles, variant, config, progressHandler, [&] { load(); }, context);
    } else {
        std::optional<Result> result;
        loadWithRecoveryVoid(
            repo, directory, requiredFiles, variant, config, progressHandler, [&] { result.emplace(load()); },
            context);
        return std::move(*result);
    }
}

/// The compiled bundles `modelNames` of directory/folderName(repo), loaded with one shared configuration
/// (the compute units, low-precision accumulation allowed), keyed by name; with the same recovery as
/// loadWithRecovery around loadModelsOnce. Progress 0.5 to 1 while loading.
LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames,
                        const std::filesystem::path& directory, platform::ml::MLComputeUnits computeUnits,
                        const std::optional<std::string>& variant = std::nullopt,
                        const DownloadConfig& config = {}, const ProgressHandler& progressHandler = {},
                        const DownloadContext& context = {});

/// One attempt of loadModels, without recovery.
LoadedModels loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                            const std::filesystem::path& directory, platform::ml::MLComputeUnits computeUnits,
                            const std::optional<std::string>& variant = std::nullopt,
                            const DownloadConfig& config = {}, const ProgressHandler& progressHandler = {},
                            const DownloadContext& context = {});

/// After a second failed load: compares local sizes with the listing and logs whether the cache is
/// truncated or intact. Silent while offline; never throws.
void logLoadFailureSizeDiagnosis(Repo repo, const std::filesystem::path& directory,
                                 const std::set<std::string>& requiredFiles,
                                 const DownloadContext& context = {});

/// The body of a small file on the hub, with retries and content checks. Refuses while offline
/// ("fetchFile(<description>)"). The body is read within `listedBytes` when the caller knows the
/// file's size, else within HFClient::wholeBodyLimit.
std::string fetchFile(const platform::net::URL& url, const std::string& description, int64_t maxAttempts = 4,
                      double minBackoff = 1.0, const DownloadContext& context = {},
                      const std::optional<int64_t>& listedBytes = std::nullopt);

/// One authorised GET, unjudged but for its size: the body is read within HFClient::wholeBodyLimit
/// (past it: DownloadError downloadFailed with the URL as path). Refuses while offline
/// ("fetchWithAuth(<url>)").
platform::net::HTTPSession::DataResult fetchWithAuth(const platform::net::URL& url,
                                                     const DownloadContext& context = {});

/// Removes directory/folderName(repo) under its folder lock; never fails.
void clearCache(Repo repo, const std::filesystem::path& directory);

/// Removes the default models folder (<Application Support>/Tessaphone/Models) and the synthesis cache
/// (~/.cache/tessaphone); logs "All model caches cleared"; never fails.
void clearAllCaches();

namespace detail {

/// The listed files followed by the remote entries of an unmarked old cache's local files (nothing
/// added when the folder is no such cache).
std::vector<RemoteFile> filesForLegacyAdoption(const std::vector<RemoteFile>& files,
                                               const std::filesystem::path& folder, Repo repo,
                                               const std::string& revision,
                                               const std::optional<std::string>& subPath,
                                               bool includeRepoRootFiles,
                                               const HFTreeLister::PageFetcher& fetch);

/// The folder the files of one listing land in, and how they get there.
struct ListingTarget {
    Repo repo;
    std::string revision;
    /// A listed path p lands at folder / ModelCache::relativePath(p, subPath).
    std::filesystem::path folder;
    std::optional<std::string> subPath;
    /// A listed path not below subPath is refused (the subfolder download), rather than stored under
    /// its own path (the repository root files of the repository download).
    bool onlyBelowSubPath = false;
    /// The repository download's models root: folders are made with ModelCache::createDirectoryRobustly
    /// below it. Without one (the subfolder download) parents are made plainly.
    std::optional<std::filesystem::path> modelsRoot;
};

/// Removes the listed files whose path below the folder (ModelCache::relativePath) names one of the
/// cache's own files (ModelCache::isBookkeepingPath), each with a warning: what a listing says is
/// outside input, and the client's own files are never taken from it. A path that would leave the
/// folder is kept, for the containment check that follows to refuse.
void dropBookkeepingEntries(std::vector<RemoteFile>& files, const std::optional<std::string>& subPath);

/// Where each listed file goes, in order. Refuses the whole listing (UnsafePathError) before anything
/// is written when one path would leave the folder; then drops from `files` (and the result) the
/// entries that name the cache's own files, as dropBookkeepingEntries does.
std::vector<std::filesystem::path> destinations(const ListingTarget& target, std::vector<RemoteFile>& files);

/// Adopts what an unmarked old cache in the folder already holds (filesForLegacyAdoption, then
/// ModelCache::adoptLegacyCache), then makes the folder ready for the revision (prepareForDownload).
/// `files` stays the list to fetch: the entries listed for the adoption only serve it.
void adoptAndPrepare(const ListingTarget& target, const std::vector<RemoteFile>& files,
                     bool includeRepoRootFiles, const HFTreeLister::PageFetcher& fetch);

enum class FetchOutcome { alreadyPresent, createdEmpty, downloaded };

/// Brings one listed file to `destination`: nothing when something is there already; an empty file
/// without a request when its size is 0; else the resumable download (4 attempts, 1 s back-off,
/// partial file "<destination>.partial", checked against the listing's digest) moved into place.
FetchOutcome fetchListedFile(const ListingTarget& target, const RemoteFile& file,
                             const std::filesystem::path& destination, const ByteProgressCallback& onProgress,
                             const DownloadConfig& config,
                             const std::optional<platform::net::HTTPSessionConfiguration>& configuration,
                             const DownloadContext& context);

/// The hub address of a listed file: base/mappedRepo/resolve/revision/<percent-encoded path>.
platform::net::URL fileURL(Repo repo, const std::string& revision, const std::string& listedPath);

/// Moves a finished partial file onto its destination in one step (rename), replacing what is there.
void moveIntoPlace(const std::filesystem::path& finished, const std::filesystem::path& destination);

const AppLogger& logger();

}  // namespace detail
}  // namespace ModelHub
}  // namespace tessaphone
