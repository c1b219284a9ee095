/*
 * Runs HTTP requests on libcurl, on the calling thread, in a poll loop that checks cancellation
 * and time-outs between steps. `stream` copies the request, adds the session's default fields and
 * then runs one Hop per address. A Hop parses raw header lines itself, passes the final head and
 * body chunks to the caller's handlers, or records the next request when a redirect is followed.
 * libcurl's own redirect following is off, so the loop in `stream` builds each next request.
 * Easy/multi handle pairs come from a mutex-guarded pool and go back to it after every hop,
 * whether it returned or threw.
 */
#include "platform/net/HTTPSession.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <curl/curl.h>

#include "platform/net/URLError.hpp"

namespace platform::net {
namespace {

using SteadyClock = std::chrono::steady_clock;
using platform::concurrency::CancellationToken;

// Cap on the pool: `release` drops, and so destroys, any transfer offered once eight idle ones are
// kept.
constexpr std::size_t maximumIdleTransfers = 8;

// `curl_global_init` must not run concurrently, so it runs once inside the initialiser of a
// function-local static, which C++ runs only once even across threads; its result is not checked.
void initialiseCurlOnce() {
    static const bool initialised = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)initialised;
}

// ASCII-only lower-casing, used to compare URL schemes.
std::string lowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Strips spaces and tabs at the front, and also CR and LF at the back. "Name: v\r\n" becomes
// "Name: v", and the blank "\r\n" that ends a head becomes empty.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// The statuses the session follows; any other 3xx, such as 300 or 304, is delivered as a response.
bool isRedirectStatus(int64_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Zero, negative or NaN seconds give 0, which `runHop` treats as no idle limit. Larger values are
// capped at one year and rounded to the nearest millisecond, so 2.5 s gives 2500 ms.
std::chrono::milliseconds millisecondsFromSeconds(double seconds) {
    if (!(seconds > 0)) return std::chrono::milliseconds(0);
    const double clamped = std::min(seconds, 365.0 * 24 * 3600);
    return std::chrono::milliseconds(static_cast<int64_t>(clamped * 1000.0 + 0.5));
}

// Owns a libcurl header list and frees it on scope exit. When `curl_slist_append` returns null,
// the list keeps its earlier lines.
struct CurlList {
    curl_slist* list = nullptr;
    ~CurlList() { curl_slist_free_all(list); }
    void append(const std::string& line) {
        if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
    }
};

}  // namespace

// One easy handle together with its own multi handle. They are created and pooled as a pair, so
// the pair handed out for a later request may reuse connections that an earlier request left open.
struct HTTPSession::Transfer {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;

    Transfer() : easy(curl_easy_init()), multi(curl_multi_init()) {}
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
};

/// The state of one request on one address (one step of a redirect chain).
struct HTTPSession::Hop {
    // Borrowed from the frame of `stream`, not owned; they must stay valid for the whole of
    // `runHop`.
    const HTTPRequest* request = nullptr;
    const URL* originalURL = nullptr;
    const StreamHandlers* handlers = nullptr;
    const RedirectPolicy* redirectPolicy = nullptr;
    // Computed from the same start time for every hop of one request, so all hops share one
    // overall deadline.
    SteadyClock::time_point resourceDeadline;
    std::chrono::milliseconds idleTimeout{0};

    // Filled while the transfer runs.
    int64_t status = 0;
    // Fields of the head being read; they are cleared whenever a new status line starts.
    HTTPHeaders headers;
    // True between a status line and the blank line that ends it. Header lines outside that span,
    // such as trailers, are ignored.
    bool headerBlockOpen = false;
    std::optional<HTTPResponse> response;
    // Set when a redirect is to be followed. `response` then stays empty, and `stream` sends this
    // request next.
    std::optional<HTTPRequest> redirect;
    bool discardingBody = false;
    bool stoppedByHandler = false;
    // An exception from a handler or from parsing, kept here so that it is rethrown after libcurl
    // returns instead of being thrown through libcurl's C frames.
    std::exception_ptr handlerError;
    SteadyClock::time_point lastActivity;
    // libcurl writes its failure text here; the buffer lives as long as the hop, which covers the
    // whole transfer.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    void headerLine(std::string_view line);
    bool completeHead();
    bool body(std::string_view chunk);

