/*
 * Implements the hub client's shared pieces. Process-wide settings live in function-local statics:
 * an atomic answer time-out, an atomic offline flag, and a session made once and never freed.
 * Requests are built with the idle time-out capped at the answer time-out, and the token is
 * attached only for the hub's own origin. Every body read into memory passes through appendWithin,
 * which throws before a chunk would carry the body past its limit, so dataWithin stops a transfer
 * mid-stream. Link headers are walked entry by entry for a "next" relation, bodies are sniffed for
 * markup from their first 512 bytes, and Retry-After is read as seconds or as an HTTP date.
 */
#include "toolkit/Shared/Download/HFClient.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <vector>

#include "platform/net/HTTPDate.hpp"
#include "platform/sys/Environment.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/ModelRegistry.hpp"
#include "toolkit/Shared/Download/DownloadError.hpp"

namespace tessaphone::HFClient {
namespace {

// Only this many leading bytes are examined when a body is sniffed for markup, however long the
// body is.
constexpr std::size_t sniffLength = 512;

// A function-local atomic, so any thread can read or set the value without a lock, and it exists
// from its first use.
std::atomic<double>& answerTimeoutValue() {
    static std::atomic<double> seconds{30};
    return seconds;
}

std::atomic<bool>& offlineFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

// Only A to Z are changed and every other byte, UTF-8 sequences included, stays as it is, so
// lengths and offsets in the result match the input.
std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::string trimmedText(std::string_view text) {
    return platform::text::trimmingCharacters(text, platform::text::CharacterSet::whitespacesAndNewlines());
}

// Strips any of the bytes in `characters` from both ends; a view that is empty or made only of
// them gives an empty view. For example, trimmed("\"next\"", "\"") gives next.
std::string_view trimmed(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

/// Whether the "rel" parameter of one Link entry lists "next".
bool relationIncludesNext(std::string_view parameters) {
    // Works on a lowercased copy so that "REL=" and "Next" match. The value runs from after rel=
    // up to the next ';', is trimmed of blanks and then of quotes, and is split on spaces because
    // rel may list several relations. Example: `; rel="prev next"` gives prev next; "prev" fails,
    // the rest is next, and that matches.
    const std::string lower = asciiLowercased(parameters);
    const auto rel = lower.find("rel=");
    if (rel == std::string::npos) return false;
    std::string_view value = std::string_view(lower).substr(rel + 4);
    value = value.substr(0, value.find(';'));
    value = trimmed(trimmed(value, " \t"), "\"");
    while (!value.empty()) {
        const auto space = value.find(' ');
        if (value.substr(0, space) == "next") return true;
        if (space == std::string_view::npos) break;
        value = value.substr(space + 1);
    }
    return false;
}

// from_chars accepts a leading '-' but not a '+', so one '+' is removed by hand, and "+-1" or
// "++1" are refused rather than read. The whole text must be consumed: "10s" gives nothing.
std::optional<double> parseDecimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

platform::net::HTTPSession& session() {
    // The lambda runs once, on the first call, even when several threads call at once; the proxy
    // settings it reads are not looked at again.
    static platform::net::HTTPSession* const shared = [] {
        auto configuration = platform::net::HTTPSessionConfiguration::defaultConfiguration();
        if (auto proxies = ModelRegistry::configureProxySettings()) configuration.proxies = *proxies;
        return new platform::net::HTTPSession(configuration);
    }();
    return *shared;
}

bool offlineMode() {
    return offlineFlag().load();
}

void setOfflineMode(bool offline) {
    offlineFlag().store(offline);
}

std::optional<std::string> huggingFaceToken() {
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
        if (auto value = platform::sys::environmentValue(name)) return value;
    }
    return std::nullopt;
}

bool isHubURL(const platform::net::URL& url) {
    // The base address is parsed again on each call. When it does not parse, no URL counts as the
    // hub's, so no token is sent anywhere.
    const auto base = platform::net::URL::parse(ModelRegistry::baseURL());
    return base && base->hasSameOrigin(url);
}

double answerTimeout() {
    return answerTimeoutValue().load();
}

void setAnswerTimeout(double seconds) {
    answerTimeoutValue().store(seconds);
}

BodyLimit bodyLimit(const std::optional<int64_t>& listedBytes) {
    // A negative listed size counts as no size at all. Example: a listed 300000000 gives a
    // 300000000-byte limit, far past wholeBodyLimit, while -1 (sizeOf's value for an unusable
    // size) gives the 64 MiB limit.
    if (listedBytes && *listedBytes >= 0) return {*listedBytes, "the file's listed size"};
    return wholeBodyLimit;
}

void appendWithin(std::string& body, std::string_view chunk, const BodyLimit& limit,
                  const std::string& path) {
    // The check runs before appending, so the body never holds more than limit.bytes, and an
    // answer of exactly the limit is accepted. Example: with a limit of 100 and 90 bytes held, a
    // 10-byte chunk is appended and an 11-byte chunk throws.
    if (static_cast<int64_t>(body.size() + chunk.size()) > limit.bytes) {
        throw DownloadError::downloadFailed(
            path,
            std::make_exception_ptr(Error("the answer runs past " + std::to_string(limit.bytes) +
                                          " bytes, the limit of " + limit.name + "; refusing to read on")));
    }
    body.append(chunk);
}

platform::net::HTTPSession::DataResult dataWithin(platform::net::HTTPSession& session,
                                                  const platform::net::HTTPRequest& request,
                                                  const BodyLimit& limit, const std::string& path,
                                                  const platform::concurrency::CancellationToken& token) {
    platform::net::HTTPSession::DataResult result;
    platform::net::HTTPSession::StreamHandlers handlers;
    // An appendWithin throw leaves through this handler and the stream call. result.body fills
    // chunk by chunk, and result.response is set only once stream returns.
    handlers.onData = [&](std::string_view chunk) {
        appendWithin(result.body, chunk, limit, path);
        return true;
    };
    result.response = session.stream(request, handlers, token);
    return result;
}

platform::net::HTTPRequest authorizedRequest(const platform::net::URL& url, double timeout) {
    platform::net::HTTPRequest request(url);
    // The request's time-out is an idle time-out (first byte and between bytes): a hub that stays
    // silent is given up on after the answer time-out, not after the whole transfer's allowance.
    request.timeoutInterval = std::min(timeout, answerTimeout());
    // Authorization is added only when a token is set and the URL shares the base address's
    // origin; any other URL gets a plain request.
    if (auto token = huggingFaceToken(); token && isHubURL(url)) {
        request.headers.set("Authorization", "Bearer " + *token);
    }
    return request;
}

std::optional<platform::net::URL> nextPageURL(const platform::net::HTTPResponse& response) {
    const auto link = response.value("Link");
    if (!link) return std::nullopt;
    std::string_view remaining = *link;
    // Scans one `<target>; params` entry at a time, with the params running up to the next comma
    // after the '>'. Example: `<a?p=1>; rel="prev", <b?p=3>; rel="next"` skips the first entry and
    // returns b?p=3, resolved against the response URL.
    while (true) {
        const auto open = remaining.find('<');
        if (open == std::string_view::npos) return std::nullopt;
        const auto close = remaining.find('>', open);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view target = remaining.substr(open + 1, close - open - 1);
        const std::string_view after = remaining.substr(close + 1);
        const auto comma = after.find(',');
        if (relationIncludesNext(after.substr(0, comma))) {
            // The first entry that lists next decides: if its target does not parse there is no
            // next page, even when a later entry also names next.
            if (platform::net::URL::parse(target)) return response.url.resolving(target);
            return std::nullopt;
        }
        if (comma == std::string_view::npos) return std::nullopt;
        remaining = after.substr(comma + 1);
    }
}

bool looksLikeHTML(std::string_view body) {
    // The head is passed through repairUtf8 and trimmed, then lowercased byte by byte, so
    // "<!DOCTYPE HTML" matches too.
    const std::string text = asciiLowercased(
        trimmedText(platform::text::repairUtf8(body.substr(0, std::min(body.size(), sniffLength)))));
    return text.starts_with("<!doctype html") || text.starts_with("<html") || text.starts_with("<?xml");
}

void validateJSONResponse(std::string_view body, std::string_view path) {
    const std::string_view head = body.substr(0, std::min(body.size(), sniffLength));
    // When the head is valid UTF-8, any leading '<' counts as markup, not only the three prefixes
    // looksLikeHTML knows, and the error quotes up to 100 characters of it. A head that is not
    // valid UTF-8 gets only the looksLikeHTML test, and its error quotes nothing.
    if (platform::text::isValidUtf8(head)) {
        const std::string text = trimmedText(head);
        if (text.starts_with("<") || looksLikeHTML(body)) {
            throw DownloadError::htmlErrorResponse(std::string(path), platform::text::prefix(text, 100));
        }
        return;
    }
    if (looksLikeHTML(body)) throw DownloadError::htmlErrorResponse(std::string(path), "");
}

std::optional<double> retryAfter(const platform::net::HTTPResponse& response,
                                 std::chrono::system_clock::time_point now) {
    const auto value = response.value("Retry-After");
    if (!value) return std::nullopt;
    // The number form is tried first: "120" gives 120, while "-5" and "nan" give 0. A date in the
    // past also gives 0, and a value that is neither form, such as "soon", gives nothing.
    if (const auto seconds = parseDecimal(*value)) {
        if (std::isnan(*seconds) || *seconds < 0) return 0.0;
        return *seconds;
    }
    if (const auto date = platform::net::parseHTTPDate(*value)) {
        const double seconds = std::chrono::duration<double>(*date - now).count();
        return std::max(seconds, 0.0);
    }
    return std::nullopt;
}

}  // namespace tessaphone::HFClient
