#pragma once

#include <optional>
#include <string>

#include "platform/net/HTTPHeaders.hpp"
#include "platform/net/URL.hpp"

/// One HTTP request (Foundation's `URLRequest`): method, address, header fields, body and time-out.
///
/// `timeoutInterval` is the idle time-out in seconds: the request fails with URLError `timedOut` when
/// no byte arrives for that long, the wait for the connection and the response included. Without a
/// value the session's `timeoutIntervalForRequest` applies. There is no cache: every request goes to
/// the network.
namespace platform::net {

struct HTTPRequest {
    explicit HTTPRequest(URL url) : url(std::move(url)) {}

    URL url;
    std::string method = "GET";
    HTTPHeaders headers;
    std::string body;
    std::optional<double> timeoutInterval;
};

}  // namespace platform::net
