#include <algorithm>
#include <fstream>
#include <system_error>

#include "platform/concurrency/TaskGroup.hpp"
#include "toolkit/ModelRegistry.hpp"
#include "toolkit/Shared/Download/ConcurrentProgress.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"
#include "toolkit/Shared/Download/FileDownloader.hpp"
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
    const fs::path subfolder = ModelCache::containedPath(directory, subdirectory);
    const auto& log = detail::logger();

    std::unique_ptr<platform::net::HTTPSession> ownSession;
    if (configuration) ownSession = std::make_unique<platform::net::HTTPSession>(*configuration);
    platform::net::HTTPSession& session = ownSession ? *ownSession : HFClient::session();
    const auto fetch = HFTreeLister::fetch(session, context.token);

    if (progressHandler) progressHandler(DownloadProgress{0, DownloadPhase::listing()});
    const std::string revision = ModelRegistry::mapRevision(remotePath(repo), tessaphone::revision(repo));
    FolderLock lock(subfolder);

    std::vector<RemoteFile> files = HFTreeLister::listTree(
        remotePath(repo), revision, subdirectory,
        [&](const std::string& path, bool) { return !shouldSkip || !shouldSkip(path); }, fetch);
    // Every listed path must stay inside the subfolder (a listed path p is stored at directory/p).
    for (const auto& file : files) {
        if (!file.path.starts_with(subdirectory + "/")) throw UnsafePathError(subfolder.string(), file.path);
        ModelCache::containedPath(subfolder, file.path.substr(subdirectory.size() + 1));
    }
    std::set<std::string> requested;
    for (const auto& file : files)
        requested.insert(file.path);

    const auto adoption =
        detail::filesForLegacyAdoption(files, subfolder, repo, revision, subdirectory, false, fetch);
    ModelCache::adoptLegacyCache(subfolder, revision, adoption, subdirectory);
    ModelCache::prepareForDownload(subfolder, revision);
    std::erase_if(files, [&](const RemoteFile& file) { return !requested.contains(file.path); });

    const int64_t n = static_cast<int64_t>(files.size());
    log.info("Found " + std::to_string(n) + " files in " + subdirectory);
    int64_t totalBytes = 0;
    for (const auto& file : files)
        totalBytes += std::max<int64_t>(file.size, 0);
    if (progressHandler) {
        progressHandler(DownloadProgress{n == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, n)});
    }
    ConcurrentProgress progress(ProgressReporter{progressHandler, 1.0}, totalBytes, n);

    const auto fetchOne = [&](int64_t index, const RemoteFile& file,
                              const platform::concurrency::CancellationToken& token) {
        const fs::path destination = ModelCache::containedPath(directory, file.path);
        const ByteProgressCallback live =
            file.size >= 1 && progressHandler ? progress.liveBytesCallback(index) : ByteProgressCallback{};
        std::error_code error;
        if (fs::exists(fs::symlink_status(destination, error))) {
            progress.fileCompleted(index, file.size);
            return;
        }
        fs::create_directories(destination.parent_path());
        if (file.size == 0) {
            std::ofstream(destination, std::ios::binary);
        } else {
            const auto request =
                HFClient::authorizedRequest(detail::fileURL(repo, revision, file.path), config.timeout);
            fs::path partial = destination;
            partial += ".partial";
            DownloadContext child = context;
            child.token = token;
            const fs::path finished =
                FileDownloader::download(request, file.path, file.size, partial, live, 4, 1.0, config,
                                         configuration, file.contentID, child);
            detail::moveIntoPlace(finished, destination);
        }
        const int64_t completed = progress.fileCompleted(index, std::max<int64_t>(file.size, 0));
        if (completed % 5 == 0 || completed == n) {
            log.info("Downloaded " + std::to_string(completed) + "/" + std::to_string(n) + " " +
                     subdirectory + " files");
        }
    };

    if (n > 0) {
        const int64_t width = std::min<int64_t>(std::max<int64_t>(config.maxConcurrentFiles, 1), n);
        platform::concurrency::TaskGroup<void> group(static_cast<std::size_t>(width), context.token);
        for (int64_t i = 0; i < n; ++i) {
            group.add([&, i](platform::concurrency::CancellationToken token) {
                fetchOne(i, files[static_cast<std::size_t>(i)], token);
            });
        }
        group.waitAll();
    }
    log.info("Downloaded " + subdirectory + " from " + folderName(repo));
}

}  // namespace tessaphone::ModelHub
