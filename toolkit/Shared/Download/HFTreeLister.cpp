/*
 * Lists a repository's files by walking the hub's tree API. listTree starts a recursive listFolder
 * at the requested folder. listFolder follows that folder's pages through their Link headers,
 * keeps the file entries that the include rule accepts and descends into accepted subfolders. A
 * single ListingBudget, passed by reference through the whole recursion, counts pages and entries
 * across the listing and throws once depth, pages or entries pass their bounds. Pages come from a
 * PageFetcher; the one made by fetch retries each page through RetryPolicy, bounds the page's size
 * and duration, and gives up after two attempts that got no answer at all. Statuses 429 and 503
 * come back from the fetcher and become rateLimited in listFolder.
 */
#include "toolkit/Shared/Download/HFTreeLister.hpp"

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "platform/net/URLError.hpp"
#include "toolkit/ModelRegistry.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"
#include "toolkit/Shared/Download/HFClient.hpp"
#include "toolkit/Shared/Download/RetryPolicy.hpp"

namespace tessaphone::HFTreeLister {
namespace {

// Given as the request's own time-out, but authorizedRequest caps it at the answer time-out (30 s
// by default). The idle wait is therefore the answer time-out, and a page's total time is bounded
// by listingPageDeadline.
constexpr double pageTimeout = 1800;

/// Attempts at a page that the server leaves without any answer (not even a status line) before the
/// answer time-out: two, so that one lost request is tried again but a hub that accepts and stays
/// silent ends the listing after twice the answer time-out (about a minute), not after four.
constexpr int64_t unansweredAttempts = 2;

/// Carries the last time-out of an unanswered page out of the retry loop, which retries nothing it
/// does not know.
struct GaveUpUnanswered {
    // The URLError of the last unanswered attempt, captured so that fetch can rethrow that same
    // error after it logs.
    std::exception_ptr timeout;
};

/// The most one listing may take, far above any real repository: a hub that names folder after folder,
/// or page after page, makes the listing fail here instead of running without end.
constexpr int64_t maxFolderDepth = 64;
// Counted across every folder of one listing, not per folder, so this one allowance spans the
// whole recursion.
constexpr int64_t maxPages = 10'000;
// Entries count as they arrive, including directories and entries that the include rule rejects.
constexpr int64_t maxEntries = 250'000;

/// What one whole listing (its nested folders included) has used of the bounds above.
struct ListingBudget {
    // Names the repository in the error thrown when a bound is passed; the folder or page being
    // listed is not named.
    std::string repo;
    int64_t pages = 0;
    int64_t entries = 0;

