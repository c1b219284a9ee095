#include "textnorm/tn/de/Measure.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/LookupTable.hpp"
#include "textnorm/tn/MeasureText.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/de/Numbers.hpp"

namespace wordshaper::tn::de::measure {

namespace {

// A count of one is "ein" before the unit.
std::string integerWords(std::int64_t value, bool negative) {
    std::string words = value == 1 ? std::string("ein") : number_to_words(value);
    return negative ? "minus " + words : words;
}

// Minus, point, separators, number reader, digit speller, every value, count words (see MeasureLanguage).
const MeasureLanguage LANGUAGE = {"minus",           "komma", ",.",        number_to_words,
                                  spell_digits_text, nullptr, integerWords};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    return parse_measure_span(text, tableCandidates<UnitNames, UNITS>, LANGUAGE);
}

}  // namespace wordshaper::tn::de::measure
