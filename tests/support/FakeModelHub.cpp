/*
 * A loopback HTTP server on cpp-httplib that imitates a model hub's tree listing and file resolve
 * endpoints, serving repositories held in memory. Every GET goes through route(). route() records
 * the request, applies the first matching injected fault (a fixed answer, a redirect or a hold),
 * and sends tree paths to handleTree and resolve paths to handleResolve. It then reshapes the body
 * through sendBody when the fault asks for a cut, a hold, pacing, chunked transfer or endless
 * repetition. mutex_ guards the state that the test thread and the server threads share:
 * repositories, faults, recorded requests and hold counters. held_ signals when a hold begins and
 * when holds are released. The destructor releases held bodies before stopping the server.
 */
#include "tests/support/FakeModelHub.hpp"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <set>
#include <sstream>
#include <thread>

namespace tessaphone::testing {
namespace {

// The Last-Modified sent for a file that sets none; an If-Range holding this same text also counts
// as a match.
constexpr const char* defaultLastModified = "Mon, 01 Jan 2024 00:00:00 GMT";
// The largest piece any body provider writes in one call.
constexpr std::size_t defaultChunk = 64 * 1024;

// Each digest byte becomes two lowercase hex digits, high nibble first: the byte 0xA3 gives "a3",
// so a SHA-256 digest gives 64 characters.
std::string digestHex(const EVP_MD* type, const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, type, nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0F];
    }
    return text;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Taken from the raw target, so the query stays percent-encoded; empty when the target has no '?'.
std::string queryOf(const httplib::Request& request) {
    const auto question = request.target.find('?');
    return question == std::string::npos ? "" : request.target.substr(question + 1);
}

/// The raw (still encoded) path of the request target.
std::string rawPathOf(const httplib::Request& request) {
    return request.target.substr(0, request.target.find('?'));
}

/// "bytes=N-" or "bytes=N-M" -> (N, M or nothing).
std::optional<std::pair<int64_t, std::optional<int64_t>>> parseRange(const std::string& value) {
    // "bytes=100-" gives (100, nothing) and "bytes=100-199" gives (100, 199). Suffix ranges such
    // as "bytes=-500" (dash at 0) and lists with a comma are rejected, as are bounds that stoll
    // cannot read.
    if (value.rfind("bytes=", 0) != 0) return std::nullopt;
    const std::string bounds = value.substr(6);
    const auto dash = bounds.find('-');
    if (dash == std::string::npos || dash == 0 || bounds.find(',') != std::string::npos) return std::nullopt;
    try {
        const int64_t first = std::stoll(bounds.substr(0, dash));
        std::optional<int64_t> last;
        if (dash + 1 < bounds.size()) last = std::stoll(bounds.substr(dash + 1));
        return std::make_pair(first, last);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// The first header whose name matches, ignoring case, wins.
std::optional<std::string> FakeModelHub::RecordedRequest::header(const std::string& name) const {
    for (const auto& [field, value] : headers) {
        if (equalsIgnoringCase(field, name)) return value;
    }
    return std::nullopt;
}

FakeModelHub::FakeModelHub() {
    auto& routes = server_.routes();
    // cpp-httplib applies "Range" itself to every answer (even a 200); the hub decides about ranges on
    // its own (If-Range, servers that ignore ranges), so the parsed ranges are dropped before routing.
    routes.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
        const_cast<httplib::Request&>(request).ranges.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // One request per connection: the shared hub session outlives every hub, and a kept-alive connection
    // would hold a server thread (and the hub's destruction) for the server's keep-alive time-out.
    routes.set_keep_alive_max_count(1);
    // A client may pause between reads for longer than the server's usual 5 s (growing a body of
    // hundreds of MiB is slow under the sanitizers); only a client that is gone should end a transfer.
    routes.set_write_timeout(60, 0);
    routes.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        route(request, response);
    });
    server_.start();
}

FakeModelHub::~FakeModelHub() {
    // Releasing first lets any handler blocked in holdBody return before the server is stopped.
    releaseHeldBodies();
    server_.stop();
}

std::string FakeModelHub::baseURL() const {
    return server_.url();
}

void FakeModelHub::addFile(const std::string& repo, const std::string& path, std::string content,
                           FileOptions options) {
    std::lock_guard lock(mutex_);
    auto& files = repositories_[repo].files;
    // A path already in the repository is replaced in place and keeps its listing position; a new
    // path is appended, so listings follow the order files were added.
    auto existing =
        std::find_if(files.begin(), files.end(), [&](const StoredFile& file) { return file.path == path; });
    StoredFile file{path, std::move(content), std::move(options)};
    if (existing != files.end()) {
        *existing = std::move(file);
    } else {
        files.push_back(std::move(file));
    }
}

void FakeModelHub::addFile(const std::string& repo, const std::string& path, std::string content) {
    addFile(repo, path, std::move(content), FileOptions{});
}

void FakeModelHub::addFolder(const std::string& repo, const std::filesystem::path& folder) {
    addFolder(repo, folder, FileOptions{});
}

void FakeModelHub::addFolder(const std::string& repo, const std::filesystem::path& folder,
                             const FileOptions& options) {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) paths.push_back(entry.path());
    }
    // Sorting fixes the order files are added in, whatever order the directory is walked in.
    // addRepository makes the repository exist even when the folder holds no files.
    std::sort(paths.begin(), paths.end());
    addRepository(repo);
    for (const auto& path : paths) {
        std::ifstream stream(path, std::ios::binary);
        std::ostringstream content;
        content << stream.rdbuf();
        addFile(repo, std::filesystem::relative(path, folder).generic_string(), content.str(), options);
    }
}

