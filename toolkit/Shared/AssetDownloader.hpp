#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/net/HTTPSession.hpp"
#include "platform/net/URL.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Error.hpp"

namespace tessaphone {

/// Fetches single auxiliary files (lexicons, grapheme-to-phoneme resources) from a known address into a
/// known place, once: one GET on the caller's session, no listing, no retry, no resume, no token, no
/// progress. Logs go to the caller's logger.
///
/// Decisions:
///   - It respects the hub's offline switch: while offline, a file that must be fetched is refused with
///     DownloadError networkDisabled ("ensure(<description>)", "fetchData(<description>)") and nothing
///     is sent; an existing file accepted by `skipIfExists` is still returned.
///   - A body received in memory (`fetchData`, the data mode) is read within HFClient::auxiliaryFileLimit:
///     an answer that runs past it fails with DownloadError downloadFailed naming the limit, and
///     nothing is stored.
///   - A good destination is never removed before its replacement is in place: the file mode receives
///     the body into a hidden temporary file in the destination's folder, and the default writer and
///     mover replace the destination in one step (rename). A failure leaves the old file.
namespace AssetDownloader {

/// Stores received bytes at the destination; may throw.
using DataWriter = std::function<void(const std::string& bytes, const std::filesystem::path& destination)>;
/// Moves a received temporary file onto the destination; may throw.
using FileMover =
    std::function<void(const std::filesystem::path& temporaryFile, const std::filesystem::path& destination)>;

/// How the bytes travel and how they are stored.
struct TransferMode {
    enum class Kind { data, file };

    static TransferMode data(DataWriter writer) { return {Kind::data, std::move(writer), {}}; }
    static TransferMode file(FileMover mover) { return {Kind::file, {}, std::move(mover)}; }

    Kind kind = Kind::data;
    DataWriter writer;
    FileMover mover;
};

struct Descriptor {
    std::string description;
    platform::net::URL remoteURL;
    std::filesystem::path destinationURL;
    bool skipIfExists = true;
    TransferMode transferMode;
};

/// "Unexpected response (status <statusCode>) while downloading <description>".
class Error : public tessaphone::Error {
public:
    enum class Kind { invalidResponse };

    static Error invalidResponse(std::string description, int64_t statusCode);

    Kind kind() const noexcept { return Kind::invalidResponse; }
    const std::string& description() const noexcept { return description_; }
    int64_t statusCode() const noexcept { return statusCode_; }
    const std::string& errorDescription() const noexcept { return message(); }

private:
    Error(std::string description, int64_t statusCode);
    std::string description_;
    int64_t statusCode_;
};

/// Writes the bytes atomically (temporary file + rename); creates no folder.
const DataWriter& defaultDataWriter();
/// Renames the temporary file onto the destination, replacing it in one step (across file systems: a
/// copy into the destination's folder first).
const FileMover& defaultFileMover();

/// Makes sure the described file exists and returns its path (see the namespace comment).
std::filesystem::path ensure(const Descriptor& descriptor, platform::net::HTTPSession& session,
                             const AppLogger& logger,
                             const platform::concurrency::CancellationToken& token = {});

/// The body of one GET (any 2xx, an empty body included), not stored.
std::string fetchData(const platform::net::URL& url, const std::string& description,
                      platform::net::HTTPSession& session, const AppLogger& logger,
                      const platform::concurrency::CancellationToken& token = {});

}  // namespace AssetDownloader
}  // namespace tessaphone
