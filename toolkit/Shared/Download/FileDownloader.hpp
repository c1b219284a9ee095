#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/net/HTTPRequest.hpp"
#include "platform/net/HTTPResponse.hpp"
#include "platform/net/HTTPSession.hpp"
#include "platform/net/HTTPSessionConfiguration.hpp"
#include "platform/net/URL.hpp"
#include "toolkit/Shared/Download/DownloadConfig.hpp"
#include "toolkit/Shared/Download/DownloadContext.hpp"
#include "toolkit/Shared/Download/DownloadProgress.hpp"
#include "toolkit/Shared/Download/RemoteFile.hpp"

namespace tessaphone {

/// Resumable download of one file of a model repository, and the small in-memory fetch.
///
/// A transfer writes into a partial file D + ".partial" that survives failures; the validator of the
/// response that started it ("ETag" unless weak, else "Last-Modified") is kept beside it in
/// D + ".partial.etag". The next attempt, or the next run, asks for the rest with "Range" and "If-Range";
/// a server that answers 200 instead sends the whole file and the partial file is rewritten from 0. A 206
/// that does not continue the partial file where it ends, or that belongs to another version of the file
/// than the one "If-Range" named (see streamDownload), discards the partial file, and the same attempt
/// fetches the file from byte 0. A body that runs past the size the file can have is cut off there and
/// the attempt fails at once as a size mismatch, so a server cannot fill the disk.
///
/// Every attempt runs inside RetryPolicy::withRetry (label: the file's path) and refuses while the hub
/// is offline ("download(<path>)"). A stall watchdog on the serial queue
/// "com.tessaphone.download.stall-watchdog" cancels a transfer that brings fewer than
/// `config.minStallBytes` in one `config.stallWindow`, and the attempt fails with DownloadError stalled
/// (retryable; the partial file stays for the resume). What arrived is checked: not HTML (content type
/// or first 512 bytes), not empty, of the listed size, and, when the caller passes the listing's content
/// identifier, of the listed SHA-256 or git-blob SHA-1. Without a listed digest, a validator that names
/// one is used instead: the hub's "X-Linked-Etag" or strong ETag of 64 hexadecimal digits is the SHA-256
/// of a large file's content (so a resumed file whose second part came from elsewhere is caught); other
/// validators only serve the resume. A failed check deletes the partial file and fails the attempt with
/// DownloadError invalidArtifact (retryable), so the next attempt fetches the file from byte 0.
///
/// Bytes go from the session's data callbacks straight to the file; nothing is buffered beyond one
/// chunk. Several downloads may run at once, each with its own state; they share the watchdog queue.
namespace FileDownloader {

/// Downloads into the partial file (`partialFileURL`, or a new "<UUID>.partial" in the temporary
/// folder) and returns its location once it is complete and checked (its sidecar removed). The caller
/// moves it into place. `expectedSize` <= 0 means unknown. `configuration`: a session made from it for
/// this call; without one the shared hub session is used. `expectedContent`: checked when its digest is
/// well formed (64 or 40 hex digits); when absent, the digest a validator names is checked (see above).
std::filesystem::path download(const platform::net::HTTPRequest& request, const std::string& path,
                               int64_t expectedSize,
                               const std::optional<std::filesystem::path>& partialFileURL,
                               const ByteProgressCallback& onProgress, int64_t maxAttempts, double minBackoff,
                               const DownloadConfig& config,
                               const std::optional<platform::net::HTTPSessionConfiguration>& configuration,
                               const std::optional<RemoteFile::ContentID>& expectedContent = std::nullopt,
                               const DownloadContext& context = {});

/// The whole body of a small file, with the same response checks, under the retry loop (label:
/// `description`); refuses while offline ("fetchFile(<description>)") at every attempt. The body is
/// read within HFClient::bodyLimit(listedBytes): the listed size when there is one, else
/// HFClient::wholeBodyLimit (past it: DownloadError downloadFailed, not retried).
std::string fetchData(const platform::net::URL& url, const std::string& description, int64_t maxAttempts,
                      double minBackoff,
                      const std::optional<platform::net::HTTPSessionConfiguration>& configuration,
                      const DownloadContext& context = {}, const std::optional<int64_t>& listedBytes = std::nullopt);

/// One streamed transfer into `destination`, writing from byte `resumeOffset` on 206 (anything beyond
/// it is cut off first) and rewriting from 0 on any other success status. A 206 is accepted only when
/// it carries the validator the request's "If-Range" names (when it has one) as its strong "ETag" or its
/// "Last-Modified", its "Content-Range" starts at `resumeOffset`, names `expectedSize` as its total (when
/// both are known: `expectedSize` >= 1 and a numeric total) and the file holds at least `resumeOffset`
/// bytes; otherwise nothing is written and the transfer stops with DownloadError invalidArtifact. The
/// file never grows past `expectedSize` (when >= 1) or the end the answer's length names, whichever is
/// smaller: a body that runs past it stops the transfer there, `destination` and its sidecar are
/// removed, and the transfer fails with invalidArtifact "size mismatch (expected <n> bytes, got more)".
/// `onResponse` sees the response head first. Throws DownloadError stalled, the write error, those
/// invalidArtifact errors, CancellationError when `context.token` was cancelled, or the session's error;
/// else returns the response (of any status).
platform::net::HTTPResponse streamDownload(
    platform::net::HTTPSession& session, const platform::net::HTTPRequest& request,
    const std::filesystem::path& destination, int64_t resumeOffset, int64_t expectedSize,
    const std::string& path, int64_t minStallBytes, double stallWindow,
    const ByteProgressCallback& onProgress,
    const std::function<void(const platform::net::HTTPResponse&)>& onResponse,
    const DownloadContext& context = {});

/// Throws DownloadError invalidArtifact when the file is HTML (by the response's content type, when
/// given, or its first 512 bytes), empty or missing, or not of `expectedSize` (when >= 1).
void validateDownloadedArtifact(const std::filesystem::path& file,
                                const platform::net::HTTPResponse* response, const std::string& path,
                                int64_t expectedSize);

/// Throws DownloadError invalidArtifact when `expected` is well formed and the file's digest differs.
void verifyContent(const std::filesystem::path& file, const RemoteFile::ContentID& expected,
                   const std::string& path);

/// The resume validator of a response: "ETag" unless it starts with "W/", else "Last-Modified".
std::optional<std::string> resumeValidator(const platform::net::HTTPResponse& response);

/// The sidecar of a partial file: its name + ".etag".
std::filesystem::path validatorSidecar(const std::filesystem::path& partialFile);

}  // namespace FileDownloader
}  // namespace tessaphone
