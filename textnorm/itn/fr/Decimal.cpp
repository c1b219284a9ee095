/*
 * Reads French spoken decimals around "virgule" into written digits with a decimal comma. parse
 * refuses spans without a marker. It reads a trailing scale word ("mille" to "trillions") on its
 * own and keeps it, as typed, after the number; otherwise it hands the lowered text to
 * parse_virgule_decimal. That function splits off an optional "moins" and an optional integer
 * part, which parse_integer_part reads and which is then grouped. decimalDigits turns the words
 * after "virgule" into digits grouped in threes.
 */
#include "textnorm/itn/fr/Decimal.hpp"

#include <array>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/fr/Cardinal.hpp"

namespace wordshaper::itn::fr::decimal {

namespace {

constexpr std::array<std::string_view, 11> SCALES = {
    "trillions", "trillion", "billiards", "billiard", "billions", "billion",
    "milliards", "milliard", "millions",  "million",  "mille"};

constexpr std::array<std::pair<std::string_view, char>, 12> DIGITS = {{
    {"zero", '0'}, {"zéro", '0'}, {"un", '1'}, {"une", '1'}, {"deux", '2'}, {"trois", '3'},
    {"quatre", '4'}, {"cinq", '5'}, {"six", '6'}, {"sept", '7'}, {"huit", '8'}, {"neuf", '9'}}};

// The digits after the comma: single digit words one digit each, any other number word all the
// digits of its value ("quatorze" gives 14).
std::optional<std::string> decimalDigits(std::string_view text) {
    std::string digits;
    for (const std::string_view w : splitWords(text)) {
        // "trois quatorze" gives "314". More than three digits are spaced every three from the
        // left: "un deux trois quatre" gives "123 4".
        if (const auto digit = rowValue(DIGITS, w)) {
            digits.push_back(*digit);
            continue;
        }
        const auto value = cardinal::words_to_number(w);
        if (!value || *value < 0) return std::nullopt;
        digits += writeDigits(*value);
    }
    if (digits.empty()) return std::nullopt;
    if (digits.size() <= 3) return digits;
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && i % 3 == 0) grouped.push_back(' ');
        grouped.push_back(digits[i]);
    }
    return grouped;
}

}  // namespace

std::optional<std::int64_t> parse_integer_part(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return std::nullopt;
    const std::string t = platform::text::lowercased(trimmed);
    // Zero is answered before words_to_number, which gives no result for a total of 0 and does not
    // know "zéro".
    if (t == "zero" || t == "zéro") return 0;
    const auto value = cardinal::words_to_number(t);
    if (!value) return std::nullopt;
    return narrow64(*value);
}

std::optional<std::string> written_whole_number(std::string_view text) {
    // The text is compared as given, neither lowered nor trimmed.
    if (text == "zero" || text == "zéro") return std::string("0");
    const auto value = cardinal::words_to_number(text);
    const auto narrowed = value ? narrow64(*value) : std::nullopt;
    if (!narrowed) return std::nullopt;
    return writeDigitsGrouped(*narrowed, " ");
}

std::optional<std::string> parse_virgule_decimal(std::string_view text) {
    std::string_view s = text;
    bool negative = false;
    if (s.size() > 5 && s.starts_with("moins ")) {
        s.remove_prefix(6);
        negative = true;
    }
    std::string integer;
    std::string_view decimals;
    // The integer part may be missing: "virgule cinq" gives ",5". An integer part made only of
    // spaces gives the same.
    if (s.size() > 7 && s.starts_with("virgule ")) {
        decimals = s.substr(8);
    } else {
        const std::size_t at = s.find(" virgule ");
        if (at == std::string_view::npos) return std::nullopt;
        const std::string_view integerWords = s.substr(0, at);
        // 9 is the length of " virgule ". "moins deux virgule cinq" gives "-2,5".
        decimals = s.substr(at + 9);
        if (!trim(integerWords).empty()) {
            const auto value = parse_integer_part(integerWords);
            if (!value) return std::nullopt;
            integer = writeDigitsGrouped(*value, " ");
        }
    }
    const auto digits = decimalDigits(decimals);
    if (!digits) return std::nullopt;
    return std::string(negative ? "-" : "") + integer + "," + *digits;
}

std::optional<std::string> parse(std::string_view text) {
    static const MarkerSet markers{"virgule", "mil", "billi", "trillion"};
    if (!markers.mayAppearIn(text))
        return std::nullopt;
    const LoweredSpan span = lowerSpan(text);
    const std::string& t = span.lowered;
    if (t.size() > 4) {
        for (const std::string_view scale : SCALES) {
            if (!t.ends_with(scale)) continue;
            const std::size_t at = t.size() - scale.size();
            // The scale word as typed, cut through the lowered text's map.
            const std::string typedScale(span.typedSlice(at, t.size()));
            const std::string_view number = trim(std::string_view(t).substr(0, at));
            // "deux virgule cinq millions" gives "2,5 millions". "trois millions" gives "3
            // millions", with the integer written without grouping.
            if (number.find("virgule ") != std::string_view::npos) {
                if (const auto decimal = parse_virgule_decimal(number))
                    return *decimal + " " + typedScale;
            } else if (const auto value = parse_integer_part(number)) {
                return writeDigits(*value) + " " + typedScale;
            }
            // Only the first scale ending the text is tried. If its number does not read, the
            // whole text is read as a plain decimal.
            break;
        }
    }
    return parse_virgule_decimal(t);
}

}  // namespace wordshaper::itn::fr::decimal
