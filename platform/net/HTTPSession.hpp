#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/net/HTTPRequest.hpp"
#include "platform/net/HTTPResponse.hpp"
#include "platform/net/HTTPSessionConfiguration.hpp"

/// HTTP over libcurl: the stand-in for a URL session.
///
/// A session holds a configuration and a small pool of libcurl handles (so connections are reused).
/// It is safe to use from many threads at once; every request runs on the calling thread and blocks
/// until it ends. Only "http" and "https" addresses are accepted.
///
/// Two ways to send a request:
///   - `data(request)`: the whole body in memory with the response head;
///   - `stream(request, handlers)`: the response head goes to `onResponse`, then the body to `onData`
///     chunk by chunk as it arrives; either handler returns false to stop the transfer. The call
///     returns the response head when the body is complete (the completion); a failure is thrown
///     instead (the completion with an error). Handlers run on the calling thread.
/// The response of any status is delivered: a 404 is a response, not an error.
///
/// Failures are thrown as URLError (domain "NSURLErrorDomain"): a transport failure with the code
/// libcurl's result maps to; a request stopped by its CancellationToken or by a handler that returned
/// false with `cancelled` (-999); an idle or overall time-out with `timedOut`. An exception thrown by a
/// handler ends the transfer and propagates unchanged.
///
/// Redirects (301, 302, 303, 307, 308 with a "Location") are followed by the session itself, up to the
/// configuration's limit; the body of a followed redirect is discarded. 303, and 301/302 after a POST,
/// continue with a GET without body. When the next address is not on the same scheme, host and port as
/// the original request, the "Authorization" field is removed before it is sent, so a credential never
/// travels to another server. The optional redirect policy sees each redirect response and the request
/// the session proposes, and returns the request to send (possibly changed) or nothing to stop there
/// and deliver the redirect response itself as the answer.
///
/// Proxies come only from the configuration: libcurl is told explicitly to use the configured proxy for
/// the request's scheme, or none, so "http_proxy", "https_proxy", "no_proxy" and their upper-case
/// spellings in the environment have no effect. Bodies are requested without content coding so byte
/// ranges and lengths stay exact.
namespace platform::net {

class HTTPSession {
public:
    /// Called for each redirect response with the request the session would send next.
    using RedirectPolicy =
        std::function<std::optional<HTTPRequest>(const HTTPResponse& redirect, HTTPRequest next)>;

    struct StreamHandlers {
        /// The response head; return false to stop the transfer (the request then fails as cancelled).
        std::function<bool(const HTTPResponse& response)> onResponse;
        /// A chunk of the body; return false to stop the transfer (cancelled).
        std::function<bool(std::string_view chunk)> onData;
    };

    struct DataResult {
        std::string body;
        HTTPResponse response;
    };

    explicit HTTPSession(
        HTTPSessionConfiguration configuration = HTTPSessionConfiguration::defaultConfiguration(),
        RedirectPolicy redirectPolicy = {});
    ~HTTPSession();
    HTTPSession(const HTTPSession&) = delete;
    HTTPSession& operator=(const HTTPSession&) = delete;

    const HTTPSessionConfiguration& configuration() const { return configuration_; }

    /// Sends the request and returns the whole body with the response head. Throws URLError.
    DataResult data(const HTTPRequest& request, const platform::concurrency::CancellationToken& token = {});

    /// Sends the request and streams the response to the handlers (see above). Throws URLError.
    HTTPResponse stream(const HTTPRequest& request, const StreamHandlers& handlers,
                        const platform::concurrency::CancellationToken& token = {});

private:
    struct Transfer;
    struct Hop;

    std::unique_ptr<Transfer> acquire();
    void release(std::unique_ptr<Transfer> transfer);
    void runHop(Transfer& transfer, Hop& hop, const platform::concurrency::CancellationToken& token);

    HTTPSessionConfiguration configuration_;
    RedirectPolicy redirectPolicy_;
    std::mutex poolMutex_;
    std::vector<std::unique_ptr<Transfer>> idle_;
};

}  // namespace platform::net
