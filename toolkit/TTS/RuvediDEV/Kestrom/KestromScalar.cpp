/*
 * Scalar helpers shared by the Kestrom chunker and normaliser. The character classes take an ASCII
 * fast path and defer to the platform's Unicode property queries above 0x7F. The remaining
 * functions trim, split and convert UTF-32 views, each returning fresh strings without shared
 * state.
 */
#include "toolkit/TTS/RuvediDEV/Kestrom/KestromScalar.hpp"

#include "platform/text/ScalarProperties.hpp"

namespace tessaphone::KestromScalar {

bool isAlphanumeric(char32_t scalar) {
    // Below 0x80 only the 62 ASCII letters and digits count, so "_" and punctuation are rejected
    // without asking the platform.
    if (scalar < 0x80) {
        return (scalar >= U'0' && scalar <= U'9') || (scalar >= U'A' && scalar <= U'Z') ||
               (scalar >= U'a' && scalar <= U'z');
    }
    if (platform::text::scalar::isAlphabetic(scalar)) return true;
    using platform::text::GeneralCategory;
    const auto category = platform::text::scalar::generalCategory(scalar);
    return category == GeneralCategory::decimalNumber || category == GeneralCategory::letterNumber ||
           category == GeneralCategory::otherNumber;
}

bool isWhitespace(char32_t scalar) {
    // ASCII whitespace is the space plus 0x09 through 0x0D: tab, line feed, vertical tab, form
    // feed and carriage return.
    if (scalar < 0x80) return scalar == U' ' || (scalar >= 0x09 && scalar <= 0x0D);
    return platform::text::scalar::isWhitespace(scalar);
}

std::u32string trimWhitespace(std::u32string_view scalars) {
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && isWhitespace(scalars[begin]))
        ++begin;
    while (end > begin && isWhitespace(scalars[end - 1]))
        --end;
    return std::u32string(scalars.substr(begin, end - begin));
}

std::vector<std::u32string> splitWhitespace(std::u32string_view scalars) {
    std::vector<std::u32string> runs;
    std::size_t i = 0;
    while (i < scalars.size()) {
        while (i < scalars.size() && isWhitespace(scalars[i]))
            ++i;
        const std::size_t start = i;
        while (i < scalars.size() && !isWhitespace(scalars[i]))
            ++i;
        // Trailing whitespace leaves i equal to start, so no empty run is added. Empty or
        // all-whitespace input gives an empty vector.
        if (i > start) runs.emplace_back(scalars.substr(start, i - start));
    }
    return runs;
}

std::vector<std::u32string> split(std::u32string_view scalars, char32_t separator) {
    std::vector<std::u32string> pieces;
    std::size_t start = 0;
    while (true) {
        const auto at = scalars.find(separator, start);
        if (at == std::u32string_view::npos) break;
        pieces.emplace_back(scalars.substr(start, at - start));
        start = at + 1;
    }
    // The last piece is always appended. Empty input therefore gives one empty piece, and "a,b,"
    // split at "," gives "a", "b", "".
    pieces.emplace_back(scalars.substr(start));
    return pieces;
}

std::optional<std::string> ascii(std::u32string_view scalars) {
    std::string text;
    text.reserve(scalars.size());
    for (const char32_t c : scalars) {
        // A single scalar above 0x7F abandons the whole conversion, and the partial text is
        // discarded.
        if (c > 0x7F) return std::nullopt;
        text += static_cast<char>(c);
    }
    return text;
}

}  // namespace tessaphone::KestromScalar
