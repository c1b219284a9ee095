/*
 * Fetches single files in one of two ways. The body either arrives in memory and is passed to a
 * writer, or is streamed into a hidden temporary file that a mover puts in place. fetchData also
 * returns plain bodies without storing them. ensure checks skipIfExists and the offline switch
 * before it makes any folder or sends any request. Both transfer modes and fetchData end in
 * checkResponse, which turns a status outside 200 to 299 into an AssetDownloader::Error.
 * TemporaryFile removes its path whenever it leaves scope, so neither a failed stream nor a failed
 * cross-device copy leaves a partial file behind.
 */
#include "toolkit/Shared/AssetDownloader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/sys/AtomicFile.hpp"
#include "platform/sys/Uuid.hpp"
#include "platform/sys/WriteAll.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"
#include "toolkit/Shared/Download/HFClient.hpp"

namespace tessaphone::AssetDownloader {
namespace {

namespace fs = std::filesystem;

void checkResponse(const platform::net::HTTPResponse& response, const std::string& description) {
    // For example, 204 passes, while 304 and 404 both throw, carrying the description and status.
    if (response.statusCode < 200 || response.statusCode > 299) {
        throw Error::invalidResponse(description, response.statusCode);
    }
}

fs::path temporarySibling(const fs::path& destination) {
    // For example, "/cache/lex.txt" becomes "/cache/.lex.txt.<uuid>.download". Staying in the same
    // folder keeps a later rename on one file system, and the UUID keeps concurrent downloads of
    // the same file apart.
    return destination.parent_path() /
           ("." + destination.filename().string() + "." + platform::sys::makeUuidString() + ".download");
}

/// Removes the temporary file when the transfer does not hand it over.
struct TemporaryFile {
    fs::path path;
    ~TemporaryFile() {
        // The error_code overload keeps the destructor from throwing, even during stack unwinding.
        // After a successful move there is simply nothing left to remove.
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

}  // namespace

Error::Error(std::string description, int64_t statusCode)
    : tessaphone::Error("Unexpected response (status " + std::to_string(statusCode) + ") while downloading " +
                        description),
      description_(std::move(description)),
      statusCode_(statusCode) {}

Error Error::invalidResponse(std::string description, int64_t statusCode) {
    return Error(std::move(description), statusCode);
}

const DataWriter& defaultDataWriter() {
    // Built once on first use, and shared by every caller that asks for the default writer.
    static const DataWriter writer = [](const std::string& bytes, const fs::path& destination) {
        platform::sys::writeFileAtomically(destination, bytes);
    };
    return writer;
}

const FileMover& defaultFileMover() {
    static const FileMover mover = [](const fs::path& temporaryFile, const fs::path& destination) {
        std::error_code error;
        fs::rename(temporaryFile, destination, error);
        if (!error) return;
        // Only a cross-device failure falls back to copying; any other rename error is thrown as
        // filesystem_error.
        if (error != std::errc::cross_device_link) {
            throw fs::filesystem_error("cannot move into place", temporaryFile, destination, error);
        }
        // Another file system: copy beside the destination, then replace it in one step.
        TemporaryFile sibling{temporarySibling(destination)};
        // Copying into the destination's folder puts the copy on the destination's file system, so
        // the following rename replaces the file in one step. If the copy or the rename throws,
        // sibling's destructor removes the partial copy.
        fs::copy_file(temporaryFile, sibling.path);
        fs::rename(sibling.path, destination);
        // An error removing the source is ignored, because the destination is already in place.
        fs::remove(temporaryFile, error);
    };
    return mover;
}

fs::path ensure(const Descriptor& descriptor, platform::net::HTTPSession& session, const AppLogger& logger,
                const platform::concurrency::CancellationToken& token) {
    const fs::path& destination = descriptor.destinationURL;
    std::error_code error;
    // With the error_code overload, a path whose existence cannot be checked counts as missing and
    // is fetched again, rather than throwing.
    if (descriptor.skipIfExists && fs::exists(destination, error)) return destination;
    if (HFClient::offlineMode())
        throw DownloadError::networkDisabled("ensure(" + descriptor.description + ")");

    // Existing folders are accepted; a folder that cannot be made throws before anything is
    // requested.
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
    logger.info("Downloading " + descriptor.description + "\u2026");
    const platform::net::HTTPRequest request(descriptor.remoteURL);

    if (descriptor.transferMode.kind == TransferMode::Kind::data) {
        // The whole body is read into memory within HFClient::auxiliaryFileLimit, and only a 2xx
        // response reaches the writer.
        auto [body, response] =
            HFClient::dataWithin(session, request, HFClient::auxiliaryFileLimit, descriptor.description, token);
        checkResponse(response, descriptor.description);
        descriptor.transferMode.writer(body, destination);
    } else {
        TemporaryFile temporary{temporarySibling(destination)};
        // O_EXCL makes the open fail rather than reuse a file that already has this name.
        // O_CLOEXEC keeps the descriptor out of child processes.
        const int fd = ::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::system_error(errno, std::generic_category(), "open " + temporary.path.string());
        platform::net::HTTPSession::StreamHandlers handlers;
        int writeError = 0;
        int64_t status = 0;
        // Records the status so that onData can tell whether the chunks that follow belong to a
        // good response.
        handlers.onResponse = [&](const platform::net::HTTPResponse& response) {
            status = response.statusCode;
            return true;
        };
        handlers.onData = [&](std::string_view chunk) {
            // The chunks of a non-2xx body are accepted but not written, so the temporary file
            // only ever holds a good body.
            if (status < 200 || status > 299) return true;  // the body of an error is not kept
            // The write error is kept so the catch below can report it as a write failure with the
            // file's path, instead of whatever the session throws.
            writeError = platform::sys::writeAll(fd, chunk);
            return writeError == 0;
        };
        // Held in an optional because the response is only known inside the try block.
        std::optional<platform::net::HTTPResponse> response;
        try {
            response.emplace(session.stream(request, handlers, token));
        } catch (...) {
            ::close(fd);
            if (writeError != 0) {
                throw std::system_error(writeError, std::generic_category(),
                                        "write " + temporary.path.string());
            }
            throw;
        }
        // Closing before checkResponse means a bad status never leaks the descriptor. A bad status
        // is reported ahead of a close failure.
        const bool closed = ::close(fd) == 0;
        checkResponse(*response, descriptor.description);
        if (!closed)
            throw std::system_error(errno, std::generic_category(), "close " + temporary.path.string());
        // Once the mover has moved the finished file away, temporary's destructor finds nothing to
        // remove.
        descriptor.transferMode.mover(temporary.path, destination);
    }
    logger.info("Cached " + descriptor.description + " at " + destination.string());
    return destination;
}

std::string fetchData(const platform::net::URL& url, const std::string& description,
                      platform::net::HTTPSession& session, const AppLogger& logger,
                      const platform::concurrency::CancellationToken& token) {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchData(" + description + ")");
    logger.debug("Fetching " + description + " from " + url.absoluteString());
    auto [body, response] = HFClient::dataWithin(session, platform::net::HTTPRequest(url),
                                                 HFClient::auxiliaryFileLimit, description, token);
    checkResponse(response, description);
    // A structured binding is not moved from implicitly on return, so std::move avoids copying the
    // body.
    return std::move(body);
}

}  // namespace tessaphone::AssetDownloader
