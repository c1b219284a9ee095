/*
 * Reads Chinese numerals in common, formal and traditional character forms into integers. Text is
 * decoded into at most MAX_NUMERAL_CHARS characters. readNumber splits at the first 亿, then at the
 * first 万, reads each part before a large unit as a multiplier (1 when empty), skips one 零 after
 * it, and reads the rest with parse_sub_wan. format_zh_cardinal and format_zh_ordinal follow the
 * same split but keep the unit character when a bare multiple of 万 or 亿 ends the numeral.
 * replace_zh_numbers applies the cardinal form to every numeral run.
 */
#include "textnorm/itn/zh/Cardinal.hpp"

#include <array>

#include "textnorm/itn/CjkRuns.hpp"

namespace wordshaper::itn::zh::cardinal {

namespace {

using Chars = std::span<const char32_t>;

constexpr char32_t ZERO = U'零';
constexpr std::int64_t WAN = 10000;
constexpr std::int64_t YI = 100000000;

bool isWan(char32_t c) noexcept { return c == U'万' || c == U'萬'; }
bool isYi(char32_t c) noexcept { return c == U'亿' || c == U'億'; }
bool isThousand(char32_t c) noexcept { return c == U'千' || c == U'仟'; }
bool isHundred(char32_t c) noexcept { return c == U'百' || c == U'佰'; }
bool isTen(char32_t c) noexcept { return c == U'十' || c == U'拾'; }

// Returns chars.size() when no character matches.
template <class Pred>
std::size_t findChar(Chars chars, std::size_t from, Pred pred) noexcept {
    for (std::size_t i = from; i < chars.size(); ++i)
        if (pred(chars[i])) return i;
    return chars.size();
}

// Past one "零" that stands at `at`.
std::size_t skipZero(Chars chars, std::size_t at) noexcept {
    return at < chars.size() && chars[at] == ZERO ? at + 1 : at;
}

// The numeral text as characters; false when it is empty, holds another character, or is made
// only of 万 and 亿 characters. Longer numerals than MAX_NUMERAL_CHARS never read.
bool decodeNumeral(std::string_view text, std::array<char32_t, cjk::MAX_NUMERAL_CHARS>& buffer, Chars& chars) {
    std::size_t count = 0;
    if (text.empty() || !cjk::decodeRun(text, is_numeral, buffer, count)) return false;
    chars = Chars(buffer.data(), count);
    for (const char32_t c : chars)
        if (!isWan(c) && !isYi(c)) return true;
    return false;
}

// parse_sub_wan of the characters from `from`; an empty rest reads as nothing.
std::optional<std::int64_t> subWanFrom(Chars chars, std::size_t from) noexcept {
    return parse_sub_wan(chars.subspan(from));
}

// (1 when nothing stands before the unit, else parse_sub_wan of what does) for the part [from, at).
std::optional<std::int64_t> multiplier(Chars chars, std::size_t from, std::size_t at) noexcept {
    if (at == from) return 1;
    return parse_sub_wan(chars.subspan(from, at - from));
}

// Whether nothing, or only one "零", follows position `at`.
bool nothingAfter(Chars chars, std::size_t at) noexcept {
    // So both "五万" and "五万零" count as a round multiple of the unit.
    return at + 1 == chars.size() || (at + 2 == chars.size() && chars[at + 1] == ZERO);
}

// Writes the character as three UTF-8 bytes, the length of each large-unit character it is given.
std::string unitText(char32_t c) {
    std::string out;
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    return out;
}

// The value of the numeral read as zh_to_number does, on decoded characters.
std::optional<std::int64_t> readNumber(Chars chars) noexcept {
    std::int64_t total = 0;
    std::size_t pos = 0;
    const std::size_t yi = findChar(chars, 0, isYi);
    if (yi < chars.size()) {
        std::int64_t high = 0;
        // A 万 before the 亿 scales the high part. For example, "一万亿" gives high = 10000 and a total
        // of 10^12.
        const std::size_t wan = findChar(chars.first(yi), 0, isWan);
        if (yi == 0) {
            high = 1;
        } else if (wan < yi) {
            const auto m = multiplier(chars, 0, wan);
            if (!m) return std::nullopt;
            high = *m * WAN;
            const std::size_t after = skipZero(chars, wan + 1);
            // Any part between 万 and 亿 adds to the high part, after one 零 is skipped.
            if (wan + 1 < yi) {
                const auto low = parse_sub_wan(chars.subspan(after, yi - after));
                if (!low) return std::nullopt;
                high += *low;
            }
        } else {
            const auto h = parse_sub_wan(chars.first(yi));
            if (!h) return std::nullopt;
            high = *h;
        }
        total = high * YI;
        pos = skipZero(chars, yi + 1);
    }
    // This 万 is searched only after the 亿 part, so a 万 used inside that part is not counted twice.
    const std::size_t wan = findChar(chars, pos, isWan);
    if (wan < chars.size()) {
        const auto m = multiplier(chars, pos, wan);
        if (!m) return std::nullopt;
        total += *m * WAN;
        pos = skipZero(chars, wan + 1);
    }
    if (pos < chars.size()) {
        const auto rest = subWanFrom(chars, pos);
        if (!rest) return std::nullopt;
        total += *rest;
    }
    return total;
}

}  // namespace

// Common, formal and traditional forms share a value; 两 and 兩 read as 2.
int digit_value(char32_t c) noexcept {
    switch (c) {
        case U'〇': case U'零': return 0;
        case U'一': case U'壹': return 1;
        case U'二': case U'两': case U'兩': case U'贰': case U'貳': return 2;
        case U'三': case U'叁': case U'參': return 3;
        case U'四': case U'肆': return 4;
        case U'五': case U'伍': return 5;
        case U'六': case U'陆': case U'陸': return 6;
        case U'七': case U'柒': return 7;
        case U'八': case U'捌': return 8;
        case U'九': case U'玖': return 9;
        default: return -1;
    }
}

bool is_digit(char32_t c) noexcept { return digit_value(c) >= 0; }

bool is_unit(char32_t c) noexcept { return isTen(c) || isHundred(c) || isThousand(c) || isWan(c) || isYi(c); }

bool is_numeral(char32_t c) noexcept { return is_digit(c) || is_unit(c); }

// A leading 零 is dropped when more follows. 零 may follow 千 or 百 but not 十, after which only a
// digit can come. For example, "三百零五" reads as 305, and "一千零十" reads as 1000 + 10 = 1010, since a
// bare 十 counts as ten.
std::optional<std::int64_t> parse_sub_wan(Chars chars) noexcept {
    if (chars.empty()) return std::nullopt;
    if (chars.size() == 1 && chars[0] == ZERO) return 0;
    std::size_t p = chars.size() >= 2 && chars[0] == ZERO ? 1 : 0;
    std::int64_t sum = 0;
    struct Unit {
        bool (*is)(char32_t) noexcept;
        std::int64_t value;
        bool skipsZero;
    };
    static constexpr std::array<Unit, 3> UNITS = {{{isThousand, 1000, true}, {isHundred, 100, true}, {isTen, 10, false}}};
    for (const auto& unit : UNITS) {
        const std::size_t at = findChar(chars, p, unit.is);
        if (at == chars.size()) continue;
        if (at == p) {
            sum += unit.value;
        } else if (at == p + 1) {
            const int d = digit_value(chars[p]);
            if (d < 0) return std::nullopt;
            sum += d * unit.value;
        } else {
            return std::nullopt;
        }
        p = at + 1;
        if (unit.skipsZero) p = skipZero(chars, p);
    }
    if (p < chars.size()) {
        // More than one character left after the units fails, as in "五六".
        if (chars.size() - p != 1) return std::nullopt;
        const int d = digit_value(chars[p]);
        if (d < 0) return std::nullopt;
        sum += d;
    }
    return sum;
}

std::optional<std::int64_t> zh_to_number(std::string_view text) noexcept {
    std::array<char32_t, cjk::MAX_NUMERAL_CHARS> buffer{};
    Chars chars;
    if (!decodeNumeral(text, buffer, chars)) return std::nullopt;
    return readNumber(chars);
}

std::string format_with_commas(std::int64_t value) { return cjk::formatWithCommas(value); }

// A round multiple keeps its unit, so "三万" gives "3万". Anything else becomes one number with
// commas, so "三万二千" gives "32,000".
std::optional<std::string> format_zh_cardinal(std::string_view text) {
    std::array<char32_t, cjk::MAX_NUMERAL_CHARS> buffer{};
    Chars chars;
    if (!decodeNumeral(text, buffer, chars)) return std::nullopt;
    const std::size_t yi = findChar(chars, 0, isYi);
    if (yi < chars.size()) {
        const auto f = multiplier(chars, 0, yi);
        if (!f) return std::nullopt;
        // A 亿 with nothing, or only 零, after it keeps the unit: "五亿" gives "5亿".
        if (nothingAfter(chars, yi)) return format_with_commas(*f) + unitText(chars[yi]);
        const std::size_t rest = skipZero(chars, yi + 1);
        const std::size_t wan = findChar(chars, rest, isWan);
        if (wan < chars.size()) {
            const auto m = multiplier(chars, rest, wan);
            if (!m) return std::nullopt;
            const std::int64_t high = *m * WAN + *f * YI;
            // A 万 ending the numeral after a 亿 part gives digits without a unit, so "二亿三万" gives
            // 200030000 written with commas.
            if (nothingAfter(chars, wan)) return format_with_commas(high);
            const auto n = subWanFrom(chars, skipZero(chars, wan + 1));
            if (!n) return std::nullopt;
            return format_with_commas(high + *n);
        }
        const auto n = subWanFrom(chars, rest);
        if (!n) return std::nullopt;
        return format_with_commas(*f * YI + *n);
    }
    const std::size_t wan = findChar(chars, 0, isWan);
    if (wan < chars.size()) {
        const auto m = multiplier(chars, 0, wan);
        if (!m) return std::nullopt;
        if (nothingAfter(chars, wan)) return format_with_commas(*m) + unitText(chars[wan]);
        const auto n = subWanFrom(chars, skipZero(chars, wan + 1));
        if (!n) return std::nullopt;
        return format_with_commas(*m * WAN + *n);
    }
    const auto v = parse_sub_wan(chars);
    if (!v) return std::nullopt;
    return format_with_commas(*v);
}

std::optional<std::string> format_zh_ordinal(std::string_view text) {
    std::array<char32_t, cjk::MAX_NUMERAL_CHARS> buffer{};
    std::size_t count = 0;
    if (text.empty() || !cjk::decodeRun(text, is_numeral, buffer, count)) return std::nullopt;
    const Chars chars(buffer.data(), count);
    // 亿 is checked before 万, and the first large unit found decides the result, since every path
    // below returns.
    for (const auto isLarge : {isYi, isWan}) {
        const std::size_t at = findChar(chars, 0, isLarge);
        if (at == chars.size()) continue;
        const auto v = multiplier(chars, 0, at);
        if (!v) return std::nullopt;
        if (nothingAfter(chars, at)) return std::to_string(*v) + unitText(chars[at]);
        const auto whole = zh_to_number(text);
        if (!whole) return std::nullopt;
        // A numeral that is not round is read whole and written without commas.
        return std::to_string(*whole);
    }
    const auto v = parse_sub_wan(chars);
    if (!v) return std::nullopt;
    return std::to_string(*v);
}

// Writes plain digits with no unit character and no commas.
std::optional<std::string> format_zh_money(std::string_view text) {
    const auto v = zh_to_number(text);
    if (!v) return std::nullopt;
    return std::to_string(*v);
}

// Runs that do not read are copied unchanged.
std::string replace_zh_numbers(std::string_view text) {
    return cjk::rewriteRuns(text, is_numeral, [](std::string& out, std::string_view run) {
        if (const auto written = format_zh_cardinal(run))
            out += *written;
        else
            out.append(run);
    });
}

}  // namespace wordshaper::itn::zh::cardinal
