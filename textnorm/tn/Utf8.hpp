#pragma once

// The UTF-8 walker every written-to-spoken tagger reads its span with: the next character (a
// malformed byte sequence is one ordinary character: not white space, not a digit or letter),
// white-space tests, splitting at white space, and word joining.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Unicode.hpp"
#include "textnorm/Text.hpp"

namespace wordshaper::tn {

/// One character of a UTF-8 text: its scalar (U+FFFD for a malformed sequence), its length in
/// bytes (at least 1 inside the text) and whether it was well formed.
struct Utf8Char {
    char32_t scalar = 0;
    std::size_t length = 0;
    bool wellFormed = true;
};

inline Utf8Char charAt(std::string_view text, std::size_t offset) noexcept {
    const auto d = platform::text::decodeScalar(text, offset);
    return {d.scalar, d.length, d.wellFormed};
}

/// Whether a well-formed white-space character starts at `offset`; its length, else 0.
inline std::size_t whiteSpaceLengthAt(std::string_view text, std::size_t offset) noexcept {
    const Utf8Char c = charAt(text, offset);
    return c.wellFormed && c.length > 0 && isWhiteSpace(c.scalar) ? c.length : 0;
}

inline bool containsWhiteSpace(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        if (const auto b = static_cast<unsigned char>(text[i]); b < 0x80) {  // ASCII: read in place
            if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return true;
            ++i;
            continue;
        }
        const Utf8Char c = charAt(text, i);
        if (c.wellFormed && isWhiteSpace(c.scalar)) return true;
        i += c.length;
    }
    return false;
}

/// The words of the text between runs of white space.
inline std::vector<std::string_view> splitWhiteSpace(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        bool space;
        std::size_t length = 1;
        if (b < 0x80) {  // ASCII: read in place
            space = b == ' ' || (b >= 0x09 && b <= 0x0D);
        } else {
            const Utf8Char c = charAt(text, i);
            space = c.wellFormed && isWhiteSpace(c.scalar);
            length = c.length;
        }
        if (space && inWord) {
            words.push_back(text.substr(start, i - start));
            inWord = false;
        } else if (!space && !inWord) {
            start = i;
            inWord = true;
        }
        i += length;
    }
    if (inWord) words.push_back(text.substr(start));
    return words;
}

/// Offset of the last white-space character, npos when there is none.
inline std::size_t lastWhiteSpace(std::string_view text) noexcept {
    std::size_t found = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = charAt(text, i);
        if (c.wellFormed && isWhiteSpace(c.scalar)) found = i;
        i += c.length;
    }
    return found;
}

/// Appends `word` to `out`, after a single space unless `out` is empty.
inline void appendWord(std::string& out, std::string_view word) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
}

/// The words joined with `sep`.
template <class Words>
std::string joinWords(const Words& words, std::string_view sep = " ") {
    std::string out;
    bool first = true;
    for (const auto& w : words) {
        if (!first) out.append(sep);
        out.append(w);
        first = false;
    }
    return out;
}

inline bool isAsciiDigit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool isAsciiAlpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isAsciiUpper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
inline bool isAsciiLower(char c) noexcept { return c >= 'a' && c <= 'z'; }

/// Reads the text as an unsigned decimal integer of type U; false when it is empty, holds another
/// character than an ASCII digit, or does not fit.
template <class U>
bool readUnsigned(std::string_view digits, U& value, U max) noexcept {
    if (digits.empty()) return false;
    U v = 0;
    for (char c : digits) {
        if (!isAsciiDigit(c)) return false;
        const U d = static_cast<U>(c - '0');
        if (v > (max - d) / 10) return false;
        v = static_cast<U>(v * 10 + d);
    }
    value = v;
    return true;
}

}  // namespace wordshaper::tn
