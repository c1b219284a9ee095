#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/Clock.hpp"
#include "platform/net/HTTPSession.hpp"
#include "platform/net/URL.hpp"
#include "toolkit/Shared/Download/RemoteFile.hpp"

namespace tessaphone {

/// Lists the files of a model repository, or of one folder in it, at a revision through the hub's
/// tree API, following "Link" pagination and descending into the folders the caller's rule admits.
namespace HFTreeLister {

/// Fetches one page: body and response head.
using PageFetcher = std::function<platform::net::HTTPSession::DataResult(const platform::net::URL& url)>;

/// (path, is-folder) -> whether to descend into the folder / return the file.
using IncludeRule = std::function<bool(const std::string& path, bool isFolder)>;

/// The page fetcher over `session`: refuses with DownloadError networkDisabled ("listTree(" + the URL's
/// path + ")") while offline, before sending anything; sends a GET with a time-out of 1800 s (bounded by
/// the answer time-out, see HFClient) and the bearer token (only to the hub's own server). A page is
/// fetched as a file is: up to 4 attempts with a back-off from 1 s on `clock` (RetryPolicy), so that
/// transport errors (URLError) and a server error (HTTP 500-599 but 503, thrown as DownloadError
/// downloadFailed with the status as its underlying error) are tried again before they propagate. A
/// server that leaves a page without any answer (no response head before the answer time-out) is
/// given two attempts, not four: the time-out of the second propagates, so a silent hub ends the
/// listing after about twice the answer time-out. A server that answers and then stops is retried as
/// above. A page is read into memory within HFClient::listingPageLimit and must be whole within
/// HFClient::listingPageDeadline on `clock`; past either it fails at once with DownloadError
/// downloadFailed (path: the URL's path) naming the limit, not retried. `token` cancels a request in
/// flight (URLError cancelled) and the waits. The session and the clock must outlive the fetcher.
PageFetcher fetch(platform::net::HTTPSession& session, platform::concurrency::CancellationToken token = {},
                  platform::concurrency::Clock& clock = platform::concurrency::Clock::system());

/// Every admitted file under `startingAt` ("" = the repository root) of `repoRemotePath` at `revision`,
/// page by page in the server's order, each admitted folder's files in place of its entry (depth first).
///
/// The first page is `ModelRegistry::apiModels(repoRemotePath, "tree/" + revision [+ "/" + startingAt])`
/// (its invalidURL error propagates); following pages come from the "Link" field. A page address seen
/// before at the same level stops that level with a warning and keeps what was gathered. Status 429 or
/// 503 throws DownloadError rateLimited ("Rate limited while listing files[ in <folder>] (HTTP <code>)");
/// a markup body throws htmlErrorResponse; a body that is not JSON throws the JSON reader's error
/// (nlohmann::json::parse_error); JSON that is not an array of objects throws invalidResponse. Entries
/// without a string "path" or "type", or of another type, are skipped; so is a "directory" entry that
/// does not lie strictly below the folder being listed (a listing that names its own folder or an outer
/// one cannot make the lister recurse forever). One listing, its nested folders included, is bounded far
/// above any real repository: folders at most 64 deep below `startingAt`, at most 10,000 pages and
/// 250,000 entries in all; past a bound it fails with DownloadError downloadFailed (path: the
/// repository, not retryable) that says which bound, and returns nothing. The lister itself retries
/// nothing (the fetcher may).
std::vector<RemoteFile> listTree(std::string_view repoRemotePath, std::string_view revision,
                                 std::string_view startingAt, const IncludeRule& include,
                                 const PageFetcher& fetch);

}  // namespace HFTreeLister
}  // namespace tessaphone
