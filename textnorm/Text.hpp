#pragma once

#include <string>
#include <string_view>

/// Small text helpers shared by the drivers and the taggers of wordshaper (UTF-8 throughout).
namespace wordshaper {

/// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
/// U+2029, U+202F, U+205F, U+3000.
bool isWhiteSpace(char32_t scalar) noexcept;

/// `trim` reading both ends whatever they are.
std::string_view trimWhiteSpace(std::string_view text) noexcept;

/// The text without White_Space at both ends (a view into `text`).
inline std::string_view trim(std::string_view text) noexcept {
    // A text that begins and ends with an ASCII byte other than White_Space is its own trim.
    const auto plain = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x80 && b != ' ' && !(b >= 0x09 && b <= 0x0D);
    };
    if (!text.empty() && plain(text.front()) && plain(text.back())) return text;
    return trimWhiteSpace(text);
}

/// The number of White_Space-separated words of the text.
std::size_t countWords(std::string_view text) noexcept;

/// Whether the text is exactly `word` in any ASCII letter case.
bool equalsIgnoringAsciiCase(std::string_view text, std::string_view word) noexcept;

/// Replaces every occurrence of `from` (not empty) by `to`, left to right without overlap.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace wordshaper
