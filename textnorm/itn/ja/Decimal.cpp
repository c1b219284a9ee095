#include "textnorm/itn/ja/Decimal.hpp"

#include "textnorm/itn/CjkRuns.hpp"
#include "textnorm/itn/ja/Cardinal.hpp"

namespace wordshaper::itn::ja::decimal {

namespace {

constexpr std::string_view POINT = "点";
constexpr std::string_view MINUS = "マイナス";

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
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = cjk::char3At(text, i);
        if (c != 0 && cardinal::is_numeral(c)) {
            i = cjk::rewriteDecimalInRun(text, i, copied, out, cardinal::is_numeral, pointAt,
                                         parse_decimal_at);
            continue;
        }
        if (text.substr(i).starts_with(MINUS)) {
            if (const auto next =
                    cjk::rewriteNegativeDecimal(text, i, MINUS.size(), copied, out, parse_decimal_at)) {
                i = *next;
                continue;
            }
        }
        i += cjk::charLength(text, i);
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace wordshaper::itn::ja::decimal
