/*
 * Reads spoken decimals: a point form with an optional minus sign, or a number followed by a scale
 * word. Gates on the first and last words and a search for "point" refuse other spans before the
 * text is lowered. parse then tries the scale form and falls back to parse_point_decimal on the
 * whole lowered text. Integer parts and multi-digit fraction words use the cardinal reading
 * narrowed to 64 bits.
 */
#include "textnorm/itn/en/Decimal.hpp"

#include <array>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/en/Cardinal.hpp"

namespace wordshaper::itn::en::decimal {

namespace {

// The general reading narrowed to 64 bits and written; none when either fails.
std::optional<std::string> digitsOf(std::string_view text) {
    const auto value = cardinal::words_to_number(text);
    if (!value) return std::nullopt;
    const auto narrow = narrow64(*value);
    if (!narrow) return std::nullopt;
    return std::to_string(*narrow);
}

}  // namespace

// The sign word needs a following space, so a text that is only "minus" is not taken as a sign.
std::optional<std::string> parse_point_decimal(std::string_view text) {
    std::string sign;
    if (text.starts_with("minus ")) {
        sign = "-";
        text.remove_prefix(6);
    } else if (text.starts_with("negative ")) {
        sign = "-";
        text.remove_prefix(9);
    }
    std::string integer;
    std::string_view fractionWords;
    // "point five" has no integer part and gives ".5". Otherwise " point " must appear, and the
    // words before it are read as one cardinal.
    if (text.starts_with("point ")) {
        fractionWords = text.substr(6);
    } else {
        const std::size_t at = text.find(" point ");
        if (at == std::string_view::npos) return std::nullopt;
        const std::string_view integerWords = text.substr(0, at);
        fractionWords = text.substr(at + 7);
        if (!integerWords.empty()) {
            const auto digits = digitsOf(integerWords);
            if (!digits) return std::nullopt;
            integer = *digits;
        }
    }
    std::string fraction;
    // Each fraction word adds one digit when it is a digit word, else its whole cardinal value:
    // "point twenty five" gives ".25" and "minus one point oh five" gives "-1.05".
    for (const auto word : splitWords(fractionWords)) {
        if (const auto d = cardinal::single_digit_char(word)) {
            fraction.push_back(*d);
        } else {
            const auto digits = digitsOf(word);
            if (!digits) return std::nullopt;
            fraction += *digits;
        }
    }
    // A text that ends right after "point " has no fraction digits and gives none.
    if (fraction.empty()) return std::nullopt;
    return sign + integer + "." + fraction;
}

std::optional<std::string> parse(std::string_view text) {
    static const WordGate opens{
        [](const FirstWord& w) { return cardinal::number_start_or(w, {"point", "minus", "negative"}); }};
    if (!opens.first(text)) return std::nullopt;
    // A decimal holds "point" or ends with a scale word.
    static const WordGate scale{[](const FirstWord& last) {
        return !last.known || last.lowered.ends_with("thousand") || last.lowered.ends_with("illion");
    }};
    static const MarkerSet point{"point"};
    // The span is refused only when its last word is known to end in no scale and "point" cannot
    // appear in it.
    if (!scale.last(text) && !point.mayAppearIn(text)) return std::nullopt;
    const LoweredSpan span = lowerSpan(text);
    const std::string_view lowered = span.lowered;
    static constexpr std::array<std::string_view, 4> kScales = {"trillion", "billion", "million",
                                                               "thousand"};
    // "two point five million" splits into "2.5" and the typed "million", giving "2.5 million";
    // the scale keeps its typed case through the span's map. When the number before the scale does
    // not read, the loop stops and the point reading of the whole text decides.
    for (const auto scale : kScales) {
        if (!lowered.ends_with(scale)) continue;
        const std::size_t at = lowered.size() - scale.size();
        const std::string_view number = trim(lowered.substr(0, at));
        const std::string_view typedScale = span.typedSlice(at, lowered.size());
        std::optional<std::string> r;
        if (number.find(" point ") != std::string_view::npos) r = parse_point_decimal(number);
        else r = digitsOf(number);
        if (r) return *r + " " + std::string(typedScale);
        break;
    }
    return parse_point_decimal(lowered);
}

}  // namespace wordshaper::itn::en::decimal
