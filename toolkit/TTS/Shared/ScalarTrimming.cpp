#include "toolkit/TTS/Shared/ScalarTrimming.hpp"

#include "platform/text/Unicode.hpp"

namespace tessaphone {

std::string_view trimScalars(std::string_view text, bool (*trims)(char32_t)) {
    std::size_t start = 0;
    while (start < text.size()) {
        const auto decoded = platform::text::decodeScalar(text, start);
        if (!trims(decoded.scalar)) break;
        start += decoded.length;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the lead byte of the last scalar; a stray continuation byte is a scalar
        // of its own (U+FFFD) when it does not end a well-formed sequence.
        std::size_t scalarStart = end - 1;
        while (scalarStart > start && end - scalarStart < 4 &&
               (static_cast<unsigned char>(text[scalarStart]) & 0xC0) == 0x80) {
            --scalarStart;
        }
        auto decoded = platform::text::decodeScalar(text, scalarStart);
        if (scalarStart + decoded.length != end) {
            scalarStart = end - 1;
            decoded = platform::text::decodeScalar(text, scalarStart);
        }
        if (!trims(decoded.scalar)) break;
        end = scalarStart;
    }
    return text.substr(start, end - start);
}

std::string replacingScalar(std::string_view text, char32_t scalar, char replacement) {
    std::string result;
    result.reserve(text.size());
    for (const char32_t each : platform::text::scalars(text)) {
        if (each == scalar) {
            result += replacement;
        } else {
            platform::text::appendUtf8(result, each);
        }
    }
    return result;
}

}  // namespace tessaphone