void FakeModelHub::addRepository(const std::string& repo) {
    std::lock_guard lock(mutex_);
    // operator[] creates an empty repository when none exists and leaves an existing one
    // untouched.
    repositories_[repo];
}

void FakeModelHub::setPageSize(std::size_t entries) {
    std::lock_guard lock(mutex_);
    // 0 turns paging off: handleTree then returns every entry in one answer.
    pageSize_ = entries;
}

void FakeModelHub::addFault(const std::string& key, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_.emplace_back(key, std::move(fault));
}

void FakeModelHub::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void FakeModelHub::releaseHeldBodies() {
    std::lock_guard lock(mutex_);
    // Once set, released_ stays true here, so every later hold returns at once.
    released_ = true;
    held_.notify_all();
}

void FakeModelHub::waitForHeldBodies(std::size_t count) {
    std::unique_lock lock(mutex_);
    // heldCount_ counts every hold that ever began, including holds that have already been
    // released.
    held_.wait(lock, [&] { return heldCount_ >= count; });
}

void FakeModelHub::holdBody() {
    std::unique_lock lock(mutex_);
    // The count rises and waiters are woken before this thread blocks, so waitForHeldBodies sees
    // the hold while it is in effect.
    ++heldCount_;
    held_.notify_all();
    held_.wait(lock, [&] { return released_; });
}

std::vector<FakeModelHub::RecordedRequest> FakeModelHub::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeModelHub::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::size_t FakeModelHub::requestCount(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(requests_.begin(), requests_.end(),
                      [&](const RecordedRequest& request) { return request.path == path; }));
}

void FakeModelHub::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::string FakeModelHub::treePath(const std::string& repo, const std::string& revision,
                                   const std::string& folder) {
    // ("org/m", "main", "a") gives "/api/models/org/m/tree/main/a"; an empty folder drops the
    // trailing "/a".
    return "/api/models/" + repo + "/tree/" + revision + (folder.empty() ? "" : "/" + folder);
}

std::string FakeModelHub::resolvePath(const std::string& repo, const std::string& revision,
                                      const std::string& file) {
    // ("org/m", "main", "f.bin") gives "/org/m/resolve/main/f.bin".
    return "/" + repo + "/resolve/" + revision + "/" + file;
}

