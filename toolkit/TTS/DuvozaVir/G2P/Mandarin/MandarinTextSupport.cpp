/*
 * Trims tabs and Unicode space separators from both ends of a UTF-8 line, decoding whole scalars
 * so a multi-byte space is removed as one unit.
 */
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinTextSupport.hpp"

#include <cstdint>

#include "platform/text/Unicode.hpp"

namespace tessaphone::mandarin_text {

bool isLineSpace(char32_t c) {
    return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trimLineSpace(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        const auto decoded = platform::text::decodeScalar(text, start);
        if (!isLineSpace(decoded.scalar)) break;
        start += decoded.length;
    }
    size_t end = text.size();
    while (end > start) {
        size_t begin = end - 1;
        while (begin > start && (static_cast<uint8_t>(text[begin]) & 0xC0) == 0x80) --begin;
        if (!isLineSpace(platform::text::decodeScalar(text, begin).scalar)) break;
        end = begin;
    }
    return text.substr(start, end - start);
}

}  // namespace tessaphone::mandarin_text
