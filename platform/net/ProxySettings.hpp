#pragma once

#include <cstdint>
#include <optional>
#include <string>

/// Which HTTP proxy the session uses for each scheme (the connection proxy dictionary of a session
/// configuration). A scheme without an entry goes direct. The session never reads proxy variables
/// from the environment itself: whoever builds the configuration decides.
namespace platform::net {

struct ProxyServer {
    std::string host;
    int64_t port = 0;

    bool operator==(const ProxyServer&) const = default;
};

struct ProxySettings {
    /// The proxy for "https" addresses (reached with CONNECT).
    std::optional<ProxyServer> https;
    /// The proxy for "http" addresses.
    std::optional<ProxyServer> http;

    bool empty() const { return !https && !http; }
    bool operator==(const ProxySettings&) const = default;
};

}  // namespace platform::net