    static size_t receiveHeader(char* data, size_t size, size_t count, void* context);
    static size_t receiveBody(char* data, size_t size, size_t count, void* context);
};

void HTTPSession::Hop::headerLine(std::string_view line) {
    const std::string_view content = trimmed(line);
    // Tested on the raw line. For "HTTP/1.1 204 No Content" the status is 204: the digits after
    // the first space, up to the next space or the first non-digit.
    if (line.starts_with("HTTP/")) {
        // A new response head: an interim (1xx) response may come before the real one.
        status = 0;
        headers = {};
        headerBlockOpen = true;
        const auto space = content.find(' ');
        if (space != std::string_view::npos) {
            const std::string_view rest = content.substr(space + 1);
            int64_t code = 0;
            for (char c : rest.substr(0, rest.find(' '))) {
                if (c < '0' || c > '9') break;
                code = code * 10 + (c - '0');
            }
            status = code;
        }
        return;
    }
    if (!headerBlockOpen) return;
    if (content.empty()) {
        headerBlockOpen = false;
        // An interim head such as 100 Continue is dropped, and the next status line starts the
        // real head.
        if (status >= 100 && status < 200) return;
        // A false from `completeHead` means a handler asked to stop. `receiveHeader` then returns
        // 0 so that libcurl aborts.
        if (!completeHead()) stoppedByHandler = true;
        return;
    }
    // For example, "Foo: a" followed by "  b" gives "Foo: a b". The fields are copied, edited and
    // rebuilt because HTTPHeaders exposes its fields only read-only.
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
        // Obsolete line folding: the line continues the previous field's value.
        auto fields = headers.fields();
        fields.back().second += " " + std::string(content);
        HTTPHeaders folded;
        for (const auto& [name, value] : fields)
            folded.add(name, value);
        headers = std::move(folded);
        return;
    }
    const auto colon = content.find(':');
    // Lines without a colon are skipped.
    if (colon == std::string_view::npos) return;
    headers.add(trimmed(content.substr(0, colon)), trimmed(content.substr(colon + 1)));
}

/// Called when the head of the final response is complete. Returns false to stop the transfer.
bool HTTPSession::Hop::completeHead() {
    HTTPResponse head{request->url, status, headers};
    if (isRedirectStatus(status)) {
        const auto location = head.value("Location");
        // A relative Location is resolved against the current hop's address. When the field is
        // missing or cannot be resolved, the 3xx itself becomes the response.
        std::optional<URL> target = location ? request->url.resolving(*location) : std::nullopt;
        if (target) {
            HTTPRequest next = *request;
            next.url = *target;
            // A 303 turns any method except HEAD into GET, while 301 and 302 do so only for POST;
            // 307 and 308 keep the method and body. For example, POST followed by a 302 continues
            // as a GET with no body, Content-Type or Content-Length.
            if (status == 303 ? next.method != "HEAD" : (status <= 302 && next.method == "POST")) {
                next.method = "GET";
                next.body.clear();
                next.headers.remove("Content-Type");
                next.headers.remove("Content-Length");
            }
            // The check is made against the first request's address. Once the field is removed it
            // stays gone, because each later hop copies this request.
            if (!target->hasSameOrigin(*originalURL)) next.headers.remove("Authorization");
            std::optional<HTTPRequest> chosen = std::move(next);
            // An empty policy keeps the proposed request. A policy that returns nothing makes this
            // 3xx the final response, which then reaches `onResponse` like any other.
            if (*redirectPolicy) chosen = (*redirectPolicy)(head, std::move(*chosen));
            if (chosen) {
                redirect = std::move(chosen);
                // The redirect's own body still arrives and is dropped in `body`.
                discardingBody = true;
                return true;
            }
        }
    }
    response = head;
    // Runs only for the head that is delivered, never for a redirect that is followed.
    if (handlers->onResponse) return handlers->onResponse(*response);
    return true;
}

bool HTTPSession::Hop::body(std::string_view chunk) {
    if (discardingBody || chunk.empty()) return true;
    if (!handlers->onData) return true;
    return handlers->onData(chunk);
}

// libcurl calls this once per raw header line, the CRLF and the blank closing line included.
// Returning less than `length` makes libcurl abort the transfer.
size_t HTTPSession::Hop::receiveHeader(char* data, size_t size, size_t count, void* context) {
    auto* hop = static_cast<HTTPSession::Hop*>(context);
    const size_t length = size * count;
    // Every byte received, whether header or body, resets the idle clock.
    hop->lastActivity = SteadyClock::now();
    try {
        hop->headerLine(std::string_view(data, length));
    } catch (...) {
        hop->handlerError = std::current_exception();
        return 0;
    }
    return hop->stoppedByHandler ? 0 : length;
}

// Same contract for body data. A false from `onData` turns into a `cancelled` failure in `runHop`.
size_t HTTPSession::Hop::receiveBody(char* data, size_t size, size_t count, void* context) {
    auto* hop = static_cast<HTTPSession::Hop*>(context);
    const size_t length = size * count;
    hop->lastActivity = SteadyClock::now();
    try {
        if (!hop->body(std::string_view(data, length))) {
            hop->stoppedByHandler = true;
            return 0;
        }
    } catch (...) {
        hop->handlerError = std::current_exception();
        return 0;
    }
    return length;
}