std::string FakeModelHub::sha256Hex(const std::string& content) {
    return digestHex(EVP_sha256(), content);
}

std::string FakeModelHub::gitBlobSHA1Hex(const std::string& content) {
    // A git blob id is the SHA-1 of "blob <size>", a NUL byte and the content: for "hi" that is
    // the SHA-1 of "blob 2", NUL, "hi".
    std::string blob = "blob " + std::to_string(content.size());
    blob.push_back('\0');
    return digestHex(EVP_sha1(), blob + content);
}

std::optional<FakeModelHub::Fault> FakeModelHub::takeFault(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    const std::string query = queryOf(request);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        const std::string& key = it->first;
        // A key without '?' matches the path whatever the query. A key with '?' must equal path,
        // '?' and the raw query exactly, e.g. "/x?cursor=2". The first match in insertion order
        // wins.
        const bool matches =
            key.find('?') == std::string::npos ? key == request.path : key == request.path + "?" + query;
        if (!matches) continue;
        Fault fault = it->second;
        // A positive `times` counts down, and the fault is removed when it reaches zero; zero or
        // less keeps the fault for every matching request.
        if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

void FakeModelHub::route(const httplib::Request& request, httplib::Response& response) {
    {
        std::lock_guard lock(mutex_);
        // Requests are recorded before faults apply, so faulted requests show up in requests() and
        // requestCount().
        RecordedRequest recorded{request.method, request.path, queryOf(request), {}};
        for (const auto& [name, value] : request.headers)
            recorded.headers.emplace_back(name, value);
        requests_.push_back(std::move(recorded));
    }
    std::optional<Fault> fault = takeFault(request);
    // holdAnswer blocks the handler before any header is set, until releaseHeldBodies.
    if (fault && fault->holdAnswer) holdBody();
    if (fault) {
        for (const auto& [name, value] : fault->headers)
            response.set_header(name, value);
        if (fault->retryAfter) response.set_header("Retry-After", *fault->retryAfter);
        if (fault->redirectTo) {
            // A redirect without a status uses 302 and has no body.
            response.status = fault->status == 0 ? 302 : fault->status;
            response.set_header("Location", *fault->redirectTo);
            return;
        }
        // A fault with a status or a body replaces the answer; a fault with neither only adds its
        // headers and, further down, shapes the normal answer's body.
        if (fault->status != 0 || fault->body) {
            response.status = fault->status == 0 ? 200 : fault->status;
            sendBody(response, fault->body.value_or(""), fault->contentType, fault);
            return;
        }
    }
    // Tree listings need the "/api/models/" prefix; any other path containing "/resolve/" is taken
    // as a file request.
    if (request.path.rfind("/api/models/", 0) == 0 && request.path.find("/tree/") != std::string::npos) {
        handleTree(request, response);
    } else if (request.path.find("/resolve/") != std::string::npos) {
        handleResolve(request, response);
    } else {
        response.status = 404;
        response.set_content(R"({"error":"Not found"})", "application/json");
        // The early return means the 404 answer is never reshaped by a body fault.
        return;
    }
    // Body faults (cut, hold, slow, chunked, endless) on top of the normal answer.
    if (fault && (fault->cutAfterBytes || fault->holdAfterBytes || fault->chunkSize > 0 || fault->chunked ||
                  !fault->repeat.empty())) {
        // The normal answer is taken back out of the response and sent again with the fault's
        // shape and its original content type.
        std::string body = response.body;
        const std::string contentType = response.get_header_value("Content-Type");
        response.body.clear();
        sendBody(response, std::move(body), contentType, fault);
    }
}

void FakeModelHub::sendBody(httplib::Response& response, std::string body, const std::string& contentType,
                            std::optional<Fault> fault) {
    // Three shapes, checked in this order: endless repetition, chunked transfer, then a
    // fixed-length body with cut, hold and pacing.
    const bool shaped = fault && (fault->cutAfterBytes || fault->holdAfterBytes || fault->chunkSize > 0 ||
                                  fault->chunked || !fault->repeat.empty());
    if (!shaped) {
        response.set_content(std::move(body), contentType.c_str());
        return;
    }
    // A shared copy keeps the body alive for the provider lambdas, which are called after sendBody
    // returns.
    auto shared = std::make_shared<std::string>(std::move(body));
    const Fault shape = *fault;
    if (!shape.repeat.empty()) {
        // The repeated text laid out over one piece and one more repetition, so that each piece is a
        // slice of it.
        const std::size_t piece = shape.chunkSize > 0 ? shape.chunkSize : defaultChunk;
        auto tile = std::make_shared<std::string>();
        // The tile holds at least one piece plus one more repetition: with piece 4 and repeat "ab"
        // it grows to "ababab", so a slice starting at offset 0 or 1 always has 4 bytes.
        while (tile->size() < piece + shape.repeat.size())
            tile->append(shape.repeat);
        response.set_chunked_content_provider(
            contentType.c_str(), [this, shared, tile, shape, piece](size_t offset, httplib::DataSink& sink) {
                // The stream is the body followed by repetitions, up to repeatUpTo bytes in all.
                if (offset >= shape.repeatUpTo) {
                    sink.done();
                    return true;
                }
                std::string_view next;
                if (offset < shared->size()) {
                    next = std::string_view(*shared).substr(offset, piece);
                } else {
                    // Past the body, the phase within the repetition picks the slice: with a
                    // 10-byte body and repeat "ab", offset 13 starts at (13 − 10) % 2 = 1.
                    next = std::string_view(*tile).substr((offset - shared->size()) % shape.repeat.size(),
                                                          piece);
                }
                // The last piece is trimmed so the total comes to exactly repeatUpTo bytes.
                next = next.substr(0, shape.repeatUpTo - offset);
                if (!sink.write(next.data(), next.size())) return false;
                endlessBytesSent_ += next.size();
                if (shape.chunkIntervalMilliseconds > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(shape.chunkIntervalMilliseconds));
                return true;
            });
        return;
    }
    if (shape.chunked) {
        response.set_chunked_content_provider(
            contentType.c_str(), [shared](size_t offset, httplib::DataSink& sink) {
                // Each call writes at most 64 KiB. An empty body has end == size == 0, so it
                // finishes on the first call without writing anything.
                const std::size_t end = std::min(shared->size(), offset + defaultChunk);
                if (end > offset && !sink.write(shared->data() + offset, end - offset)) return false;
                if (end == shared->size()) sink.done();
                return true;
            });
        return;
    }
    // Content-Length is the full size even when a cut applies. Returning false ends the transfer,
    // so a cut leaves the client with fewer bytes than announced.
    response.set_content_provider(
        shared->size(), contentType.c_str(),
        [this, shared, shape, heldOnce = std::make_shared<bool>(false)](size_t offset, size_t,
                                                                        httplib::DataSink& sink) {
            if (shape.cutAfterBytes && offset >= *shape.cutAfterBytes) return false;
            // Writes before the hold stop at holdAfterBytes, so a later call starts exactly there
            // and blocks once. For a 100-byte body with holdAfterBytes 40, the first call writes
            // 40 bytes, the next holds, then writes the other 60. heldOnce is shared so that
            // copies of the lambda hold only once.
            if (shape.holdAfterBytes && offset >= *shape.holdAfterBytes && !*heldOnce) {
                *heldOnce = true;
                holdBody();
            }
            std::size_t end = shared->size();
            if (shape.chunkSize > 0) end = std::min(end, offset + shape.chunkSize);
            if (shape.cutAfterBytes) end = std::min(end, *shape.cutAfterBytes);
            if (shape.holdAfterBytes && !*heldOnce) end = std::min(end, *shape.holdAfterBytes);
            end = std::min(end, offset + defaultChunk);
            if (end > offset && !sink.write(shared->data() + offset, end - offset)) return false;
            // Pacing sleeps only between pieces, not after the last one.
            if (shape.chunkSize > 0 && shape.chunkIntervalMilliseconds > 0 && end < shared->size()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(shape.chunkIntervalMilliseconds));
            }
            return true;
        });
}

