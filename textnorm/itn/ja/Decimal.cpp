#include "textnorm/itn/ja/Decimal.hpp"

#include "textnorm/itn/CjkRuns.hpp"
#include "textnorm/itn/ja/Cardinal.hpp"

namespace wordshaper::itn::ja::decimal {

namespace {

constexpr std::string_view POINT = "点";
constexpr std::string_view MINUS = "マイナス";

bool isDigitChar(char32_t c) noexcept { return cardinal::digit_value(c) >= 0; }

}  // namespace

std::optional<std::pair<std::string, std::size_t>> parse_decimal_at(std::string_view text) {
    // The integer part is the numeral run at the start, and the point must follow it directly.
    const std::size_t intEnd = cjk::runEndFrom(text, 0, cardinal::is_numeral);
    if (intEnd == 0 || !text.substr(intEnd).starts_with(POINT)) return std::nullopt;
    const auto whole = cardinal::kanji_to_number(text.substr(0, intEnd));
    if (!whole) return std::nullopt;
    const std::size_t fracStart = intEnd + POINT.size();
    const std::size_t fracEnd = cjk::runEndFrom(text, fracStart, isDigitChar);
    if (fracEnd == fracStart) return std::nullopt;
    std::string out = std::to_string(*whole);
    out.push_back('.');
    for (std::size_t i = fracStart; i < fracEnd; i += 3)
        out.push_back(static_cast<char>('0' + cardinal::digit_value(cjk::char3At(text, i))));
    return std::pair{std::move(out), fracEnd};
}

std::string process(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t i = 0;
    const auto pointAt = [text](std::size_t at) { return text.substr(at).starts_with(POINT); };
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
