#include "textnorm/tn/fr/Measure.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/LookupTable.hpp"
#include "textnorm/tn/MeasureText.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/fr/Numbers.hpp"

namespace wordshaper::tn::fr::measure {

namespace {

// Minus, point, separators, number reader, digit speller (see MeasureLanguage).
const MeasureLanguage LANGUAGE = {"moins", "virgule", ",.", number_to_words, spell_digits_text};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    return parse_measure_span(text, tableCandidates<UnitNames, UNITS>, LANGUAGE);
}

}  // namespace wordshaper::tn::fr::measure
