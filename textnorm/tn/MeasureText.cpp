/*
 * Reads a span made of a number and a unit symbol. parse_measure cuts each candidate's symbol off
 * the end of the span, and readCandidate speaks the number before it with the language's words and
 * appends the unit's name. The first candidate whose number reads wins, so the order the caller
 * passes, longest symbol first, decides between units that overlap.
 */
#include "textnorm/tn/MeasureText.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/LookupTable.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/Utf8.hpp"

namespace wordshaper::tn {

namespace {

std::optional<std::string> readCandidate(std::string_view number, const MeasureNames& names,
                                         const MeasureLanguage& language) {
    number = trim(number);
    if (number.empty()) return std::nullopt;
    bool negative = false;
    // A leading '-' sets the sign and the white space after it is trimmed, so "- 5" reads as
    // negative five.
    if (number[0] == '-') {
        negative = true;
        number = trim(number.substr(1));
    }
    if (!only_number_characters(number)) return std::nullopt;
    const std::string kept = numberPart(number);
    if (kept.empty()) return std::nullopt;
    std::size_t split = std::string::npos;
    // Separators are looked for in the language's order and the first one found wins: with ",." a
    // comma splits the text whenever there is one, otherwise the first '.' does.
    for (char sep : language.separators) {
        split = kept.find(sep);
        if (split != std::string::npos) break;
    }
    if (split != std::string::npos) {
        const std::string_view integerText = std::string_view(kept).substr(0, split);
        std::int64_t integer = 0;
        // An empty integer part, as in ",5", reads as zero.
        if (!integerText.empty()) {
            const auto value = read_digits_i64(integerText);
            if (!value) return std::nullopt;
            integer = *value;
        }
        if (language.in_range != nullptr && !language.in_range(integer)) return std::nullopt;
        std::string out = negative ? std::string(language.minus) : std::string();
        appendWord(out, language.number_to_words(integer));
        appendWord(out, language.point);
        const std::string digits = language.spell_digits(std::string_view(kept).substr(split + 1));
        if (!digits.empty()) appendWord(out, digits);
        // A number with a separator always takes the `other` name, even "1,0".
        appendWord(out, names.other);
        return out;
    }
    const auto value = read_digits_i64(kept);
    if (!value || (language.in_range != nullptr && !language.in_range(*value))) return std::nullopt;
    std::string out;
    if (language.integer_words != nullptr) {
        out = language.integer_words(*value, negative);
    } else {
        if (negative) out = language.minus;
        appendWord(out, language.number_to_words(*value));
    }
    // Only a value of exactly 1 takes `one`; the sign is not checked, so "-1" also takes `one`.
    appendWord(out, *value == 1 ? names.one : names.other);
    return out;
}

}  // namespace

std::string number_part(std::string_view text) {
    return numberPart(text);
}

std::optional<std::string> parse_measure(
    std::string_view text, const std::vector<std::pair<std::string_view, MeasureNames>>& candidates,
    const MeasureLanguage& language) {
    for (const auto& [symbol, names] : candidates) {
        // The symbol is taken to sit at the end of text, as the candidates finder returns it;
        // readCandidate trims the part in front again.
        if (auto r = readCandidate(text.substr(0, text.size() - symbol.size()), names, language)) return r;
    }
    return std::nullopt;
}

}  // namespace wordshaper::tn