    // Always throws, so a caller's check needs no else branch.
    [[noreturn]] void exceeded(const std::string& what) const {
        throw DownloadError::downloadFailed(
            repo, std::make_exception_ptr(Error("the hub's listing " + what + "; refusing to go on")));
    }
};

const AppLogger& logger() {
    static const AppLogger instance("HFTreeLister");
    return instance;
}

/// The size of a listing entry: an integral JSON number, else -1.
int64_t sizeOf(const nlohmann::json& entry) {
    // A missing size, a string, or any other non-number gives -1.
    const auto size = entry.find("size");
    if (size == entry.end()) return -1;
    if (size->is_number_integer()) {
        // An unsigned value above INT64_MAX would wrap when read as int64_t, so it counts as
        // unknown.
        if (size->is_number_unsigned() && size->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return -1;
        return size->get<int64_t>();
    }
    if (size->is_number_float()) {
        const double value = size->get<double>();
        // A float such as 1024.0 is accepted as 1024. A float such as 1024.5, an infinity, NaN, or
        // a magnitude of 9.2e18 or more gives -1, because its conversion to int64_t would not be
        // defined.
        if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.2e18) {
            return static_cast<int64_t>(value);
        }
    }
    return -1;
}

std::optional<RemoteFile::ContentID> contentIDOf(const nlohmann::json& entry) {
    // An "lfs" member decides the kind. When present, it must be an object holding a string oid,
    // read as an LFS SHA-256, and a malformed lfs gives nothing rather than falling back. Only
    // entries without "lfs" use the top-level oid, as a git blob SHA-1.
    if (const auto lfs = entry.find("lfs"); lfs != entry.end()) {
        if (!lfs->is_object()) return std::nullopt;
        const auto oid = lfs->find("oid");
        if (oid == lfs->end() || !oid->is_string()) return std::nullopt;
        return RemoteFile::ContentID::lfsSHA256(oid->get<std::string>());
    }
    const auto oid = entry.find("oid");
    if (oid == entry.end() || !oid->is_string()) return std::nullopt;
    return RemoteFile::ContentID::gitBlobSHA1(oid->get<std::string>());
}

// Returns a pointer into `entry` that is valid only while that JSON value lives; nullptr covers
// both a missing member and a member of another type.
const std::string* stringMember(const nlohmann::json& entry, const char* name) {
    const auto member = entry.find(name);
    if (member == entry.end() || !member->is_string()) return nullptr;
    return member->get_ptr<const std::string*>();
}

bool liesBelow(const std::string& path, std::string_view folder) {
    // Keeps the recursion to folders strictly inside the one being listed. Example: below "a",
    // "a/b" passes but "a", "a/" and "ab/c" do not; at the root any non-empty path passes.
    if (folder.empty()) return !path.empty();
    return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

PageFetcher fetch(platform::net::HTTPSession& session, platform::concurrency::CancellationToken token,
                  platform::concurrency::Clock& clock) {
    // The returned function keeps references to session and clock, so both must outlive it; the
    // token is captured by value.
    return [&session, token, &clock](const platform::net::URL& url) {
        const std::string label = "listTree(" + url.path() + ")";
        // Counts this page's attempts that timed out before any response head. It spans the retry
        // loop's attempts and starts afresh for each page.
        int64_t unanswered = 0;
        try {
            return RetryPolicy::withRetry<platform::net::HTTPSession::DataResult>(
                label, 4, 1.0, logger(),
                [&](int64_t) {
                    // Checked on every attempt, so switching to offline mode while a page is being
                    // retried stops the next attempt.
                    if (HFClient::offlineMode()) throw DownloadError::networkDisabled(label);
                    platform::net::HTTPSession::DataResult result;
                    // Set once the response head arrives, so a time-out after that point is not
                    // counted as unanswered.
                    bool answered = false;
                    // A page that keeps coming, however slowly, ends at its deadline; one that keeps
                    // growing ends at its size limit.
                    const auto deadline =
                        clock.now() + std::chrono::duration_cast<platform::concurrency::Clock::Duration>(
                                          std::chrono::duration<double>(HFClient::listingPageDeadline));
                    // The deadline is checked only when the head or a chunk arrives; a page that
                    // sends nothing is ended by the idle time-out instead. Each attempt sets its
                    // own deadline, so a retry gets a fresh 300 s.
                    const auto checkDeadline = [&] {
                        if (clock.now() < deadline) return;
                        throw DownloadError::downloadFailed(
                            url.path(),
                            std::make_exception_ptr(
                                Error("the answer took more than " +
                                      std::to_string(static_cast<int64_t>(HFClient::listingPageDeadline)) +
                                      " s, the limit of " + HFClient::listingPageLimit.name +
                                      "; refusing to wait on")));
                    };
                    platform::net::HTTPSession::StreamHandlers handlers;
                    handlers.onResponse = [&](const platform::net::HTTPResponse&) {
                        answered = true;
                        checkDeadline();
                        return true;
                    };
                    handlers.onData = [&](std::string_view chunk) {
                        checkDeadline();
                        HFClient::appendWithin(result.body, chunk, HFClient::listingPageLimit, url.path());
                        return true;
                    };
                    try {
                        result.response =
                            session.stream(HFClient::authorizedRequest(url, pageTimeout), handlers, token);
                    } catch (const platform::net::URLError& error) {
                        // Example: attempt 1 times out with no head, so unanswered becomes 1 and
                        // the error is rethrown for a retry. Attempt 2 does the same, unanswered
                        // becomes 2, and the page ends. A time-out after the head never counts,
                        // and every other URLError goes to the retry loop unchanged.
                        if (error.urlCode() == platform::net::URLError::Code::timedOut && !answered &&
                            ++unanswered >= unansweredAttempts)
                            throw GaveUpUnanswered{std::current_exception()};
                        throw;
                    }
                    // A server error is the server's refusal, tried again as a file's would be (503 is
                    // the rate limit, which the lister reports).
                    const int64_t status = result.response.statusCode;
                    // Statuses outside 500 to 599, and 503 itself, come back as results.
                    // listFolder turns 429 and 503 into rateLimited, and any other status reaches
                    // its JSON checks with whatever body came.
                    if (status >= 500 && status <= 599 && status != 503)
                        throw DownloadError::downloadFailed(url.path(),
                                                            std::make_exception_ptr(httpStatusError(status)));
                    return result;
                },
                token, clock);
        } catch (const GaveUpUnanswered& silence) {
            // Here unanswered equals unansweredAttempts. The rethrown error is the original
            // URLError timedOut, so callers see a time-out and not the wrapper.
            logger().warning("No answer to " + label + " in " + std::to_string(unanswered) +
                             " attempts; giving up.");
            std::rethrow_exception(silence.timeout);
        }
    };
}

namespace {

std::vector<RemoteFile> listFolder(std::string_view repoRemotePath, std::string_view revision,
                                   std::string_view startingAt, const IncludeRule& include,
                                   const PageFetcher& fetch, int64_t depth, ListingBudget& budget) {
    // depth is 0 for the requested folder and grows by one for each nested folder. The check comes
    // before any request, so a folder 65 levels down throws without being fetched.
    if (depth > maxFolderDepth) {
        budget.exceeded("nests folders more than " + std::to_string(maxFolderDepth) + " deep (at " +
                        std::string(startingAt) + ")");
    }
    // The first page is the revision's tree at startingAt; for example, revision main and folder
    // onnx give tree/main/onnx. Later pages come only from Link headers.
    std::string apiPath = "tree/" + std::string(revision);
    if (!startingAt.empty()) apiPath += "/" + std::string(startingAt);
    // When apiModels gives no URL, the loop never runs and the folder lists as empty.
    std::optional<platform::net::URL> next = ModelRegistry::apiModels(repoRemotePath, apiPath);

    std::vector<RemoteFile> results;
    std::set<std::string> requested;
    while (next) {
        const platform::net::URL page = std::move(*next);
        next.reset();
        // Each page URL of this folder is remembered, so a Link pointing back to a page already
        // fetched ends this folder with what it has instead of looping. The set is per folder, not
        // per listing.
        if (!requested.insert(page.absoluteString()).second) {
            logger().warning("Pagination cursor for " +
                             (startingAt.empty() ? std::string("repo root") : std::string(startingAt)) +
                             " repeats " + page.absoluteString() + "; stopping after " +
                             std::to_string(requested.size()) + " page(s).");
            return results;
        }
        // Counted before the fetch, so a page that then fails has still used its share of the
        // budget.
        if (++budget.pages > maxPages)
            budget.exceeded("runs to more than " + std::to_string(maxPages) + " pages");
        const auto [body, response] = fetch(page);
        // Checked before the body is validated, because a rate-limit answer's body need not be
        // JSON.
        if (response.statusCode == 429 || response.statusCode == 503) {
            const std::string where =
                startingAt.empty() ? "listing files" : "listing files in " + std::string(startingAt);
            throw DownloadError::rateLimited(
                response.statusCode,
                "Rate limited while " + where + " (HTTP " + std::to_string(response.statusCode) + ")");
        }
        // Markup is refused first, with an htmlErrorResponse naming the folder (empty at the
        // root). Any other non-JSON body makes nlohmann::json::parse throw its own parse error.
        HFClient::validateJSONResponse(body, startingAt);
        const nlohmann::json listing = nlohmann::json::parse(body);
        if (!listing.is_array()) throw DownloadError::invalidResponse();
        // Every entry is checked before any is used, so a malformed page gives invalidResponse and
        // adds nothing to the results.
        for (const auto& entry : listing) {
            if (!entry.is_object()) throw DownloadError::invalidResponse();
        }
        budget.entries += static_cast<int64_t>(listing.size());
        if (budget.entries > maxEntries)
            budget.exceeded("holds more than " + std::to_string(maxEntries) + " entries");
        for (const auto& entry : listing) {
            const std::string* path = stringMember(entry, "path");
            const std::string* type = stringMember(entry, "type");
            // Entries without a string path or type, and types other than directory and file, are
            // skipped silently.
            if (!path || !type) continue;
            if (*type == "directory") {
                // include is asked with true for folders, and a rejected folder is never fetched,
                // so its contents cost no pages.
                if (!liesBelow(*path, startingAt) || !include(*path, true)) continue;
                // The recursion shares `budget`, so nested pages and entries count toward the same
                // bounds. The nested files take the folder entry's place, keeping the listing's
                // order.
                auto nested = listFolder(repoRemotePath, revision, *path, include, fetch, depth + 1, budget);
                results.insert(results.end(), std::make_move_iterator(nested.begin()),
                               std::make_move_iterator(nested.end()));
            } else if (*type == "file") {
                if (!include(*path, false)) continue;
                // A file carries size -1 when its entry's size is unusable, and no content ID when
                // its oid is missing or malformed.
                results.push_back(RemoteFile{*path, sizeOf(entry), contentIDOf(entry)});
            }
        }
        // No next link ends the loop; a relative cursor is resolved against the page's address.
        next = HFClient::nextPageURL(response);
    }
    return results;
}

}  // namespace

std::vector<RemoteFile> listTree(std::string_view repoRemotePath, std::string_view revision,
                                 std::string_view startingAt, const IncludeRule& include,
                                 const PageFetcher& fetch) {
    // Each call gets a fresh budget, so separate listings never share page or entry counts. An
    // empty startingAt lists from the repository root.
    ListingBudget budget{std::string(repoRemotePath)};
    return listFolder(repoRemotePath, revision, startingAt, include, fetch, 0, budget);
}

}  // namespace tessaphone::HFTreeLister
