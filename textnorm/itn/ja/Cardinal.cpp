/*
 * Reads Japanese kanji numerals into integers and writes them as digits. kanji_to_number decodes
 * the text into at most MAX_NUMERAL_CHARS characters and splits it at 兆, 億 and 万 in that order. It
 * reads each part before a large unit with parse_sub_man, where an empty part counts as 1, and
 * adds the rest below 万. replace_kanji_numbers gives every numeral run to that reader and writes
 * readable values with commas. digits_or_run writes them without commas, and both leave runs that
 * do not read unchanged.
 */
#include "textnorm/itn/ja/Cardinal.hpp"

#include <array>

#include "textnorm/itn/CjkRuns.hpp"

namespace wordshaper::itn::ja::cardinal {

namespace {

constexpr char32_t TEN = U'十';
constexpr char32_t HUNDRED = U'百';
constexpr char32_t THOUSAND = U'千';
constexpr char32_t MAN = U'万';
constexpr char32_t OKU = U'億';
constexpr char32_t CHO = U'兆';

// Returns chars.size() when the character is absent, which callers test as "not found".
std::size_t find(std::span<const char32_t> chars, char32_t c, std::size_t from) noexcept {
    for (std::size_t i = from; i < chars.size(); ++i)
        if (chars[i] == c) return i;
    return chars.size();
}

}  // namespace

int digit_value(char32_t c) noexcept {
    switch (c) {
        case U'〇': case U'零': return 0;
        case U'一': return 1;
        case U'二': return 2;
        case U'三': return 3;
        case U'四': return 4;
        case U'五': return 5;
        case U'六': return 6;
        case U'七': return 7;
        case U'八': return 8;
        case U'九': return 9;
        default: return -1;
    }
}

bool is_numeral(char32_t c) noexcept {
    return digit_value(c) >= 0 || c == TEN || c == HUNDRED || c == THOUSAND || c == MAN || c == OKU ||
           c == CHO;
}

// Units must come in the order 千, 百, 十, and each may carry at most one digit right before it. For
// example, "二千三十五" reads as 2000 + 30 + 5 = 2035. "百千" fails, because the character before 千 is
// not a digit.
std::optional<std::int64_t> parse_sub_man(std::span<const char32_t> chars) noexcept {
    if (chars.empty()) return std::nullopt;
    std::int64_t sum = 0;
    std::size_t cursor = 0;
    // 千, then 百 and 十: each at the cursor counts one, one character after it counts that digit.
    const std::array<std::pair<char32_t, std::int64_t>, 3> units = {{{THOUSAND, 1000}, {HUNDRED, 100}, {TEN, 10}}};
    for (const auto& [unit, value] : units) {
        if (cursor >= chars.size()) break;
        const std::size_t at = find(chars, unit, cursor);
        if (at == chars.size()) continue;
        if (at == cursor) {
            sum += value;
        } else if (at == cursor + 1) {
            const int d = digit_value(chars[cursor]);
            if (d < 0) return std::nullopt;
            sum += d * value;
        } else {
            return std::nullopt;
        }
        cursor = at + 1;
    }
    // At most one trailing digit may follow the last unit; two or more fail.
    if (cursor == chars.size()) return sum;
    if (chars.size() - cursor == 1) {
        const int d = digit_value(chars[cursor]);
        if (d >= 0) return sum + d;
    }
    return std::nullopt;
}

// Large units are searched from the cursor in descending order, so each counts once and a 万 part
// must follow any 億 part. For example, "三億五万" reads as 300000000 + 50000.
std::optional<std::int64_t> kanji_to_number(std::string_view text) noexcept {
    std::array<char32_t, cjk::MAX_NUMERAL_CHARS> buffer{};
    std::size_t count = 0;
    if (text.empty() || !cjk::decodeRun(text, is_numeral, buffer, count)) return std::nullopt;
    const std::span<const char32_t> chars(buffer.data(), count);
    std::int64_t total = 0;
    std::size_t cursor = 0;
    const std::array<std::pair<char32_t, std::int64_t>, 3> groups = {
        {{CHO, 1000000000000}, {OKU, 100000000}, {MAN, 10000}}};
    for (const auto& [unit, value] : groups) {
        const std::size_t at = find(chars, unit, cursor);
        if (at == chars.size()) continue;
        // A large unit with nothing before it counts as one, so "万" alone reads as 10000.
        std::int64_t group = 1;
        if (at > cursor) {
            const auto g = parse_sub_man(chars.subspan(cursor, at - cursor));
            if (!g) return std::nullopt;
            group = *g;
        }
        total += group * value;
        cursor = at + 1;
    }
    if (cursor < chars.size()) {
        const auto rest = parse_sub_man(chars.subspan(cursor));
        if (!rest) return std::nullopt;
        total += *rest;
    }
    return total;
}

std::string format_with_commas(std::int64_t value) { return cjk::formatWithCommas(value); }

// Unlike replace_kanji_numbers, no commas are written: "一万" becomes "10000".
std::string digits_or_run(std::string_view run) {
    const auto value = kanji_to_number(run);
    return value ? std::to_string(*value) : std::string(run);
}

std::string replace_kanji_numbers(std::string_view text) {
    return cjk::rewriteRuns(text, is_numeral, [](std::string& out, std::string_view run) {
        const auto value = kanji_to_number(run);
        if (value)
            out += format_with_commas(*value);
        else
            out.append(run);
    });
}

}  // namespace wordshaper::itn::ja::cardinal