void FakeModelHub::handleTree(const httplib::Request& request, httplib::Response& response) {
    const std::string prefix = "/api/models/";
    const auto treeAt = request.path.find("/tree/");
    // "/api/models/org/m/tree/main/a/b" gives the repository "org/m" and the folder "a/b"; the
    // revision segment "main" is not used.
    const std::string repo = request.path.substr(prefix.size(), treeAt - prefix.size());
    const std::string rest = request.path.substr(treeAt + 6);
    const auto slash = rest.find('/');
    const std::string folder = slash == std::string::npos ? "" : rest.substr(slash + 1);
    const bool recursive = request.get_param_value("recursive") == "true";
    std::size_t cursor = 0;
    if (request.has_param("cursor")) cursor = std::stoul(request.get_param_value("cursor"));

    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    std::size_t pageSize = 0;
    {
        std::lock_guard lock(mutex_);
        pageSize = pageSize_;
        const auto repository = repositories_.find(repo);
        if (repository == repositories_.end()) {
            response.status = 404;
            response.set_content(R"({"error":"Repository not found"})", "application/json");
            return;
        }
        std::set<std::string> listedFolders;
        // listedFolders keeps each folder from being listed twice. A folder's oid is derived from
        // its path, so it is the same on every listing.
        auto addFolder = [&](const std::string& path) {
            if (!listedFolders.insert(path).second) return;
            nlohmann::ordered_json entry;
            entry["type"] = "directory";
            entry["oid"] = gitBlobSHA1Hex("tree " + path);
            entry["size"] = 0;
            entry["path"] = path;
            entries.push_back(entry);
        };
        for (const StoredFile& file : repository->second.files) {
            const std::string base = folder.empty() ? "" : folder + "/";
            if (file.path.rfind(base, 0) != 0) continue;
            const std::string remainder = file.path.substr(base.size());
            const auto nextSlash = remainder.find('/');
            if (nextSlash != std::string::npos) {
                // Without recursion, a file deeper than the folder adds only its first subfolder
                // and is not listed itself. With recursion, each ancestor folder is listed before
                // the file. At the root, "a/b/c.bin" gives "a" in the first case and "a", "a/b",
                // then the file in the second.
                if (!recursive) {
                    addFolder(base + remainder.substr(0, nextSlash));
                    continue;
                }
                for (auto at = remainder.find('/'); at != std::string::npos;
                     at = remainder.find('/', at + 1)) {
                    addFolder(base + remainder.substr(0, at));
                }
            }
            nlohmann::ordered_json entry;
            entry["type"] = "file";
            if (!file.options.omitDigests) entry["oid"] = gitBlobSHA1Hex(file.content);
            // listedSize changes only the size reported here, in the size and lfs fields, not the
            // bytes that resolve serves.
            const int64_t size = file.options.listedSize.value_or(static_cast<int64_t>(file.content.size()));
            if (!file.options.omitSize) entry["size"] = size;
            if (file.options.lfs && !file.options.omitDigests) {
                entry["lfs"] = {{"oid", sha256Hex(file.content)}, {"size", size}, {"pointerSize", 134}};
            }
            entry["path"] = file.path;
            entries.push_back(entry);
        }
    }

    nlohmann::ordered_json page = entries;
    if (pageSize > 0) {
        page = nlohmann::ordered_json::array();
        // The cursor indexes the full entry list: with 5 entries and page size 2, cursor 2 returns
        // entries 2 and 3 plus a Link to cursor=4, and cursor 4 returns entry 4 with no Link.
        for (std::size_t i = cursor; i < entries.size() && i < cursor + pageSize; ++i)
            page.push_back(entries[i]);
        if (cursor + pageSize < entries.size()) {
            // The next link is built from the raw path so encoded characters survive; it keeps
            // recursive=true and drops any other query parameter.
            const std::string next = baseURL() + rawPathOf(request) + "?" +
                                     (recursive ? "recursive=true&" : "") +
                                     "cursor=" + std::to_string(cursor + pageSize);
            response.set_header("Link", "<" + next + ">; rel=\"next\"");
        }
    }
    response.status = 200;
    response.set_content(page.dump(), "application/json");
}

