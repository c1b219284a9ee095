/*
 * Provides UTF-8 text helpers. The White_Space test, trimming and word counting decode one scalar
 * at a time and treat malformed bytes as non-space. Case-insensitive comparison folds ASCII
 * letters only, and substring replacement scans left to right.
 */
#include "textnorm/Text.hpp"

#include "platform/text/Unicode.hpp"

namespace wordshaper {

bool isWhiteSpace(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {

// Length of the White_Space scalar starting at `offset`, 0 when there is none.
std::size_t whiteSpaceAt(std::string_view text, std::size_t offset) noexcept {
    const auto decoded = platform::text::decodeScalar(text, offset);
    return decoded.wellFormed && isWhiteSpace(decoded.scalar) ? decoded.length : 0;
}

// Length of a White_Space scalar that ends at `end`, 0 when there is none.
std::size_t whiteSpaceBefore(std::string_view text, std::size_t end) noexcept {
    // Steps back over at most three continuation bytes (10xxxxxx) to the lead byte. U+3000 is E3
    // 80 80, so start lands three bytes before end. The decode must end exactly at end, or the
    // tail is not treated as space.
    std::size_t start = end;
    for (int back = 0; back < 3 && start > 0; ++back) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
    }
    if (start == end) return 0;
    const auto decoded = platform::text::decodeScalar(text, start);
    return decoded.wellFormed && start + decoded.length == end && isWhiteSpace(decoded.scalar)
               ? decoded.length
               : 0;
}

}  // namespace

// Trims front and back scalar by scalar. The back loop stops at begin, so an all-space text yields
// an empty view rather than overlapping ranges.
std::string_view trimWhiteSpace(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t n = whiteSpaceAt(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t n = whiteSpaceBefore(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

// A word is a maximal run of scalars that are not White_Space, so "  a  bc " counts 2.
std::size_t countWords(std::string_view text) noexcept {
    std::size_t words = 0;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = whiteSpaceAt(text, i);
        if (n > 0) {
            inWord = false;
            i += n;
            continue;
        }
        if (!inWord) ++words;
        inWord = true;
        const auto decoded = platform::text::decodeScalar(text, i);
        i += decoded.length;
    }
    return words;
}

bool equalsIgnoringAsciiCase(std::string_view text, std::string_view word) noexcept {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only A..Z fold, by the ASCII distance of 32. Bytes of multi-byte characters compare as
        // they are.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(text[i]) != lower(word[i])) return false;
    }
    return true;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Searching resumes after the replaced match, so matches never overlap: "aaa" with "aa"
        // replaced by "b" gives "ba".
        const std::size_t hit = text.find(from, i);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(i, hit - i));
        out.append(to);
        i = hit + from.size();
    }
    out.append(text.substr(i));
    return out;
}

}  // namespace wordshaper
