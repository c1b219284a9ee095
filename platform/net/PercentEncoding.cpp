/*
 * Converts text to and from percent-encoded form one byte at a time. percentEncode escapes every
 * byte outside a URLCharacterSet, and percentDecode turns each "%XX" back into its byte. Both
 * reject input, or decoded output, that is not valid UTF-8.
 */
#include "platform/net/PercentEncoding.hpp"

#include "platform/text/Unicode.hpp"

namespace platform::net {
namespace {

// Gives the value of one hex digit in either case, or -1, which percentDecode treats as a
// malformed escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> percentEncode(std::string_view text, const URLCharacterSet& allowed) {
    if (!platform::text::isValidUtf8(text)) return std::nullopt;
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (allowed.contains(c)) {
            out.push_back(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            // Writes the high nibble, then the low nibble, so a space (0x20) becomes "%20".
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0x0F]);
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Validation runs after decoding, so "%FF" on its own fails even though the escape is well
    // formed.
    if (!platform::text::isValidUtf8(out)) return std::nullopt;
    return out;
}

}  // namespace platform::net
