/*
 * Rewrites "分の" fractions through rewriteFractions, which reads numeral runs with kanji_to_number
 * and calls write with the start of the fraction's run and the formatted fraction. write copies
 * the text between `from` and that start and turns a trailing マイナス into '-'. When the copied text
 * ends in と or 荷 after a readable numeral run, write puts that whole number and a space before the
 * fraction.
 */
#include "textnorm/itn/ja/Fraction.hpp"

#include "textnorm/itn/CjkRuns.hpp"
#include "textnorm/itn/ja/Cardinal.hpp"

namespace wordshaper::itn::ja::fraction {

namespace {

constexpr std::string_view MARKER = "分の";
constexpr std::string_view MINUS = "マイナス";

// The text before the fraction's run, a "マイナス" just before the number becoming '-'.
void appendSigned(std::string& out, std::string_view before) {
    const bool negative = before.ends_with(MINUS);
    if (negative) before.remove_suffix(MINUS.size());
    out.append(before);
    if (negative) out.push_back('-');
}

}  // namespace

std::string process(std::string_view text) {
    const auto write = [text](std::string& out, std::size_t from, std::size_t dStart,
                              const std::string& fraction) {
        const std::string_view before = text.substr(from, dStart - from);
        // A whole number joined by "と" (or "荷") is written before the fraction.
        for (const std::string_view connector : {std::string_view("と"), std::string_view("荷")}) {
            if (!before.ends_with(connector)) continue;
            const std::size_t cAt = dStart - connector.size();
            const std::size_t wStart = cjk::runStartBefore(text, cAt, from, cardinal::is_numeral);
            // An empty or unreadable whole-number run ends the search, and the connector is kept
            // as plain text before the fraction.
            if (wStart == cAt) break;
            const auto w = cardinal::kanji_to_number(text.substr(wStart, cAt - wStart));
            if (!w) break;
            appendSigned(out, text.substr(from, wStart - from));
            // For example, "一と三分の二" gives "1 " followed by the fraction.
            out += std::to_string(*w) + " " + fraction;
            return;
        }
        appendSigned(out, before);
        out += fraction;
    };
    return cjk::rewriteFractions(text, MARKER, cardinal::is_numeral, cardinal::kanji_to_number, write);
}

}  // namespace wordshaper::itn::ja::fraction