void FakeModelHub::handleResolve(const httplib::Request& request, httplib::Response& response) {
    const auto resolveAt = request.path.find("/resolve/");
    // "/org/m/resolve/main/x/f.bin" gives the repository "org/m" and the file "x/f.bin"; the
    // revision segment is not used.
    const std::string repo = request.path.substr(1, resolveAt - 1);
    const std::string rest = request.path.substr(resolveAt + 9);
    const auto slash = rest.find('/');
    const std::string path = slash == std::string::npos ? "" : rest.substr(slash + 1);

    std::optional<StoredFile> file;
    {
        std::lock_guard lock(mutex_);
        if (const auto repository = repositories_.find(repo); repository != repositories_.end()) {
            for (const StoredFile& stored : repository->second.files) {
                // A copy is taken under the lock so the answer is built without holding it.
                if (stored.path == path) file = stored;
            }
        }
    }
    if (!file) {
        response.status = 404;
        response.set_header("X-Error-Code", "EntryNotFound");
        response.set_content("Entry not found", "text/plain");
        return;
    }
    const FileOptions& options = file->options;
    // Without a set ETag, the ETag is the quoted SHA-256 of the content.
    const std::string etag = options.etag.value_or("\"" + sha256Hex(file->content) + "\"");
    const std::string lastModified = options.lastModified.value_or(defaultLastModified);
    if (!options.omitETag) response.set_header("ETag", etag);
    if (!options.omitLastModified) response.set_header("Last-Modified", lastModified);
    if (options.linkedEtag) response.set_header("X-Linked-Etag", *options.linkedEtag);
    response.set_header("Accept-Ranges", "bytes");

    const int64_t size = static_cast<int64_t>(file->content.size());
    std::optional<std::pair<int64_t, std::optional<int64_t>>> range;
    if (!options.ignoreRange && request.has_header("Range"))
        range = parseRange(request.get_header_value("Range"));
    // A range survives If-Range only when the validator equals an ETag that is sent and strong
    // (not starting with "W/"), or equals the Last-Modified value that is sent; otherwise the
    // whole file goes out with 200.
    if (range && request.has_header("If-Range") && !options.ignoreIfRange) {
        const std::string validator = request.get_header_value("If-Range");
        const bool strongETagMatches = !options.omitETag && validator == etag && etag.rfind("W/", 0) != 0;
        const bool dateMatches = !options.omitLastModified && validator == lastModified;
        if (!strongETagMatches && !dateMatches) range.reset();
    }
    if (!range) {
        response.status = 200;
        response.set_content(file->content, options.contentType.c_str());
        return;
    }
    if (range->first >= size) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    // rangeStartShift moves the start the server answers with, clamped into the file. For a
    // 100-byte file, "bytes=10-19" with shift 5 gives "bytes 15-19/100" and 5 bytes from offset
    // 15. An end below the start is raised to the start, and an open end becomes size − 1.
    const int64_t first = std::clamp<int64_t>(range->first + options.rangeStartShift, 0, size - 1);
    const int64_t last = std::max(first, std::min(range->second.value_or(size - 1), size - 1));
    const std::string total =
        options.unknownTotalInContentRange ? "*" : std::to_string(options.totalInContentRange.value_or(size));
    response.status = 206;
    response.set_header("Content-Range",
                        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + total);
    // With rangeBodyFromStart, the body starts at byte 0 but keeps the announced range's length.
    const int64_t bodyStart = options.rangeBodyFromStart ? 0 : first;
    response.set_content(
        file->content.substr(static_cast<std::size_t>(bodyStart), static_cast<std::size_t>(last - first + 1)),
        options.contentType.c_str());
}

}  // namespace tessaphone::testing
