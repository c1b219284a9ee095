/*
 * Turns the Content-Length field into a number, using -1 for anything that is not one whole
 * non-negative decimal.
 */
#include "platform/net/HTTPResponse.hpp"

#include <charconv>

namespace platform::net {

int64_t HTTPResponse::expectedContentLength() const {
    const auto text = headers.value("Content-Length");
    if (!text || text->empty()) return -1;
    int64_t length = -1;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), length);
    // The whole text must parse. "12abc" and " 12" fail, "-5" is rejected as negative, and a
    // repeated field read as "10, 10" also gives -1.
    if (error != std::errc() || end != text->data() + text->size() || length < 0) return -1;
    return length;
}

}  // namespace platform::net
