/*
 * Holds the hub entry points shared by the downloads. The offline switch and the session forward
 * to HFClient. fetchFile and fetchWithAuth refuse while offline, before delegating to
 * FileDownloader or HFClient. Cache clearing deletes folders and swallows every error. The detail
 * helpers build a listed file's hub URL and move a finished partial file onto its destination.
 */
#include "toolkit/Shared/Download/ModelHub.hpp"

#include <system_error>

#include "platform/net/PercentEncoding.hpp"
#include "platform/net/URLCharacterSet.hpp"
#include "platform/sys/StandardPaths.hpp"
#include "toolkit/ModelRegistry.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"
#include "toolkit/Shared/Download/FileDownloader.hpp"
#include "toolkit/Shared/Download/FolderLock.hpp"
#include "toolkit/Shared/Download/HFClient.hpp"

namespace tessaphone::ModelHub {
namespace {

namespace fs = std::filesystem;

// Passed as the timeout of the authorised request that fetchWithAuth builds.
constexpr double fetchTimeout = 1800;

}  // namespace

bool offlineMode() {
    return HFClient::offlineMode();
}

void setOfflineMode(bool offline) {
    HFClient::setOfflineMode(offline);
}

platform::net::HTTPSession& session() {
    return HFClient::session();
}

std::string fetchFile(const platform::net::URL& url, const std::string& description, int64_t maxAttempts,
                      double minBackoff, const DownloadContext& context,
                      const std::optional<int64_t>& listedBytes) {
    // The offline check comes first, so no request is made while the switch is set.
    if (offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    return FileDownloader::fetchData(url, description, maxAttempts, minBackoff, std::nullopt, context,
                                     listedBytes);
}

platform::net::HTTPSession::DataResult fetchWithAuth(const platform::net::URL& url,
                                                     const DownloadContext& context) {
    if (offlineMode()) throw DownloadError::networkDisabled("fetchWithAuth(" + url.absoluteString() + ")");
    // The body is read within HFClient::wholeBodyLimit, and the absolute URL names the transfer in
    // errors.
    return HFClient::dataWithin(session(), HFClient::authorizedRequest(url, fetchTimeout),
                                HFClient::wholeBodyLimit, url.absoluteString(), context.token);
}

void clearCache(Repo repo, const fs::path& directory) {
    const fs::path folder = directory / folderName(repo);
    std::error_code ignored;
    // symlink_status makes a dangling link count as present. When nothing is there, the function
    // returns without taking the lock.
    if (!fs::exists(fs::symlink_status(folder, ignored))) return;
    // Not while a download or load of the folder runs, here or in another process.
    FolderLock lock(folder);
    // Errors are ignored; remove_all on a symbolic link removes the link itself, not its target.
    fs::remove_all(folder, ignored);
}

void clearAllCaches() {
    std::error_code ignored;
    // Each removal sits in its own try block, so an exception from the first location does not
    // stop the second, and neither leaves the function.
    try {
        fs::remove_all(platform::sys::applicationSupportDirectory() / "Tessaphone" / "Models", ignored);
    } catch (const std::exception&) {
    }
    try {
        fs::remove_all(platform::sys::homeDirectory() / ".cache" / "tessaphone", ignored);
    } catch (const std::exception&) {
    }
    detail::logger().info("All model caches cleared");
}

namespace detail {

const AppLogger& logger() {
    // A function-local static, built once on first use; C++ makes that initialisation thread-safe.
    static const AppLogger instance("DownloadUtils");
    return instance;
}

platform::net::URL fileURL(Repo repo, const std::string& revision, const std::string& listedPath) {
    const auto encoded =
        platform::net::percentEncode(listedPath, platform::net::URLCharacterSet::urlPathAllowed());
    // When percent-encoding yields nothing, the raw listed path goes into the address.
    const std::string address = ModelRegistry::baseURL() + "/" +
                                ModelRegistry::mapRepoPath(remotePath(repo)) + "/resolve/" + revision + "/" +
                                encoded.value_or(listedPath);
    auto url = platform::net::URL::parse(address);
    // An address the URL parser rejects throws ModelRegistry::Error invalidURL, carrying that
    // address.
    if (!url) throw ModelRegistry::Error::invalidURL(address);
    return *url;
}

void moveIntoPlace(const fs::path& finished, const fs::path& destination) {
    std::error_code error;
    // A plain file at the destination is replaced by this rename; only a failure falls through.
    fs::rename(finished, destination, error);
    if (!error) return;
    // Something that rename cannot replace (a folder) stands in the way: clear it and move again.
    std::error_code ignored;
    // symlink_status keeps a link to a folder from counting as a folder, so such a link reaches
    // the throw below.
    if (fs::is_directory(fs::symlink_status(destination, ignored))) {
        fs::remove_all(destination, ignored);
        // This rename uses the throwing overload, so a second failure propagates as
        // filesystem_error.
        fs::rename(finished, destination);
        return;
    }
    // Carries both paths and the first rename's error code.
    throw fs::filesystem_error("cannot move into place", finished, destination, error);
}

}  // namespace detail
}  // namespace tessaphone::ModelHub
