#include "textnorm/itn/ja/Decimal.hpp"

#include "textnorm/itn/CjkRuns.hpp"
#include "textnorm/itn/ja/Cardinal.hpp"

namespace wordshaper::itn::ja::decimal {

namespace {

bool isPoint(char32_t c) noexcept { return c == U'点'; }
constexpr std::string_view MINUS = "マイナス";

bool isDigitChar(char32_t c) noexcept { return cardinal::digit_value(c) >= 0; }

}  // namespace

std::optional<std::pair<std::string, std::size_t>> parse_decimal_at(std::string_view text) {
    // The integer part is the numeral run at the start, and the point must follow it directly.
    return cjk::decimalAtStart(text, cardinal::is_numeral, isPoint, cardinal::kanji_to_number, isDigitChar,
                               cardinal::digit_value, [](std::int64_t whole) { return std::to_string(whole); });
}

std::string process(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t i = 0;
    const auto pointAt = [text](std::size_t at) { return isPoint(cjk::char3At(text, at)); };
    while (i < text.size()) {
        const char32_t c = cjk::char3At(text, i);
        if (c != 0 && cardinal::is_numeral(c)) {
            i = cjk::rewriteDecimalInRun(text, i, copied, out, cardinal::is_numeral, pointAt, parse_decimal_at);
            continue;
        }
        if (text.substr(i).starts_with(MINUS)) {
            if (const auto next = cjk::rewriteNegativeDecimal(text, i, MINUS.size(), copied, out, parse_decimal_at)) {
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
