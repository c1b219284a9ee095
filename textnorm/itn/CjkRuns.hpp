#pragma once

// Helpers shared by the Japanese and Chinese whole-text rewriters: runs of numeral characters found
// straight in the UTF-8 bytes. Every numeral character of both languages is a three-byte sequence,
// and a well-formed three-byte sequence is never part of another character, so a run can be walked
// backwards as well as forwards without decoding the whole text; ill-formed bytes end a run and are
// copied through like any other character.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "textnorm/itn/Common.hpp"

namespace wordshaper::itn::cjk {

/// No numeral that reads is longer than this many characters (the longest are under fifty).
inline constexpr std::size_t MAX_NUMERAL_CHARS = 64;

/// The scalar of the well-formed three-byte character at `at`, else 0.
inline char32_t char3At(std::string_view text, std::size_t at) noexcept {
    if (at + 3 > text.size()) return 0;
    const Utf8Char c = Utf8Cursor::decodeAt(text, at);
    return c.wellFormed && c.length == 3 ? c.scalar : 0;
}

/// The start of the run of characters satisfying `pred` that ends at `end`, going back no
/// farther than `floor`.
template <class Pred>
std::size_t runStartBefore(std::string_view text, std::size_t end, std::size_t floor, Pred pred) {
    while (end >= floor + 3) {
        const char32_t c = char3At(text, end - 3);
        if (c == 0 || !pred(c)) break;
        end -= 3;
    }
    return end;
}

/// The end of the run of characters satisfying `pred` that starts at `begin`.
template <class Pred>
std::size_t runEndFrom(std::string_view text, std::size_t begin, Pred pred) {
    while (true) {
        const char32_t c = char3At(text, begin);
        if (c == 0 || !pred(c)) return begin;
        begin += 3;
    }
}

/// The characters of a run (three bytes each) as scalars, at most MAX_NUMERAL_CHARS of them;
/// false when the text is longer or holds a character that does not satisfy `pred`.
template <class Pred>
bool decodeRun(std::string_view text, Pred pred, std::array<char32_t, MAX_NUMERAL_CHARS>& out,
               std::size_t& count) {
    if (text.size() % 3 != 0 || text.size() / 3 > MAX_NUMERAL_CHARS) return false;
    count = text.size() / 3;
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t c = char3At(text, 3 * i);
        if (c == 0 || !pred(c)) return false;
        out[i] = c;
    }
    return true;
}

/// The value in digits with "," between groups of three ("1,005", "-1,234").
inline std::string formatWithCommas(std::int64_t value) { return writeDigitsGrouped(value, ","); }

/// The bytes of the character (or ill-formed byte) at `at`.
inline std::size_t charLength(std::string_view text, std::size_t at) noexcept {
    const std::size_t n = Utf8Cursor::decodeAt(text, at).length;
    return n == 0 ? 1 : n;
}

/// Copies the text, and for each occurrence of `marker` from the left (not overlapping) lets
/// `write(out, run)` write the run of numerals (`isNumeral`) that stands right before it, unless
/// `skip(text, at)` says to copy that occurrence and the text before it unchanged.
template <class IsNumeral, class Skip, class Write>
std::string rewriteRunsBefore(std::string_view text, std::string_view marker, IsNumeral isNumeral, Skip skip,
                              Write write) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(marker, from);
        if (at == std::string_view::npos) break;
        const std::size_t runStart = skip(text, at) ? at : runStartBefore(text, at, from, isNumeral);
        out.append(text.substr(from, runStart - from));
        if (runStart < at) write(out, text.substr(runStart, at - runStart));
        out.append(marker);
        from = at + marker.size();
    }
    out.append(text.substr(from));
    return out;
}

/// A `skip` for `rewriteRunsBefore` that never skips.
inline bool neverSkip(std::string_view, std::size_t) noexcept { return false; }

}  // namespace wordshaper::itn::cjk
