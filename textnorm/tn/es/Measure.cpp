#include "textnorm/tn/es/Measure.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/LookupTable.hpp"
#include "textnorm/tn/MeasureText.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/es/Money.hpp"
#include "textnorm/tn/es/Numbers.hpp"

namespace wordshaper::tn::es::measure {

namespace {

// A final "uno" shortens before the unit: "un kilometro", "veintiun kilometros".
std::string integerWords(std::int64_t value, bool negative) {
    std::string words = number_to_words(value);
    if (negative) words = "menos " + words;
    return money::apocope_uno(words);
}

// Minus, point, separators, number reader, digit speller, every value, count words (see MeasureLanguage).
const MeasureLanguage LANGUAGE = {"menos",           "coma",  ",.",        number_to_words,
                                  spell_digits_text, nullptr, integerWords};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    return parse_measure_span(text, tableCandidates<UnitNames, UNITS>, LANGUAGE);
}

}  // namespace wordshaper::tn::es::measure
