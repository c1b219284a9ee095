#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/LoopbackServer.hpp"

namespace tessaphone::testing {

/// A model hub on 127.0.0.1 (ephemeral port, own thread) that speaks the hub's protocol, for tests of
/// the listing and the downloads. Point the toolkit at it with `ModelRegistry::setBaseURL(hub.baseURL())`.
///
/// Served addresses (any revision is accepted and recorded):
///   GET /api/models/<repo>/tree/<revision>[/<folder>][?recursive=true][&cursor=<n>]
///       JSON array of the folder's direct children in the order they were added (all descendants
///       with recursive=true): {"type":"file","path","size","oid"[,"lfs":{"oid","size","pointerSize"}]}
///       or {"type":"directory","path","size":0,"oid"}. With a page size set, a page holds that many
///       entries and a "Link: <next page URL>; rel=\"next\"" names the next one. An unknown repository
///       gives 404 with a JSON error object; an unknown folder gives an empty array.
///   GET|HEAD /<repo>/resolve/<revision>/<file>
///       The file with "ETag", "Last-Modified", "Content-Length", "Accept-Ranges: bytes". "Range:
///       bytes=N-" (or N-M) gives 206 with "Content-Range: bytes N-M/<size>" (416 with "bytes */<size>"
///       when N is past the end) unless an "If-Range" that matches neither the ETag nor the Last-Modified
///       is present, which gives the whole file with 200 (unless `ignoreIfRange`).
/// "oid" is the git blob SHA-1 of the content; "lfs.oid" its SHA-256 (files are LFS files by default).
///
/// Faults are scripted per address: a key without "?" matches the request path, a key with "?" the
/// path and query. Faults of one key apply in the order added, each to `times` requests (-1: all
/// following requests). Every request is recorded (method, path, query, header fields), faulted or not.
class FakeModelHub {
public:
    struct FileOptions {
        /// Listed as a large-file-storage file (with "lfs") or as a plain git file.
        bool lfs = true;
        /// Size written in the listing instead of the real one; `omitSize` leaves "size" out.
        std::optional<int64_t> listedSize;
        bool omitSize = false;
        /// The listing gives no digest: no "oid" and no "lfs" object.
        bool omitDigests = false;
        /// Validators. Default ETag: "\"<sha256>\""; default Last-Modified: a fixed date in 2024.
        std::optional<std::string> etag;
        bool omitETag = false;
        std::optional<std::string> lastModified;
        bool omitLastModified = false;
        std::string contentType = "application/octet-stream";
        /// The server answers range requests with the whole file (200).
        bool ignoreRange = false;
        /// Range requests get 206 whatever their "If-Range" names (a server or cache that serves ranges
        /// of the version it holds now).
        bool ignoreIfRange = false;
        /// 206 answers give the total as "*" ("Content-Range: bytes N-M/*").
        bool unknownTotalInContentRange = false;
        /// 206 answers start this many bytes away from the byte asked for (clamped to the file), with a
        /// Content-Range that says where they really start.
        int64_t rangeStartShift = 0;
        /// The total 206 answers name in Content-Range instead of the real size.
        std::optional<int64_t> totalInContentRange;
        /// 206 answers carry the file's bytes from its start while their Content-Range names the
        /// bytes asked for (a cache that keys ranges wrongly).
        bool rangeBodyFromStart = false;
        /// An "X-Linked-Etag" field on file answers.
        std::optional<std::string> linkedEtag;
    };

    struct Fault {
        /// Status to answer with (0: keep the normal status, e.g. with only a body fault).
        int status = 0;
        std::optional<std::string> retryAfter;
        /// Replaces the body (with this content type).
        std::optional<std::string> body;
        std::string contentType = "text/html";
        /// Extra header fields of the answer (for example a crafted "Link").
        std::vector<std::pair<std::string, std::string>> headers;
        /// Answers with `status` (302 when 0) and "Location: <redirectTo>".
        std::optional<std::string> redirectTo;
        /// Declares the whole length but closes the connection after this many body bytes.
        std::optional<std::size_t> cutAfterBytes;
        /// Sends this many body bytes, then holds the rest until `releaseHeldBodies()`.
        std::optional<std::size_t> holdAfterBytes;
        /// Accepts the request and sends nothing at all (not even the status line) until
        /// `releaseHeldBodies()`, as a server that hangs; counts as a held body.
        bool holdAnswer = false;
        /// Sends the body with chunked transfer coding, without "Content-Length" (the other body faults
        /// do not apply then).
        bool chunked = false;
        /// Sends the body in pieces of this size, pausing `chunkIntervalMilliseconds` between them.
        std::size_t chunkSize = 0;
        int chunkIntervalMilliseconds = 0;
        /// An answer without end: `body`, then this text over and over, chunked without
        /// "Content-Length" (paced by `chunkSize` and `chunkIntervalMilliseconds` when set). It stops
        /// when the client stops reading, or after `repeatUpTo` bytes in all, so that a client that
        /// reads on for ever still finishes. Its bytes are counted in `endlessBytesSent()`.
        std::string repeat;
        std::size_t repeatUpTo = 0;
        /// How many requests the fault applies to; -1: all.
        int times = 1;
    };

