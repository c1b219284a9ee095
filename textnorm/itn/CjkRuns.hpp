#pragma once

// Helpers shared by the Japanese and Chinese whole-text rewriters: runs of numeral characters found
// straight in the UTF-8 bytes. Every numeral character of both languages is a three-byte sequence,
// and a well-formed three-byte sequence is never part of another character, so a run can be walked
// backwards as well as forwards without decoding the whole text; ill-formed bytes end a run and are
// copied through like any other character.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

/// Copies the text, handing each occurrence of `marker` from the left to `step(out, from, at)`:
/// the copy so far ends at `from`; the step writes the text from there as far as it reads and
/// returns where the copy and the next search go on. The text after that is copied as it stands.
template <class Step>
[[gnu::always_inline]] inline std::string rewriteAtMarkers(std::string_view text, std::string_view marker,
                                                           Step step) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(marker, from);
        if (at == std::string_view::npos) break;
        from = step(out, from, at);
    }
    out.append(text.substr(from));
    return out;
}

/// Copies the text, and for each occurrence of `marker` from the left (not overlapping) lets
/// `write(out, run)` write the run of numerals (`isNumeral`) that stands right before it, unless
/// `skip(text, at)` says to copy that occurrence and the text before it unchanged.
template <class IsNumeral, class Skip, class Write>
std::string rewriteRunsBefore(std::string_view text, std::string_view marker, IsNumeral isNumeral, Skip skip,
                              Write write) {
    return rewriteAtMarkers(text, marker, [&](std::string& out, std::size_t from, std::size_t at) {
        const std::size_t runStart = skip(text, at) ? at : runStartBefore(text, at, from, isNumeral);
        out.append(text.substr(from, runStart - from));
        if (runStart < at) write(out, text.substr(runStart, at - runStart));
        out.append(marker);
        return at + marker.size();
    });
}

/// Copies the text, and for each occurrence of `marker` from the left with a run of numerals
/// (`isNumeral`) right before it and right after it that both `read` (a denominator before the
/// marker, a numerator after it), lets `write(out, from, runStart, fraction)` write the text from
/// `from` up to the denominator's run at `runStart` followed by "numerator/denominator". An
/// occurrence without both numbers is copied as it stands.
template <class IsNumeral, class Read, class Write>
[[gnu::always_inline]] inline std::string rewriteFractions(std::string_view text, std::string_view marker,
                                                           IsNumeral isNumeral, Read read, Write write) {
    return rewriteAtMarkers(text, marker, [&](std::string& out, std::size_t from, std::size_t at) {
        const std::size_t after = at + marker.size();
        const std::size_t dStart = runStartBefore(text, at, from, isNumeral);
        const std::size_t nEnd = runEndFrom(text, after, isNumeral);
        const auto d = dStart < at ? read(text.substr(dStart, at - dStart)) : std::nullopt;
        const auto n = nEnd > after ? read(text.substr(after, nEnd - after)) : std::nullopt;
        if (!d || !n) {
            out.append(text.substr(from, after - from));
            return after;
        }
        write(out, from, dStart, std::to_string(*n) + "/" + std::to_string(*d));
        return nEnd;
    });
}

/// The decimal that starts the text, with the bytes it takes: a run of numerals (`isNumeral`)
/// that `readWhole` reads, a three-byte point (`pointAt(text, at)`) right after it and a run of
/// digit characters
/// (`isDigit`, each worth `digitValue`) after the point, written as `writeWhole(whole)`, '.' and
/// the digits.
template <class IsNumeral, class PointAt, class ReadWhole, class IsDigit, class DigitValue, class WriteWhole>
[[gnu::always_inline]] inline std::optional<std::pair<std::string, std::size_t>> decimalAtStart(
    std::string_view text, IsNumeral isNumeral, PointAt pointAt, ReadWhole readWhole, IsDigit isDigit,
    DigitValue digitValue, WriteWhole writeWhole) {
    const std::size_t intEnd = runEndFrom(text, 0, isNumeral);
    if (intEnd == 0 || !pointAt(text, intEnd)) return std::nullopt;
    const auto whole = readWhole(text.substr(0, intEnd));
    if (!whole) return std::nullopt;
    const std::size_t fracStart = intEnd + 3;
    const std::size_t fracEnd = runEndFrom(text, fracStart, isDigit);
    if (fracEnd == fracStart) return std::nullopt;
    std::string out = writeWhole(*whole);
    out.push_back('.');
    for (std::size_t i = fracStart; i < fracEnd; i += 3)
        out.push_back(static_cast<char>('0' + digitValue(char3At(text, i))));
    return std::pair{std::move(out), fracEnd};
}

