#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/HTTPHeaders.hpp"
#include "platform/net/URL.hpp"

/// The head of an HTTP response (Foundation's `HTTPURLResponse`): the address that answered (the last
/// one after redirects), the status code and the header fields.
namespace platform::net {

struct HTTPResponse {
    URL url;
    int64_t statusCode = 0;
    HTTPHeaders headers;

    /// The value of a header field (case-insensitive name), or nothing.
    std::optional<std::string> value(std::string_view field) const { return headers.value(field); }

    /// The "Content-Length" as a number, or -1 when it is absent or not a non-negative integer.
    int64_t expectedContentLength() const;
};

}  // namespace platform::net