    struct RecordedRequest {
        std::string method;
        std::string path;
        std::string query;
        /// Header fields as received (names as sent).
        std::vector<std::pair<std::string, std::string>> headers;

        /// A header's value (name compared without case), or nothing.
        std::optional<std::string> header(const std::string& name) const;
    };

    FakeModelHub();
    ~FakeModelHub();
    FakeModelHub(const FakeModelHub&) = delete;
    FakeModelHub& operator=(const FakeModelHub&) = delete;

    /// "http://127.0.0.1:<port>" (no trailing slash).
    std::string baseURL() const;
    int port() const { return server_.port(); }

    /// Adds (or replaces, keeping its place) a file of `repo` ("owner/name"). Folders are implied by
    /// the path.
    void addFile(const std::string& repo, const std::string& path, std::string content, FileOptions options);
    void addFile(const std::string& repo, const std::string& path, std::string content);
    /// Adds every regular file under `folder`, in path order, with paths relative to it.
    void addFolder(const std::string& repo, const std::filesystem::path& folder, const FileOptions& options);
    void addFolder(const std::string& repo, const std::filesystem::path& folder);
    /// Makes `repo` known with no files (its root lists as []).
    void addRepository(const std::string& repo);

    /// Stops serving: connections to the port are refused, as with a hub
    /// that is down (held bodies must be released first).
    void stop() { server_.stop(); }
    /// Serves again on the same address; returns once the port accepts connections.
    void restart() { server_.restart(); }

    /// Entries per listing page; 0 (the default): one page.
    void setPageSize(std::size_t entries);

    void addFault(const std::string& key, Fault fault);
    void clearFaults();

    /// Lets held bodies continue (and every later one pass the hold at once).
    void releaseHeldBodies();
    /// Blocks until at least `count` bodies are being held.
    void waitForHeldBodies(std::size_t count = 1);

    /// Body bytes of answers without end (`Fault::repeat`) handed to the connection so far.
    std::size_t endlessBytesSent() const { return endlessBytesSent_.load(); }

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    /// Requests whose path equals `path`.
    std::size_t requestCount(const std::string& path) const;
    void clearRequests();

    /// "/api/models/<repo>/tree/<revision>[/<folder>]".
    static std::string treePath(const std::string& repo, const std::string& revision,
                                const std::string& folder = "");
    /// "/<repo>/resolve/<revision>/<file>".
    static std::string resolvePath(const std::string& repo, const std::string& revision,
                                   const std::string& file);

    /// Lower-case hex digests as the hub writes them.
    static std::string sha256Hex(const std::string& content);
    static std::string gitBlobSHA1Hex(const std::string& content);

private:
    struct StoredFile {
        std::string path;
        std::string content;
        FileOptions options;
    };
    struct Repository {
        std::vector<StoredFile> files;
    };

    void handleTree(const httplib::Request& request, httplib::Response& response);
    void handleResolve(const httplib::Request& request, httplib::Response& response);
    void route(const httplib::Request& request, httplib::Response& response);
    std::optional<Fault> takeFault(const httplib::Request& request);
    void sendBody(httplib::Response& response, std::string body, const std::string& contentType,
                  std::optional<Fault> fault);
    void holdBody();

    mutable std::mutex mutex_;
    std::condition_variable held_;
    std::map<std::string, Repository> repositories_;
    std::size_t pageSize_ = 0;
    std::vector<std::pair<std::string, Fault>> faults_;
    std::vector<RecordedRequest> requests_;
    std::size_t heldCount_ = 0;
    bool released_ = false;
    std::atomic<std::size_t> endlessBytesSent_ = 0;
    LoopbackServer server_;
};

/// An answer of `status` with the JSON `body`, to every request.
inline FakeModelHub::Fault jsonBody(std::string body, int status = 200) {
    FakeModelHub::Fault fault;
    fault.status = status;
    fault.body = std::move(body);
    fault.contentType = "application/json";
    fault.times = -1;
    return fault;
}

}  // namespace tessaphone::testing