HTTPSession::HTTPSession(HTTPSessionConfiguration configuration, RedirectPolicy redirectPolicy)
    : configuration_(std::move(configuration)), redirectPolicy_(std::move(redirectPolicy)) {
    // Global libcurl setup runs before `acquire` can create any handle.
    initialiseCurlOnce();
}

HTTPSession::~HTTPSession() = default;

// Hands out the most recently released pair; a new pair is built outside the lock, so other
// threads are not held up meanwhile.
std::unique_ptr<HTTPSession::Transfer> HTTPSession::acquire() {
    {
        std::lock_guard lock(poolMutex_);
        if (!idle_.empty()) {
            auto transfer = std::move(idle_.back());
            idle_.pop_back();
            return transfer;
        }
    }
    auto transfer = std::make_unique<Transfer>();
    if (!transfer->easy || !transfer->multi)
        throw URLError(URLError::Code::unknown, std::nullopt, "curl init failed");
    return transfer;
}

// Runs when each hop ends, through Release, even when `runHop` throws.
void HTTPSession::release(std::unique_ptr<Transfer> transfer) {
    std::lock_guard lock(poolMutex_);
    if (idle_.size() < maximumIdleTransfers) idle_.push_back(std::move(transfer));
}

// Collects the body in memory through `onData`. No `onResponse` is set, so a head of any status is
// returned.
HTTPSession::DataResult HTTPSession::data(const HTTPRequest& request, const CancellationToken& token) {
    std::string body;
    StreamHandlers handlers;
    handlers.onData = [&body](std::string_view chunk) {
        body.append(chunk);
        return true;
    };
    HTTPResponse response = stream(request, handlers, token);
    return {std::move(body), std::move(response)};
}

HTTPResponse HTTPSession::stream(const HTTPRequest& original, const StreamHandlers& handlers,
                                 const CancellationToken& token) {
    // A token that is already cancelled fails before any work is done.
    if (token.isCancelled()) throw URLError(URLError::Code::cancelled, original.url);
    // `start` is fixed once, so `timeoutIntervalForResource` bounds the whole chain, redirects
    // included.
    const auto start = SteadyClock::now();
    HTTPRequest request = original;
    for (const auto& [name, value] : configuration_.httpAdditionalHeaders.fields()) {
        // Defaults are added only when the request lacks that name in any case. They stay in the
        // request for every later hop.
        if (!request.headers.contains(name)) request.headers.add(name, value);
    }
    // `redirects` counts the redirects already followed. With `maximumRedirects` at 16, the 17th
    // redirect response throws.
    for (int redirects = 0;; ++redirects) {
        const std::string scheme = lowercased(request.url.scheme().value_or(""));
        // Checked on every hop, so a redirect to another scheme, such as ftp, also fails with
        // `unsupportedURL`.
        if ((scheme != "http" && scheme != "https") || !request.url.host()) {
            throw URLError(URLError::Code::unsupportedURL, request.url);
        }
        Hop hop;
        hop.request = &request;
        hop.originalURL = &original.url;
        hop.handlers = &handlers;
        hop.redirectPolicy = &redirectPolicy_;
        hop.resourceDeadline = start + millisecondsFromSeconds(configuration_.timeoutIntervalForResource);
        // The request's own time-out wins over the session's; a value of 0 means no idle limit.
        hop.idleTimeout = millisecondsFromSeconds(
            request.timeoutInterval.value_or(configuration_.timeoutIntervalForRequest));

        auto transfer = acquire();
        // Gives the transfer back to the pool whenever this iteration ends: by return, by the next
        // loop or by an exception. `runHop` has already detached the easy handle by then.
        struct Release {
            HTTPSession* session;
            std::unique_ptr<Transfer>& transfer;
            ~Release() { session->release(std::move(transfer)); }
        } release{this, transfer};
        runHop(*transfer, hop, token);

        if (!hop.redirect) {
            // The transfer can end without any final head, for example when the connection closes
            // early; that is reported as `badServerResponse`.
            if (!hop.response) throw URLError(URLError::Code::badServerResponse, request.url);
            return std::move(*hop.response);
        }
        if (redirects >= configuration_.maximumRedirects) {
            throw URLError(URLError::Code::httpTooManyRedirects, request.url);
        }
        request = std::move(*hop.redirect);
    }
}

