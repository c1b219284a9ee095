/*
 * Rewrites Japanese spoken decimals. rewriteDecimals finds numeral runs followed by 点 and calls
 * parse_decimal_at, which reads the integer part with kanji_to_number and each digit after the
 * point with digit_value. The last lambda returns the byte length of a マイナス at a position, or 0
 * when there is none.
 */
#include "textnorm/itn/ja/Decimal.hpp"

#include "textnorm/itn/CjkRuns.hpp"
#include "textnorm/itn/ja/Cardinal.hpp"

namespace wordshaper::itn::ja::decimal {

namespace {

constexpr std::string_view POINT = "点";
constexpr std::string_view MINUS = "マイナス";

// True when 点 begins exactly at byte `at`.
constexpr auto pointAt = [](std::string_view text, std::size_t at) noexcept { return text.substr(at).starts_with(POINT); };

bool isDigitChar(char32_t c) noexcept { return cardinal::digit_value(c) >= 0; }

}  // namespace

std::optional<std::pair<std::string, std::size_t>> parse_decimal_at(std::string_view text) {
    // The integer part is the numeral run at the start, and the point must follow it directly.
    return cjk::decimalAtStart(text, cardinal::is_numeral, pointAt, cardinal::kanji_to_number, isDigitChar,
                               cardinal::digit_value,
                               [](std::int64_t whole) { return std::to_string(whole); });
}

std::string process(std::string_view text) {
    return cjk::rewriteDecimals(text, cardinal::is_numeral, pointAt, parse_decimal_at,
                                [](std::string_view t, std::size_t i, char32_t) {
                                    // Gives MINUS.size() so the sign word is measured as one unit;
                                    // 0 means no sign.
                                    return t.substr(i).starts_with(MINUS) ? MINUS.size() : 0;
                                });
}

}  // namespace wordshaper::itn::ja::decimal
