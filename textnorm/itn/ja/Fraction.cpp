#include "textnorm/itn/ja/Fraction.hpp"

#include "textnorm/itn/CjkRuns.hpp"
#include "textnorm/itn/ja/Cardinal.hpp"

namespace wordshaper::itn::ja::fraction {

namespace {

constexpr std::string_view MARKER = "分の";
constexpr std::string_view MINUS = "マイナス";

}  // namespace

std::string process(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(MARKER, from);
        if (at == std::string_view::npos) break;
        const std::size_t after = at + MARKER.size();
        const std::size_t dStart = cjk::runStartBefore(text, at, from, cardinal::is_numeral);
        const std::size_t nEnd = cjk::runEndFrom(text, after, cardinal::is_numeral);
        const auto d = dStart < at ? cardinal::kanji_to_number(text.substr(dStart, at - dStart)) : std::nullopt;
        const auto n = nEnd > after ? cardinal::kanji_to_number(text.substr(after, nEnd - after)) : std::nullopt;
        if (!d || !n) {
            out.append(text.substr(from, after - from));
            from = after;
            continue;
        }
        const std::string fraction = std::to_string(*n) + "/" + std::to_string(*d);
        std::string_view before = text.substr(from, dStart - from);
        bool written = false;
        for (const std::string_view connector : {std::string_view("と"), std::string_view("荷")}) {
            if (!before.ends_with(connector)) continue;
            const std::size_t cAt = dStart - connector.size();
            const std::size_t wStart = cjk::runStartBefore(text, cAt, from, cardinal::is_numeral);
            if (wStart == cAt) break;
            const auto w = cardinal::kanji_to_number(text.substr(wStart, cAt - wStart));
            if (!w) break;
            std::string_view prefix = text.substr(from, wStart - from);
            const bool negative = prefix.ends_with(MINUS);
            if (negative) prefix.remove_suffix(MINUS.size());
            out.append(prefix);
            if (negative) out.push_back('-');
            out += std::to_string(*w) + " " + fraction;
            written = true;
            break;
        }
        if (!written) {
            const bool negative = before.ends_with(MINUS);
            if (negative) before.remove_suffix(MINUS.size());
            out.append(before);
            if (negative) out.push_back('-');
            out += fraction;
        }
        from = nEnd;
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace wordshaper::itn::ja::fraction