// Sets up the pooled easy handle from scratch for this hop and drives it on its multi handle until
// it is done, cancelled or timed out. It then returns, or turns the outcome into a URLError.
void HTTPSession::runHop(Transfer& transfer, Hop& hop, const CancellationToken& token) {
    CURL* easy = transfer.easy;
    const HTTPRequest& request = *hop.request;
    // Clears every option left by the handle's previous use, without closing its connections.
    curl_easy_reset(easy);

    const std::string& url = request.url.absoluteString();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Stops libcurl from using signals, which it needs when it runs on many threads at once.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Redirects are decided in `completeHead`, not by libcurl.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, hop.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Hop::receiveHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Hop::receiveBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
    if (hop.idleTimeout.count() > 0) {
        // The idle time-out also bounds connection setup; without one, libcurl's own connect
        // default applies.
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(hop.idleTimeout.count()));
    }

    // The proxy is always set explicitly ("" = none) so libcurl never takes one from the environment.
    const std::string scheme = lowercased(request.url.scheme().value_or(""));
    const auto& proxy = scheme == "https" ? configuration_.proxies.https : configuration_.proxies.http;
    std::string proxyText;
    if (proxy) {
        const bool literal = proxy->host.find(':') != std::string::npos;
        proxyText =
            "http://" + (literal ? "[" + proxy->host + "]" : proxy->host) + ":" + std::to_string(proxy->port);
        curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    }
    curl_easy_setopt(easy, CURLOPT_PROXY, proxyText.c_str());
    // An empty no-proxy list means no host bypasses the chosen proxy, whatever the environment
    // says.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");

    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        // NOBODY makes libcurl send HEAD and expect no body.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // libcurl reads POSTFIELDS in place, so `request.body` must stay unchanged until the loop
    // below ends. POST and PUT always get a size, even 0, rather than an upload read from
    // elsewhere.
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }

    CurlList headerList;
    for (const auto& [name, value] : request.headers.fields()) {
        // In libcurl's header list, "Name;" sends a field with an empty value, whereas "Name:"
        // would remove the field.
        headerList.append(value.empty() ? name + ";" : name + ": " + value);
    }
    // Stops libcurl from adding "Expect: 100-continue" for larger bodies, so the body is sent
    // without waiting for an interim reply.
    headerList.append("Expect:");
    // The list is used in place, so `headerList` must outlive the transfer, which it does within
    // this function.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList.list);

    enum class Stop { none, cancelled, timedOut };
    // Atomic because the cancel callback may run on another thread.
    std::atomic<bool> cancelRequested{false};
    Stop stop = Stop::none;
    CURLM* multi = transfer.multi;
    curl_multi_add_handle(multi, easy);
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi, easy};
    {
        // The registration lives only for this block, so the callback cannot reach
        // `cancelRequested` or `multi` after the loop ends. `curl_multi_wakeup` cuts short a wait
        // in `curl_multi_poll`.
        auto registration = token.onCancel([&] {
            cancelRequested.store(true);
            curl_multi_wakeup(multi);
        });
        hop.lastActivity = SteadyClock::now();
        while (true) {
            if (cancelRequested.load()) {
                stop = Stop::cancelled;
                break;
            }
            int running = 0;
            // A multi-level failure leaves the loop with no stop reason; the `finished` check
            // below then reports it.
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            // Zero running handles means the transfer has ended; its result is read below.
            if (running == 0) break;
            const auto now = SteadyClock::now();
            auto deadline = hop.resourceDeadline;
            // The nearer of the overall deadline and the idle deadline. The callbacks move
            // `lastActivity` forward.
            if (hop.idleTimeout.count() > 0)
                deadline = std::min(deadline, hop.lastActivity + hop.idleTimeout);
            if (now >= deadline) {
                stop = Stop::timedOut;
                break;
            }
            // Waits until just past the deadline, and never longer than one second. A deadline 40
            // ms away gives a 41 ms wait; one 2.5 s away gives 1000 ms.
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                              std::chrono::milliseconds(1);
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<int64_t>(wait.count(), 1000)),
                            nullptr);
        }
    }

    CURLcode result = CURLE_OK;
    bool finished = false;
    int pending = 0;
    // Drains every queued message; only the DONE message for this easy handle counts.
    while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            result = message->data.result;
            finished = true;
        }
    }

    // The order matters. A handler's exception comes first, then cancellation, then the time-out,
    // then libcurl's own error. A handler stop also makes libcurl report a write error, which the
    // `cancelled` check reports first.
    if (hop.handlerError) std::rethrow_exception(hop.handlerError);
    if (stop == Stop::cancelled || hop.stoppedByHandler) {
        throw URLError(URLError::Code::cancelled, request.url);
    }
    if (stop == Stop::timedOut) throw URLError(URLError::Code::timedOut, request.url);
    if (!finished) throw URLError(URLError::Code::unknown, request.url, "transfer did not complete");
    if (result != CURLE_OK) {
        long osErrno = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
        // Uses libcurl's specific message when it wrote one, and otherwise the generic text for
        // the code. The OS errno helps choose the URLError code.
        std::string detail = hop.errorBuffer[0] ? std::string(hop.errorBuffer) : curl_easy_strerror(result);
        throw URLError(urlErrorCodeForCurlCode(result, static_cast<int>(osErrno)), request.url,
                       std::move(detail));
    }
}

}  // namespace platform::net
