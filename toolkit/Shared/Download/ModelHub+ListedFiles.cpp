// The steps the repository download and the subfolder download share: containment of the listed
// paths, adoption of an old cache and preparation of the folder, and the fetch of one listed file.
#include <algorithm>
#include <fstream>
#include <system_error>

#include "toolkit/Shared/Download/FileDownloader.hpp"
#include "toolkit/Shared/Download/HFClient.hpp"
#include "toolkit/Shared/Download/ModelCache.hpp"
#include "toolkit/Shared/Download/ModelHub.hpp"
#include "toolkit/Shared/Download/UnsafePathError.hpp"

namespace tessaphone::ModelHub::detail {

namespace fs = std::filesystem;

namespace {

/// Whether the listed file is to be skipped because its path below the folder names one of the
/// cache's own files (logged). A path that would leave the folder is not skipped here: it is left
/// to the containment check, which refuses the whole listing.
bool isOwnFileEntry(const RemoteFile& file, const std::optional<std::string>& subPath) {
    const std::string relative = ModelCache::relativePath(file.path, subPath);
    if (!ModelCache::isBookkeepingPath(relative)) return false;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view component = std::string_view(relative).substr(start, end - start);
        if (component.empty() || component == "." || component == "..") return false;
        start = end + 1;
    }
    logger().warning("Skipping listed file " + file.path +
                     ": the name is one the model cache keeps for its own files");
    return true;
}

}  // namespace

void dropBookkeepingEntries(std::vector<RemoteFile>& files, const std::optional<std::string>& subPath) {
    std::erase_if(files, [&](const RemoteFile& file) { return isOwnFileEntry(file, subPath); });
}

std::vector<fs::path> destinations(const ListingTarget& target, std::vector<RemoteFile>& files) {
    std::vector<fs::path> result;
    result.reserve(files.size());
    for (const auto& file : files) {
        if (target.onlyBelowSubPath && target.subPath && !file.path.starts_with(*target.subPath + "/"))
            throw UnsafePathError(target.folder.string(), file.path);
        result.push_back(
            ModelCache::containedPath(target.folder, ModelCache::relativePath(file.path, target.subPath)));
    }
    // Every path is safe: now the ones naming the cache's own files go, with their destinations.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (isOwnFileEntry(files[i], target.subPath)) continue;
        if (kept != i) {
            files[kept] = std::move(files[i]);
            result[kept] = std::move(result[i]);
        }
        ++kept;
    }
    files.resize(kept);
    result.resize(kept);
    return result;
}

void adoptAndPrepare(const ListingTarget& target, const std::vector<RemoteFile>& files,
                     bool includeRepoRootFiles, const HFTreeLister::PageFetcher& fetch) {
    // The adoption may list more files than were asked for; those serve the adoption only.
    const auto adoption = filesForLegacyAdoption(files, target.folder, target.repo, target.revision,
                                                 target.subPath, includeRepoRootFiles, fetch);
    ModelCache::adoptLegacyCache(target.folder, target.revision, adoption, target.subPath);
    if (target.modelsRoot) ModelCache::createDirectoryRobustly(target.folder, *target.modelsRoot);
    ModelCache::prepareForDownload(target.folder, target.revision);
}

FetchOutcome fetchListedFile(const ListingTarget& target, const RemoteFile& file, const fs::path& destination,
                             const ByteProgressCallback& onProgress, const DownloadConfig& config,
                             const std::optional<platform::net::HTTPSessionConfiguration>& configuration,
                             const DownloadContext& context) {
    std::error_code error;
    fs::path partial = destination;
    partial += ".partial";
    // A file is trusted as it is unless a transfer to it was left unfinished beside it: then which of
    // the two is whole is unknown (a bundle holding it counts as incomplete), and the file is fetched
    // again through its partial file, which replaces the copy only once it is complete.
    if (fs::exists(fs::symlink_status(destination, error)) && !fs::exists(fs::symlink_status(partial, error)))
        return FetchOutcome::alreadyPresent;
    if (target.modelsRoot) {
        ModelCache::createDirectoryRobustly(destination.parent_path(), *target.modelsRoot);
    } else {
        fs::create_directories(destination.parent_path());
    }
    if (file.size == 0) {
        std::ofstream(destination, std::ios::binary);
        fs::remove(partial, error);
        fs::remove(FileDownloader::validatorSidecar(partial), error);
        return FetchOutcome::createdEmpty;
    }
    const auto request =
        HFClient::authorizedRequest(fileURL(target.repo, target.revision, file.path), config.timeout);
    const fs::path finished = FileDownloader::download(request, file.path, file.size, partial, onProgress, 4,
                                                       1.0, config, configuration, file.contentID, context);
    moveIntoPlace(finished, destination);
    return FetchOutcome::downloaded;
}

}  // namespace tessaphone::ModelHub::detail
