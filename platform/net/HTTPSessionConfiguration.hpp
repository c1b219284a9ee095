#pragma once

#include "platform/net/HTTPHeaders.hpp"
#include "platform/net/ProxySettings.hpp"

/// The settings an HTTP session is made with (Foundation's `URLSessionConfiguration`).
namespace platform::net {

struct HTTPSessionConfiguration {
    /// Idle time-out of requests that set none themselves, in seconds (see HTTPRequest).
    double timeoutIntervalForRequest = 60;
    /// Longest time one request may take in all, redirects included, in seconds.
    double timeoutIntervalForResource = 7 * 24 * 3600;
    /// Proxies per scheme; empty: every request goes direct, whatever the environment says.
    ProxySettings proxies;
    /// Fields added to every request that does not set the same field itself.
    HTTPHeaders httpAdditionalHeaders;
    /// Most redirects followed for one request; one more fails with `httpTooManyRedirects`.
    int maximumRedirects = 16;

    /// The defaults above, with a "User-Agent" of "Tessaphone".
    static HTTPSessionConfiguration defaultConfiguration();
};

}  // namespace platform::net
