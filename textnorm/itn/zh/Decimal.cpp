/*
 * Rewrites spoken Chinese decimals such as 三点五 into digits by handing the shared CJK decimal
 * routines the Chinese numeral tests, the two point characters (点 點) and the two minus characters
 * (负 負); parse_decimal_at reads one decimal at a text's start and process applies it across a
 * whole text.
 */
#include "textnorm/itn/zh/Decimal.hpp"

#include "textnorm/itn/CjkRuns.hpp"
#include "textnorm/itn/zh/Cardinal.hpp"

namespace wordshaper::itn::zh::decimal {

namespace {

bool isPoint(char32_t c) noexcept { return c == U'点' || c == U'點'; }
bool isMinus(char32_t c) noexcept { return c == U'负' || c == U'負'; }
constexpr auto pointAt = [](std::string_view text, std::size_t at) noexcept { return isPoint(cjk::char3At(text, at)); };

}  // namespace

std::optional<std::pair<std::string, std::size_t>> parse_decimal_at(std::string_view text) {
    // The integer part is the numeral run at the start, and the point must follow it directly.
    return cjk::decimalAtStart(text, cardinal::is_numeral, pointAt, cardinal::zh_to_number,
                               cardinal::is_digit, cardinal::digit_value, cardinal::format_with_commas);
}

std::string process(std::string_view text) {
    return cjk::rewriteDecimals(text, cardinal::is_numeral, pointAt, parse_decimal_at,
                                [](std::string_view, std::size_t, char32_t c) -> std::size_t {
                                    // 3 is the UTF-8 byte length of 负 or 負, so a minus character
                                    // gets its byte width and every other character gets 0.
                                    return isMinus(c) ? 3 : 0;
                                });
}

}  // namespace wordshaper::itn::zh::decimal
