/*
 * Rewrites Chinese fractions built on 分之 through the shared fraction routine, reading numerals
 * with the cardinal reader; the local writer adds only the case of a whole number joined by 又, as
 * in 一又三分之二.
 */
#include "textnorm/itn/zh/Fraction.hpp"

#include "textnorm/itn/CjkRuns.hpp"
#include "textnorm/itn/zh/Cardinal.hpp"

namespace wordshaper::itn::zh::fraction {

namespace {

constexpr std::string_view MARKER = "分之";
constexpr std::string_view WHOLE_MARKER = "又";

}  // namespace

std::string process(std::string_view text) {
    const auto write = [text](std::string& out, std::size_t from, std::size_t dStart,
                              const std::string& fraction) {
        const std::string_view prefix = text.substr(from, dStart - from);
        // A whole number joined by "又" stays before the fraction, in digits.
        if (prefix.ends_with(WHOLE_MARKER)) {
            const std::size_t markAt = dStart - WHOLE_MARKER.size();
            const std::size_t wStart = cjk::runStartBefore(text, markAt, from, cardinal::is_numeral);
            // wStart equal to markAt means no numeral stands before 又, so the 又 is ordinary text
            // and the plain path below keeps it.
            if (wStart < markAt) {
                if (const auto w = cardinal::zh_to_number(text.substr(wStart, markAt - wStart))) {
                    out.append(text.substr(from, wStart - from));
                    out += std::to_string(*w) + "又" + fraction;
                    return;
                }
            }
        }
        // Used when there is no 又 or its whole number does not read: the text from `from` up to
        // the numerator is copied as is.
        out.append(prefix);
        out += fraction;
    };
    return cjk::rewriteFractions(text, MARKER, cardinal::is_numeral, cardinal::zh_to_number, write);
}

}  // namespace wordshaper::itn::zh::fraction
