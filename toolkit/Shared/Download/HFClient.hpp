#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/net/HTTPRequest.hpp"
#include "platform/net/HTTPResponse.hpp"
#include "platform/net/HTTPSession.hpp"
#include "platform/net/URL.hpp"

namespace tessaphone {

/// What every model-hub request shares: the shared session, the offline switch, the access token,
/// authorised requests, and the checks of response headers and bodies.
///
/// The token goes only to the hub itself: `authorizedRequest` adds it only when the address has the
/// scheme, host and port of `ModelRegistry::baseURL()`, and the session removes it from any redirect
/// that leaves the original server. The offline switch is atomic; callers read it before they send
/// anything.
namespace HFClient {

/// The shared session of all hub traffic that brings no configuration of its own. Made on first use
/// from the default configuration with the proxies of `ModelRegistry::configureProxySettings()`
/// (read once); never destroyed.
platform::net::HTTPSession& session();

/// When true, network operations of the downloads refuse with DownloadError networkDisabled before
/// sending anything. Starts false; safe to read and write from any thread.
bool offlineMode();
void setOfflineMode(bool offline);

/// The access token, read from the environment on every call: "HF_TOKEN", else
/// "HUGGING_FACE_HUB_TOKEN", else "HUGGINGFACEHUB_API_TOKEN"; the first defined one wins even when
/// empty; its value is used untrimmed.
std::optional<std::string> huggingFaceToken();

/// The longest wait, in seconds, for a server's first byte and between two bytes of an answer: a
/// server that accepts a request and never answers (or stops in the middle) fails the request with
/// URLError timedOut after this long, however long the request's own time-out. Starts at 30; safe to
/// read and write from any thread (tests shorten it).
double answerTimeout();
void setAnswerTimeout(double seconds);

/// A bound on what one answer may bring into memory, named in the error when an answer runs past it.
struct BodyLimit {
    int64_t bytes;
    const char* name;
};

/// One page of a repository listing (HFTreeLister::fetch): 8 MiB. A real page of the tree API holds
/// at most a thousand entries, a few hundred KiB; a page past this is a hub that sends without end.
inline constexpr BodyLimit listingPageLimit{8 * 1024 * 1024, "a listing page"};

/// A body of unknown size fetched whole into memory by the hub client (ModelHub::fetchFile and
/// fetchWithAuth, the voice packs): 64 MiB. What is fetched so is small (configurations, JSON,
/// vocabularies, voice packs, listing pages: a few MiB at most). Model files stream to disk, bounded by
/// their listed size instead, and a file fetched whole whose size a manifest or listing gives (the
/// version-3 Kokoro set's weights) is bounded by that size (bodyLimit).
inline constexpr BodyLimit wholeBodyLimit{64 * 1024 * 1024, "a file fetched into memory"};

/// The limit of a body whose size is known beforehand (a manifest or a listing gives it): that size,
/// however large, when there is one; else wholeBodyLimit.
BodyLimit bodyLimit(const std::optional<int64_t>& listedBytes);

/// An auxiliary file fetched whole into memory by AssetDownloader (fetchData and the data mode):
/// 512 MiB. Besides lexicons and other small resources these include the speech engines' embedding
/// tables, the largest of which (the Nano engine's, 50,276 x 768 single-precision values and its
/// speech table) is about 170 MiB.
inline constexpr BodyLimit auxiliaryFileLimit{512 * 1024 * 1024, "an auxiliary file fetched into memory"};

/// The longest one listing page may take from its request to its last byte, in seconds: 300. A real
/// page comes in a second or two; the answer time-out ends a page that stops, this one a page that
/// drips without end. Past it the page fails with DownloadError downloadFailed, not retried.
inline constexpr double listingPageDeadline = 300;

/// Appends `chunk` to `body` when the result stays within `limit`; else throws DownloadError
/// downloadFailed (`path`, "the answer runs past <bytes> bytes, the limit of <name>; refusing to read
/// on"), which is not retried (a hostile answer would only be read again in full).
void appendWithin(std::string& body, std::string_view chunk, const BodyLimit& limit, const std::string& path);

/// The body and response head of `request` on `session`, the body read into memory within `limit` (see
/// appendWithin): an answer that runs past it stops the transfer there. Transport errors propagate.
platform::net::HTTPSession::DataResult dataWithin(platform::net::HTTPSession& session,
                                                  const platform::net::HTTPRequest& request,
                                                  const BodyLimit& limit, const std::string& path,
                                                  const platform::concurrency::CancellationToken& token = {});

/// A GET request for `url` with the time-out `timeout` (seconds), bounded by `answerTimeout()`,
/// carrying "Authorization: Bearer <token>" when a token is present and `url` is on the hub's own
/// scheme, host and port.
platform::net::HTTPRequest authorizedRequest(const platform::net::URL& url, double timeout);

/// Whether `url` is on the scheme, host and port of the hub's base address (the only place the token
/// may go).
bool isHubURL(const platform::net::URL& url);

/// The URL of the next page named by the response's "Link" field (the target of the first entry whose
/// "rel" lists "next"), or nothing. A relative target is resolved against the response's address.
std::optional<platform::net::URL> nextPageURL(const platform::net::HTTPResponse& response);

/// Whether the first 512 bytes of a body, lower-cased and trimmed, begin with "<!doctype html",
/// "<html" or "<?xml".
bool looksLikeHTML(std::string_view body);

/// Throws DownloadError htmlErrorResponse (with `path` and up to 100 characters of the trimmed start
/// of the body) when the body is markup rather than JSON. Does not parse JSON.
void validateJSONResponse(std::string_view body, std::string_view path);

/// The server's requested wait in seconds from "Retry-After" (a decimal number, or an HTTP date
/// counted from `now`), never negative; nothing when the field is absent or unreadable.
std::optional<double> retryAfter(
    const platform::net::HTTPResponse& response,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace HFClient
}  // namespace tessaphone