/// The decimal readers' step at a numeral (`isNumeral`) at `i`: only a run that
/// `pointAt(text, runEnd)` says a point follows can hold a decimal, and only its last MAX_NUMERAL_CHARS
/// characters can start one (no longer numeral reads). The first start `parseAt(text.substr(start))` reads
/// (the written decimal and the bytes it took) is written: the text from `copied` up to it, then the decimal,
/// and `copied` moves past it. Returns where the scan goes on.
template <class IsNumeral, class PointAt, class ParseAt>
[[gnu::always_inline]] inline std::size_t rewriteDecimalInRun(std::string_view text, std::size_t i,
                                                              std::size_t& copied, std::string& out,
                                                              IsNumeral isNumeral, PointAt pointAt,
                                                              ParseAt parseAt) {
    const std::size_t runEnd = runEndFrom(text, i, isNumeral);
    if (!pointAt(text, runEnd)) return runEnd;
    const std::size_t window = 3 * MAX_NUMERAL_CHARS;
    for (std::size_t p = std::max(i, runEnd > window ? runEnd - window : 0); p < runEnd; p += 3) {
        const auto d = parseAt(text.substr(p));
        if (!d) continue;
        out.append(text.substr(copied, p - copied));
        out += d->first;
        return copied = p + d->second;
    }
    return runEnd;
}

/// The decimal readers' step at a minus word of `minusLength` bytes at `i`: when a decimal
/// (`parseAt`) follows it, writes the text from `copied`, '-' and the decimal, and returns the
/// position after it (`copied` moves there); else none.
template <class ParseAt>
[[gnu::always_inline]] inline std::optional<std::size_t> rewriteNegativeDecimal(
    std::string_view text, std::size_t i, std::size_t minusLength, std::size_t& copied, std::string& out,
    ParseAt parseAt) {
    const auto d = parseAt(text.substr(i + minusLength));
    if (!d) return std::nullopt;
    out.append(text.substr(copied, i - copied));
    out.push_back('-');
    out += d->first;
    return copied = i + minusLength + d->second;
}

/// The decimal readers' whole walk: copies the text, each numeral run (`isNumeral`) read by
/// `rewriteDecimalInRun`, and each minus word followed by a decimal by `rewriteNegativeDecimal`.
/// `minusAt(text, i, c)` gives the length in bytes of a minus word at `i` (`c`: the three-byte
/// character there, else 0), 0 where none starts.
template <class IsNumeral, class PointAt, class ParseAt, class MinusAt>
std::string rewriteDecimals(std::string_view text, IsNumeral isNumeral, PointAt pointAt, ParseAt parseAt,
                            MinusAt minusAt) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = char3At(text, i);
        if (c != 0 && isNumeral(c)) {
            i = rewriteDecimalInRun(text, i, copied, out, isNumeral, pointAt, parseAt);
            continue;
        }
        if (const std::size_t minus = minusAt(text, i, c); minus > 0) {
            if (const auto next = rewriteNegativeDecimal(text, i, minus, copied, out, parseAt)) {
                i = *next;
                continue;
            }
        }
        i += charLength(text, i);
    }
    out.append(text.substr(copied));
    return out;
}

/// Copies the text, letting `write(out, run)` write every run of numerals (`isNumeral`).
template <class IsNumeral, class Write>
[[gnu::always_inline]] inline std::string rewriteRuns(std::string_view text, IsNumeral isNumeral, Write write) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t end = runEndFrom(text, i, isNumeral);
        if (end == i) {
            const std::size_t n = charLength(text, i);
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        write(out, text.substr(i, end - i));
        i = end;
    }
    return out;
}

/// Copies the text, and for each occurrence of `marker` from the left lets `write(out, run)` write
/// the run of numerals (`isNumeral`) that stands right after it.
template <class IsNumeral, class Write>
std::string rewriteRunsAfter(std::string_view text, std::string_view marker, IsNumeral isNumeral,
                             Write write) {
    return rewriteAtMarkers(text, marker, [&](std::string& out, std::size_t from, std::size_t at) {
        const std::size_t runStart = at + marker.size();
        const std::size_t runEnd = runEndFrom(text, runStart, isNumeral);
        out.append(text.substr(from, runStart - from));
        if (runEnd > runStart) write(out, text.substr(runStart, runEnd - runStart));
        return runEnd;
    });
}

/// A `skip` for `rewriteRunsBefore` that never skips.
inline bool neverSkip(std::string_view, std::size_t) noexcept { return false; }

}  // namespace wordshaper::itn::cjk
