/*
 * Downloads every file the hub lists below one repository subfolder into a contained local folder,
 * fetching several files at once. Offline mode and an empty subfolder are refused before anything
 * else runs. Under the per-folder lock, the tree is listed with the caller's veto applied. Each
 * listed file is then mapped to a destination, and the folder is prepared. A task group fetches
 * the files, while ConcurrentProgress turns their byte and file counts into the progress handler's
 * calls. The lock lasts until the function returns, so it covers the listing, the preparation and
 * every fetch.
 */
#include <algorithm>
#include <system_error>

#include "platform/concurrency/TaskGroup.hpp"
#include "toolkit/ModelRegistry.hpp"
#include "toolkit/Shared/Download/ConcurrentProgress.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"
#include "toolkit/Shared/Download/FolderLock.hpp"
#include "toolkit/Shared/Download/HFClient.hpp"
#include "toolkit/Shared/Download/ModelCache.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/UnsafePathError.hpp"

namespace tessaphone::ModelHub {

namespace fs = std::filesystem;

void download(Repo repo, const std::string& subdirectory, const fs::path& directory,
              const DownloadConfig& config, const ProgressHandler& progressHandler,
              const ShouldSkip& shouldSkip,
              const std::optional<platform::net::HTTPSessionConfiguration>& configuration,
              const DownloadContext& context) {
    const std::string label = "download(" + folderName(repo) + "/" + subdirectory + ")";
    if (offlineMode()) throw DownloadError::networkDisabled(label);
    if (subdirectory.empty()) throw UnsafePathError::emptySubfolder(directory.string());
    // Per the header's rule, a subdirectory that is absolute, holds "..", or resolves outside
    // `directory` is refused here with UnsafePathError, before anything is written.
    const fs::path subfolder = ModelCache::containedPath(directory, subdirectory);
    const auto& log = detail::logger();

    std::unique_ptr<platform::net::HTTPSession> ownSession;
    // A caller-supplied configuration gets a session owned by this call; it must outlive `fetch`,
    // which borrows it.
    if (configuration) ownSession = std::make_unique<platform::net::HTTPSession>(*configuration);
    platform::net::HTTPSession& session = ownSession ? *ownSession : HFClient::session();
    const auto fetch = HFTreeLister::fetch(session, context.token, context.resolvedClock());

    if (progressHandler) progressHandler(DownloadProgress{0, DownloadPhase::listing()});
    const std::string revision = ModelRegistry::mapRevision(remotePath(repo), tessaphone::revision(repo));
    // Held to the end of the function: other downloads, loads and purges of this subfolder wait,
    // in this process and in others.
    FolderLock lock(subfolder);

    std::vector<RemoteFile> files = HFTreeLister::listTree(
        remotePath(repo), revision, subdirectory,
        [&](const std::string& path, bool) { return !shouldSkip || !shouldSkip(path); }, fetch);
    // onlyBelowSubPath is true, so a listed path outside `subdirectory` is refused; with no models
    // root, parent folders are made plainly.
    const detail::ListingTarget target{repo, revision, subfolder, subdirectory, true, std::nullopt};
    // Runs before adoptAndPrepare, so a bad path refuses the whole listing before the folder is
    // touched. It also drops bookkeeping entries from `files`, keeping `files` and `destinations`
    // index-aligned.
    const std::vector<fs::path> destinations = detail::destinations(target, files);
    detail::adoptAndPrepare(target, files, false, fetch);

    const int64_t n = static_cast<int64_t>(files.size());
    log.info("Found " + std::to_string(n) + " files in " + subdirectory);
    int64_t totalBytes = 0;
    for (const auto& file : files)
        totalBytes += std::max<int64_t>(file.size, 0);
    if (progressHandler) {
        // An empty listing reports 1.0 at once, since no file will ever advance the progress.
        progressHandler(DownloadProgress{n == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, n)});
    }
    ConcurrentProgress progress(ProgressReporter{progressHandler, 1.0}, totalBytes, n);

    const auto fetchOne = [&](int64_t index, const platform::concurrency::CancellationToken& token) {
        const RemoteFile& file = files[static_cast<std::size_t>(index)];
        const ByteProgressCallback live =
            file.size >= 1 && progressHandler ? progress.liveBytesCallback(index) : ByteProgressCallback{};
        // Each task works with a copy of the context that carries the token the task group hands
        // it.
        DownloadContext child = context;
        child.token = token;
        const auto outcome = detail::fetchListedFile(
            target, file, destinations[static_cast<std::size_t>(index)], live, config, configuration, child);
        // A file already on disk still counts as completed with its listed size, but it is not
        // logged.
        if (outcome == detail::FetchOutcome::alreadyPresent) {
            progress.fileCompleted(index, file.size);
            return;
        }
        const int64_t completed = progress.fileCompleted(index, std::max<int64_t>(file.size, 0));
        // Logs every fifth completion and the last one: with n = 12, it logs at 5, 10 and 12.
        if (completed % 5 == 0 || completed == n) {
            log.info("Downloaded " + std::to_string(completed) + "/" + std::to_string(n) + " " +
                     subdirectory + " files");
        }
    };

    if (n > 0) {
        // The worker count is clamped to between 1 and n: a maxConcurrentFiles of 0 gives 1, and 8
        // with n = 3 gives 3.
        const int64_t width = std::min<int64_t>(std::max<int64_t>(config.maxConcurrentFiles, 1), n);
        platform::concurrency::TaskGroup<void> group(static_cast<std::size_t>(width), context.token);
        for (int64_t i = 0; i < n; ++i) {
            // `i` is copied into each task; `fetchOne` and its captures are taken by reference,
            // which is sound because waitAll runs before they go out of scope.
            group.add([&, i](platform::concurrency::CancellationToken token) { fetchOne(i, token); });
        }
        group.waitAll();
    }
    log.info("Downloaded " + subdirectory + " from " + folderName(repo));
}

}  // namespace tessaphone::ModelHub
