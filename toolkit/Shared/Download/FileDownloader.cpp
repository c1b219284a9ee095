/*
 * Fetches one repository file into a partial file on disk, resuming where possible, and fetches
 * small files into memory. download runs each attempt inside RetryPolicy::withRetry. It reads the
 * partial file's size and its validator sidecar to choose between a fresh request, a
 * Range/If-Range resume, or accepting a file that is already complete, and then calls
 * streamDownload. streamDownload shares a mutex-guarded Transfer record between the session's
 * response and data handlers and an optional stall watchdog on a serial queue; once the stream
 * returns, it turns the record's flags into errors in a fixed priority. A finished file must pass
 * validateDownloadedArtifact and, when a digest is known, verifyContent, and any failed check
 * deletes the partial file and its sidecar.
 */
#include "toolkit/Shared/Download/FileDownloader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>

#include "platform/crypto/Digest.hpp"
#include "platform/sys/AtomicFile.hpp"
#include "platform/sys/StandardPaths.hpp"
#include "platform/sys/Uuid.hpp"
#include "platform/sys/WriteAll.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"
#include "toolkit/Shared/Download/HFClient.hpp"
#include "toolkit/Shared/Download/RetryPolicy.hpp"

namespace tessaphone::FileDownloader {
namespace {

namespace fs = std::filesystem;
using platform::net::HTTPRequest;
using platform::net::HTTPResponse;
using platform::net::HTTPSession;

// Seconds passed as the request timeout to HFClient::authorizedRequest in fetchData, that is 30
// minutes.
constexpr double fetchTimeout = 1800;
// Bytes read from the head of a finished file to look for HTML markup; also the size of the stack
// buffer used for that read.
constexpr std::size_t sniffLength = 512;

// Built on first use; function-local statics are initialised once even under concurrent calls, so
// all downloads share one logger.
const AppLogger& logger() {
    static const AppLogger instance("DownloadUtils");
    return instance;
}

// Only the ASCII letters A to Z are mapped, byte by byte, so multi-byte UTF-8 sequences pass
// through unchanged; used for content types and hex digests.
std::string asciiLowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A missing or unreadable file reports 0, which download treats the same as having nothing to
// resume.
int64_t fileSize(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : static_cast<int64_t>(size);
}

// Removing both together keeps a sidecar from outliving the partial file it describes; errors are
// ignored, so calling this when neither file exists does nothing.
void clearPartialDownload(const fs::path& partial) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    fs::remove(validatorSidecar(partial), ignored);
}

std::string trimmedText(std::string_view text) {
    return platform::text::trimmingCharacters(text, platform::text::CharacterSet::whitespacesAndNewlines());
}

// A read failure or non-UTF-8 content yields nothing, which download treats as "no validator" and
// answers by discarding a non-empty partial file; an empty but readable sidecar gives an empty
// string, which is discarded too.
std::optional<std::string> readSidecar(const fs::path& sidecar) {
    try {
        std::string text = platform::sys::readFile(sidecar);
        if (!platform::text::isValidUtf8(text)) return std::nullopt;
        return trimmedText(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

/// Writes or removes the sidecar for a response that starts the file from byte 0.
void recordValidator(const fs::path& partial, const HTTPResponse& response) {
    // A 206 continues an existing file, so the validator it was started under must stay; a non-2xx
    // answer writes nothing to the file, so the sidecar is left alone as well. Only a 2xx that
    // rewrites from byte 0 refreshes it.
    if (response.statusCode == 206 || response.statusCode < 200 || response.statusCode > 299) return;
    const fs::path sidecar = validatorSidecar(partial);
    try {
        // With neither a strong ETag nor a Last-Modified the file cannot be resumed under a
        // validator, so any old sidecar is removed and the next attempt restarts from byte 0.
        if (const auto validator = resumeValidator(response)) {
            // Written atomically so a crash cannot leave a half-written validator for a later
            // If-Range to send.
            platform::sys::writeFileAtomically(sidecar, *validator);
        } else {
            std::error_code ignored;
            fs::remove(sidecar, ignored);
        }
    } catch (const std::exception&) {
        // A missing sidecar only costs a restart from byte 0 next time.
    }
}

// The whole text must be a decimal integer: "12" gives 12, while "12x", "", " 12" or a value
// beyond the int64_t range give nothing.
std::optional<int64_t> parseInteger(std::string_view text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

/// The total of a "Content-Range" value: its last non-empty part after "/", when it is a number.
std::optional<int64_t> contentRangeTotal(const std::string& value) {
    std::string_view rest = value;
    std::string_view last;
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (!part.empty()) last = part;
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    return parseInteger(last);
}

/// "bytes <first>-<last>/<total or *>" of a 206 answer.
struct ContentRange {
    int64_t first = 0;
    int64_t last = 0;
    std::optional<int64_t> total;
};

// Example: "bytes 100-199/500" gives first 100, last 199 and total 500. A total of 199 or less, a
// negative first, or last < first is refused, and "*" leaves the total empty.
std::optional<ContentRange> parseContentRange(std::string_view value) {
    constexpr std::string_view unit = "bytes ";
    if (!value.starts_with(unit)) return std::nullopt;
    value.remove_prefix(unit.size());
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    // The dash must come before the slash, so a value like "bytes 1/2-3" is refused instead of
    // being sliced with a negative length.
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
        return std::nullopt;
    const auto first = parseInteger(value.substr(0, dash));
    const auto last = parseInteger(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *first < 0 || *last < *first) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    const std::string_view total = value.substr(slash + 1);
    if (total != "*") {
        range.total = parseInteger(total);
        if (!range.total || *range.total <= *last) return std::nullopt;
    }
    return range;
}

/// Why a 206 answer cannot continue a partial file of `partialSize` bytes from `resumeOffset`, or
/// nothing when it can: it must say where its bytes start, start exactly there, and (when both are
/// known) name the total the listing gave.
std::optional<std::string> rangeMismatch(const HTTPResponse& response, int64_t resumeOffset,
                                         int64_t expectedSize, int64_t partialSize,
                                         const std::optional<std::string>& ifRange) {
    const auto header = response.value("Content-Range");
    const auto range = header ? parseContentRange(*header) : std::nullopt;
    const std::string asked = "asked to resume from byte " + std::to_string(resumeOffset);
    // A range of another version of the file would be spliced onto this one: the answer must carry
    // the validator the request was made under, as its strong ETag or its Last-Modified.
    if (ifRange) {
        // A weak tag never matches; surrounding whitespace is trimmed on both sides before the
        // comparison.
        const auto sameAs = [&](const char* field) {
            const auto value = response.value(field);
            return value && !value->starts_with("W/") && trimmedText(*value) == trimmedText(*ifRange);
        };
        // Either header may carry the match: a request made under a Last-Modified validator is
        // accepted when the answer's Last-Modified equals it, whatever ETag the answer carries.
        if (!sameAs("ETag") && !sameAs("Last-Modified")) {
            const auto etag = response.value("ETag");
            const std::string carried =
                etag ? "ETag: " + *etag
                     : "Last-Modified: " + response.value("Last-Modified").value_or("(none)");
            return asked + " of version " + *ifRange + ", got a partial answer of another version (" +
                   carried + ")";
        }
    }
    // The checks run in this order, so the message names the first problem found: version, then a
    // missing or malformed Content-Range, its start, its total, and last the file's actual size.
    if (!range) return asked + ", got a partial answer with Content-Range: " + header.value_or("(none)");
    if (range->first != resumeOffset) return asked + ", got Content-Range: " + *header;
    // Example: resumeOffset 100, expectedSize 500 and "bytes 100-499/600" is refused; a "*" total
    // or an expectedSize below 1 skips this check.
    if (expectedSize >= 1 && range->total && *range->total != expectedSize) {
        return asked + " of " + std::to_string(expectedSize) + " bytes, got Content-Range: " + *header;
    }
    // If the file holds fewer bytes than the offset, cutting it to resumeOffset would extend it
    // with zero bytes, so the answer is refused instead.
    if (partialSize < resumeOffset) {
        return asked + ", but the partial file holds only " + std::to_string(partialSize) + " bytes";
    }
    return std::nullopt;
}

// Accepts lowercase hex only, so callers lowercase first; a length of 64 is used for SHA-256 and
// 40 for git blob SHA-1.
bool isHexDigest(const std::string& text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

/// The content digest a validator names, if any. The hub's strong ETag of a large file, and its
/// "X-Linked-Etag", is the SHA-256 of the content: a tag of 64 hexadecimal digits (quoted or not,
/// never a weak one) gives that digest. Any other tag is a resume validator and nothing more.
std::optional<RemoteFile::ContentID> digestOfTag(std::optional<std::string> tag) {
    // Example: a quoted tag of 64 hex digits loses its quotes, is lowercased and becomes an
    // lfsSHA256 ID; a tag of 40 digits, or a weak one, gives nothing.
    if (!tag || tag->starts_with("W/")) return std::nullopt;
    std::string_view value = *tag;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    std::string digest = asciiLowercased(std::string(value));
    if (!isHexDigest(digest, 64)) return std::nullopt;
    return RemoteFile::ContentID::lfsSHA256(std::move(digest));
}

/// What a finished file is checked against: the listing's digest, or, when the listing gives none,
/// the digest the answer's validators name ("X-Linked-Etag" first, then the ETag), or for a file
/// finished without an answer the validator it was started under.
std::optional<RemoteFile::ContentID> expectedDigest(const std::optional<RemoteFile::ContentID>& listed,
                                                    const HTTPResponse* response,
                                                    const std::optional<std::string>& sidecarValidator) {
    if (listed) return listed;
    // The only caller passing no response is download's check of a file that was already complete
    // at the start of an attempt, so the validator kept from the answer that started it is the
    // only other source of a digest.
    if (!response) return digestOfTag(sidecarValidator);
    if (auto linked = digestOfTag(response->value("X-Linked-Etag"))) return linked;
    return digestOfTag(response->value("ETag"));
}

/// The state one transfer shares with its watchdog.
struct Transfer {
    // Guards every other field; it is taken by the response and data handlers, by streamDownload's
    // final read-out and by each watchdog check.
    std::mutex lock;
    // Opened in the response handler and -1 before that and after closing; while it is -1 the data
    // handler writes nothing, for example for the body of a non-2xx answer.
    int fd = -1;
    int64_t bytesWritten = 0;
    // -1 when the answer gives no length; passed to onProgress as the total.
    int64_t expectedTotal = -1;
    // Stored by either handler instead of throwing through the session; streamDownload rethrows it
    // after the stream returns.
    std::exception_ptr writeError;
    /// Why a 206 answer was refused (nothing was written).
    std::optional<std::string> rangeRefused;
    /// The size the file may reach: the listed size or the answer's end, whichever is known and smaller.
    int64_t byteLimit = INT64_MAX;
    /// The body ran past byteLimit (the transfer was stopped there).
    bool overflowed = false;
    // Set once the stream has returned, so a watchdog check that is already queued does nothing.
    bool finished = false;
    // Set by the watchdog before it cancels; streamDownload turns it into DownloadError stalled
    // ahead of every other outcome.
    bool stalled = false;
    // bytesWritten at the last watchdog check; it is reset to the start offset when the response
    // arrives, so a resumed file's earlier bytes do not count as progress.
    int64_t bytesAtWindowStart = 0;
    platform::concurrency::DelayedItem watchdog;
    // Cancelling it stops the session's stream; either the caller's token or the watchdog fires
    // it.
    platform::concurrency::CancellationSource source;
};

// The fixed parameters of one transfer's watchdog, shared by every re-armed check.
struct StallRule {
    std::string path;
    int64_t minStallBytes;
    double stallWindow;
};

// Clamped to 1e9 seconds so a huge stallWindow cannot overflow the clock's duration type in the
// cast.
platform::concurrency::Clock::Duration durationOf(double seconds) {
    return std::chrono::duration_cast<platform::concurrency::Clock::Duration>(
        std::chrono::duration<double>(std::min(seconds, 1e9)));
}

/// Arms the next stall check of `weakTransfer` (the caller holds its lock).
void armWatchdogLocked(Transfer& transfer, const std::weak_ptr<Transfer>& weakTransfer,
                       platform::concurrency::SerialQueue& queue,
                       const std::shared_ptr<const StallRule>& rule) {
    // A check re-arms the next one only while progress continues, so each transfer has at most one
    // pending check; the weak pointer ends the chain once streamDownload has dropped its transfer.
    transfer.watchdog = queue.asyncAfter(durationOf(rule->stallWindow), [weakTransfer, &queue, rule] {
        const auto transfer = weakTransfer.lock();
        if (!transfer) return;
        {
            std::lock_guard guard(transfer->lock);
            if (transfer->finished || transfer->stalled) return;
            // Example: with minStallBytes 1000, bytesWritten going from 5000 to 5600 in one window
            // gives a delta of 600, so the transfer is marked stalled.
            const int64_t delta = transfer->bytesWritten - transfer->bytesAtWindowStart;
            transfer->bytesAtWindowStart = transfer->bytesWritten;
            if (delta >= rule->minStallBytes) {
                armWatchdogLocked(*transfer, weakTransfer, queue, rule);
                return;
            }
            transfer->stalled = true;
        }
        // The warning and the cancel happen after the lock is released.
        logger().warning("Download of " + rule->path + " stalled (<" + std::to_string(rule->minStallBytes) +
                         " bytes in " + std::to_string(static_cast<int64_t>(rule->stallWindow)) +
                         "s); cancelling for retry.");
        transfer->source.cancel();
    });
}

// Without a configuration the shared hub session is returned; with one, a new session is stored in
// `own`, which must outlive every use of the returned reference.
HTTPSession& sessionFor(const std::optional<platform::net::HTTPSessionConfiguration>& configuration,
                        std::unique_ptr<HTTPSession>& own) {
    if (!configuration) return HFClient::session();
    own = std::make_unique<HTTPSession>(*configuration);
    return *own;
}

// When the response names a retry delay, the error is wrapped in RetryPolicy::RetryAfterHint so
// the retry loop can wait that long; otherwise the rate-limited error itself is thrown.
[[noreturn]] void throwRateLimited(const HTTPResponse& response, const std::string& message) {
    auto error = std::make_exception_ptr(DownloadError::rateLimited(response.statusCode, message));
    if (const auto delay = HFClient::retryAfter(response)) throw RetryPolicy::RetryAfterHint(error, *delay);
    std::rethrow_exception(error);
}

}  // namespace

// Example: "/tmp/x.partial" gives "/tmp/x.partial.etag"; += extends the file name instead of
// adding a path component.
fs::path validatorSidecar(const fs::path& partialFile) {
    fs::path sidecar = partialFile;
    sidecar += ".etag";
    return sidecar;
}

std::optional<std::string> resumeValidator(const HTTPResponse& response) {
    // A weak ETag cannot serve If-Range, so Last-Modified is used instead; with neither header the
    // result is empty and the file cannot be resumed.
    if (auto etag = response.value("ETag"); etag && !etag->starts_with("W/")) return etag;
    return response.value("Last-Modified");
}

void validateDownloadedArtifact(const fs::path& file, const HTTPResponse* response, const std::string& path,
                                int64_t expectedSize) {
    // The content type is lowercased and matched anywhere in the value, so "Text/HTML;
    // charset=utf-8" is caught too.
    if (response) {
        if (const auto type = response->value("Content-Type")) {
            const std::string lower = asciiLowercased(*type);
            if (lower.find("text/html") != std::string::npos) {
                throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + lower);
            }
        }
    }
    std::error_code error;
    const auto size = fs::file_size(file, error);
    // A missing file also ends here, because file_size reports an error for it.
    if (error || size == 0) throw DownloadError::invalidArtifact(path, "empty file");

    // If the file cannot be opened, the HTML sniff is skipped and only the size check follows.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char head[sniffLength];
        std::size_t filled = 0;
        // Loops because read may return fewer bytes than asked; EINTR retries, while end of file
        // or an error ends the loop with whatever was read so far.
        while (filled < sniffLength) {
            const ssize_t count = ::read(fd, head + filled, sniffLength - filled);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            filled += static_cast<std::size_t>(count);
        }
        ::close(fd);
        if (HFClient::looksLikeHTML(std::string_view(head, filled))) {
            throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
        }
    }
    // Checked after the sniff, so an HTML page of the wrong size is reported as HTML.
    if (expectedSize >= 1 && static_cast<int64_t>(size) != expectedSize) {
        throw DownloadError::invalidArtifact(path, "size mismatch (expected " + std::to_string(expectedSize) +
                                                       " bytes, got " + std::to_string(size) + ")");
    }
}

void verifyContent(const fs::path& file, const RemoteFile::ContentID& expected, const std::string& path) {
    // Lowercased before the format check, so uppercase listing digests still verify; a malformed
    // digest skips verification instead of failing it.
    const std::string digest = asciiLowercased(expected.value);
    const bool sha256 = expected.kind == RemoteFile::ContentID::Kind::lfsSHA256;
    if (!isHexDigest(digest, sha256 ? 64 : 40)) return;
    // The digest of the matching kind is computed over the whole file on disk.
    const std::string actual =
        sha256 ? platform::crypto::sha256HexOfFile(file) : platform::crypto::gitBlobSHA1HexOfFile(file);
    if (actual != digest) {
        throw DownloadError::invalidArtifact(path, std::string(sha256 ? "SHA-256" : "git blob SHA-1") +
                                                       " mismatch (expected " + digest + ", got " + actual +
                                                       ")");
    }
}

HTTPResponse streamDownload(HTTPSession& session, const HTTPRequest& request, const fs::path& destination,
                            int64_t resumeOffset, int64_t expectedSize, const std::string& path,
                            int64_t minStallBytes, double stallWindow, const ByteProgressCallback& onProgress,
                            const std::function<void(const HTTPResponse&)>& onResponse,
                            const DownloadContext& context) {
    // Checked before any state is built, so a download already cancelled opens no connection.
    context.token.throwIfCancelled();
    const auto transfer = std::make_shared<Transfer>();
    // Forwards the caller's cancellation to this transfer's own source; it is reset right after
    // the stream returns, so a later cancel no longer reaches the transfer.
    auto registration = context.token.onCancel([transfer] { transfer->source.cancel(); });

    // The watchdog runs only when both limits are positive; otherwise a slow transfer is never
    // cancelled for stalling.
    if (minStallBytes >= 1 && stallWindow > 0) {
        auto rule = std::make_shared<const StallRule>(StallRule{path, minStallBytes, stallWindow});
        // Armed under the lock because armWatchdogLocked sets transfer->watchdog, which the final
        // read-out cancels under the same lock.
        std::lock_guard guard(transfer->lock);
        armWatchdogLocked(*transfer, transfer, context.resolvedWatchdogQueue(), rule);
    }

    HTTPSession::StreamHandlers handlers;
    // These handlers capture locals by reference, which holds only because session.stream returns
    // before this function does.
    handlers.onResponse = [&](const HTTPResponse& response) {
        if (onResponse) onResponse(response);
        // For a non-2xx answer no file is opened, so onData discards its body and the status is
        // returned to the caller.
        if (response.statusCode < 200 || response.statusCode > 299) return true;
        std::lock_guard guard(transfer->lock);
        try {
            // O_CREAT without O_TRUNC keeps the existing bytes so a 206 can continue them; other
            // success statuses truncate explicitly below.
            const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0)
                throw std::system_error(errno, std::generic_category(), "open " + destination.string());
            transfer->fd = fd;
            int64_t start = 0;
            if (response.statusCode == 206) {
                struct stat status {};
                if (::fstat(fd, &status) != 0) {
                    throw std::system_error(errno, std::generic_category(), "stat " + destination.string());
                }
                transfer->rangeRefused = rangeMismatch(response, resumeOffset, expectedSize, status.st_size,
                                                       request.headers.value("If-Range"));
                // Returning false stops the stream before any body byte is written; the reason
                // becomes invalidArtifact after the stream returns.
                if (transfer->rangeRefused) return false;
                // The answer continues the file at the offset asked for: whatever lies beyond it goes.
                if (::ftruncate(fd, resumeOffset) != 0) {
                    throw std::system_error(errno, std::generic_category(),
                                            "truncate " + destination.string());
                }
                if (::lseek(fd, resumeOffset, SEEK_SET) < 0) {
                    throw std::system_error(errno, std::generic_category(), "seek " + destination.string());
                }
                start = resumeOffset;
            } else if (::ftruncate(fd, 0) != 0) {
                throw std::system_error(errno, std::generic_category(), "truncate " + destination.string());
            }
            transfer->bytesWritten = start;
            transfer->bytesAtWindowStart = start;
            // Example: expectedSize 5000, start 1000 and Content-Length 3000 give a limit of
            // min(5000, 4000) = 4000.
            if (expectedSize >= 1) transfer->byteLimit = expectedSize;
            if (response.expectedContentLength() >= 0) {
                transfer->byteLimit = std::min(transfer->byteLimit, start + response.expectedContentLength());
            }
            const auto range = response.value("Content-Range");
            // The progress total is a numeric Content-Range total first, else start plus
            // Content-Length, else -1; a resume at 1000 with Content-Length 4000 and no total
            // gives 5000.
            if (const auto total = range ? contentRangeTotal(*range) : std::nullopt) {
                transfer->expectedTotal = *total;
            } else if (response.expectedContentLength() < 0) {
                transfer->expectedTotal = -1;
            } else {
                transfer->expectedTotal = start + response.expectedContentLength();
            }
            return true;
        } catch (...) {
            transfer->writeError = std::current_exception();
            return false;
        }
    };
    handlers.onData = [&](std::string_view chunk) {
        int64_t written = 0;
        int64_t total = 0;
        {
            std::lock_guard guard(transfer->lock);
            // Bodies of non-2xx answers, and data arriving after a write error, are accepted and
            // dropped.
            if (transfer->fd < 0 || transfer->writeError) return true;
            // A body longer than the file can be is never written past the limit: the transfer stops.
            if (static_cast<int64_t>(chunk.size()) > transfer->byteLimit - transfer->bytesWritten) {
                transfer->overflowed = true;
                return false;
            }
            if (const int error = platform::sys::writeAll(transfer->fd, chunk); error != 0) {
                transfer->writeError = std::make_exception_ptr(
                    std::system_error(error, std::generic_category(), "write " + destination.string()));
                return false;
            }
            transfer->bytesWritten += static_cast<int64_t>(chunk.size());
            written = transfer->bytesWritten;
            total = transfer->expectedTotal;
        }
        // Called outside the lock, so a slow callback does not hold up the watchdog's checks.
        if (onProgress) onProgress(written, total);
        return true;
    };

    std::optional<HTTPResponse> response;
    std::exception_ptr transportError;
    try {
        // The session's error is held instead of thrown, so the file is closed and the transfer's
        // flags are read first.
        response = session.stream(request, handlers, transfer->source.token());
    } catch (...) {
        transportError = std::current_exception();
    }
    registration.reset();

    bool stalled = false;
    std::exception_ptr writeError;
    std::optional<std::string> rangeRefused;
    bool overflowed = false;
    int64_t byteLimit = 0;
    {
        std::lock_guard guard(transfer->lock);
        // Marked finished and the watchdog cancelled under the lock, so a check that runs later
        // sees finished and neither cancels nor re-arms.
        transfer->finished = true;
        transfer->watchdog.cancel();
        if (transfer->fd >= 0) ::close(transfer->fd);
        transfer->fd = -1;
        stalled = transfer->stalled;
        writeError = transfer->writeError;
        rangeRefused = transfer->rangeRefused;
        overflowed = transfer->overflowed;
        byteLimit = transfer->byteLimit;
    }
    // A stall comes before a write error, a refused range, an overflow, the caller's cancellation
    // and the session's error, since the watchdog's own cancel also ends the stream.
    if (stalled) throw DownloadError::stalled(path, stallWindow);
    if (writeError) std::rethrow_exception(writeError);
    if (rangeRefused) throw DownloadError::invalidArtifact(path, *rangeRefused);
    if (overflowed) {
        // Only an overflow deletes the file here; a stalled or refused transfer leaves the partial
        // file for download to resume or discard.
        clearPartialDownload(destination);
        throw DownloadError::invalidArtifact(
            path, "size mismatch (expected " + std::to_string(byteLimit) + " bytes, got more)");
    }
    // The caller's cancellation is reported as CancellationError even when the session also
    // failed.
    if (context.token.isCancelled()) throw platform::CancellationError();
    if (transportError) std::rethrow_exception(transportError);
    if (!response) throw DownloadError::invalidResponse();
    return *response;
}

fs::path download(const HTTPRequest& baseRequest, const std::string& path, int64_t expectedSize,
                  const std::optional<fs::path>& partialFileURL, const ByteProgressCallback& onProgress,
                  int64_t maxAttempts, double minBackoff, const DownloadConfig& config,
                  const std::optional<platform::net::HTTPSessionConfiguration>& configuration,
                  const std::optional<RemoteFile::ContentID>& expectedContent,
                  const DownloadContext& context) {
    // A path given by the caller lets a later run find and resume the file; a generated UUID name
    // is new on each call, so it resumes only across the attempts of this call.
    const fs::path partial =
        partialFileURL ? *partialFileURL
                       : platform::sys::temporaryDirectory() / (platform::sys::makeUuidString() + ".partial");
    const fs::path sidecar = validatorSidecar(partial);
    std::unique_ptr<HTTPSession> ownSession;
    HTTPSession& session = sessionFor(configuration, ownSession);

    // Checks a finished file: any failure deletes the partial file and its sidecar before
    // rethrowing, so the next attempt starts from byte 0. On success only the sidecar goes, and
    // the file stays for the caller.
    const auto checkFinished = [&](const HTTPResponse* response,
                                   const std::optional<std::string>& validator) {
        try {
            validateDownloadedArtifact(partial, response, path, expectedSize);
            if (const auto digest = expectedDigest(expectedContent, response, validator))
                verifyContent(partial, *digest, path);
        } catch (...) {
            clearPartialDownload(partial);
            throw;
        }
        std::error_code ignored;
        fs::remove(sidecar, ignored);
    };

    return RetryPolicy::withRetry<fs::path>(
        path, maxAttempts, minBackoff, logger(),
        [&](int64_t attempt) -> fs::path {
            // Checked on every attempt, so switching to offline mode stops a retry loop that is
            // already running.
            if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + path + ")");
            HTTPRequest request = baseRequest;
            const int64_t size = fileSize(partial);
            const auto validator = readSidecar(sidecar);
            int64_t offset = 0;
            // No sidecar means the bytes cannot be tied to a version, so they go; an empty file
            // needs nothing; an empty validator cannot be sent; a file shorter than the listed
            // size, or of unknown size, is resumed; a file at or past the listed size is checked
            // as it stands.
            if (!validator) {
                if (size > 0) clearPartialDownload(partial);
            } else if (size <= 0) {
                // Nothing to resume.
            } else if (validator->empty()) {
                clearPartialDownload(partial);
            } else if (expectedSize < 1 || size < expectedSize) {
                request.headers.set("Range", "bytes=" + std::to_string(size) + "-");
                request.headers.set("If-Range", *validator);
                logger().info("Resuming " + path + " from byte " + std::to_string(size) + " (attempt " +
                              std::to_string(attempt) + ")");
                offset = size;
            } else {
                bool complete = true;
                try {
                    // A file that fails this check has already been deleted by checkFinished, so
                    // the attempt falls through with offset 0 and fetches it again.
                    checkFinished(nullptr, validator);
                } catch (const std::exception&) {
                    complete = false;
                }
                if (complete) return partial;
            }

            // recordValidator sees every response head, and the sidecar is replaced only by a full
            // 2xx answer.
            const auto stream = [&] {
                return streamDownload(
                    session, request, partial, offset, expectedSize, path, config.minStallBytes,
                    config.stallWindow, onProgress,
                    [&](const HTTPResponse& head) { recordValidator(partial, head); }, context);
            };
            HTTPResponse response;
            try {
                response = stream();
            } catch (const DownloadError& error) {
                // A partial answer that does not continue the file: start the file again from byte 0.
                if (error.kind() != DownloadError::Kind::invalidArtifact || offset == 0) throw;
                logger().warning("Discarding the partial download of " + path + ": " + error.reason());
                clearPartialDownload(partial);
                request.headers.remove("Range");
                request.headers.remove("If-Range");
                offset = 0;
                response = stream();
            }

            const int64_t status = response.statusCode;
            if (status == 429 || status == 503) {
                throwRateLimited(response, "Rate limited while downloading " + path + " (HTTP " +
                                               std::to_string(status) + ")");
            }
            // The server refused the requested range, so the partial file is dropped and the retry
            // fetches the file from byte 0.
            if (status == 416) {
                clearPartialDownload(partial);
                throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
            }
            if (status < 200 || status > 299) {
                throw DownloadError::downloadFailed(path, std::make_exception_ptr(httpStatusError(status)));
            }
            // No sidecar validator is passed: with a response at hand, the digest comes from the
            // listing or from the answer's own headers.
            checkFinished(&response, std::nullopt);
            return partial;
        },
        context.token, context.resolvedClock());
}

std::string fetchData(const platform::net::URL& url, const std::string& description, int64_t maxAttempts,
                      double minBackoff,
                      const std::optional<platform::net::HTTPSessionConfiguration>& configuration,
                      const DownloadContext& context, const std::optional<int64_t>& listedBytes) {
    std::unique_ptr<HTTPSession> ownSession;
    HTTPSession& session = sessionFor(configuration, ownSession);
    // Built once outside the loop, so every attempt sends the same request.
    const HTTPRequest request = HFClient::authorizedRequest(url, fetchTimeout);
    return RetryPolicy::withRetry<std::string>(
        description, maxAttempts, minBackoff, logger(),
        [&](int64_t) -> std::string {
            if (HFClient::offlineMode())
                throw DownloadError::networkDisabled("fetchFile(" + description + ")");
            auto [body, response] =
                HFClient::dataWithin(session, request, HFClient::bodyLimit(listedBytes), description, context.token);
            const int64_t status = response.statusCode;
            if (status == 429 || status == 503) {
                throwRateLimited(response, "Rate limited while fetching " + description + " (HTTP " +
                                               std::to_string(status) + ")");
            }
            if (status < 200 || status > 299) {
                throw DownloadError::downloadFailed(description,
                                                    std::make_exception_ptr(httpStatusError(status)));
            }
            if (const auto type = response.value("Content-Type")) {
                const std::string lower = asciiLowercased(*type);
                if (lower.find("text/html") != std::string::npos) {
                    throw DownloadError::invalidArtifact(description,
                                                         "server returned Content-Type: " + lower);
                }
            }
            // An empty body is refused just like an empty file.
            if (body.empty()) throw DownloadError::invalidArtifact(description, "empty file");
            if (HFClient::looksLikeHTML(body)) {
                throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
            }
            return std::move(body);
        },
        context.token, context.resolvedClock());
}

}  // namespace tessaphone::FileDownloader
