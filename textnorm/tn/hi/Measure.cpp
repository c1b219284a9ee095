#include "textnorm/tn/hi/Measure.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/LookupTable.hpp"
#include "textnorm/tn/MeasureText.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/hi/Numbers.hpp"

namespace wordshaper::tn::hi::measure {

namespace {

// Minus, point, separators, number reader, digit speller (see MeasureLanguage).
const MeasureLanguage LANGUAGE = {"rhin", "dashmlav", ",.", number_to_words, spell_digits_text};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    return parse_measure_span(text, tableCandidates<UnitNames, UNITS>, LANGUAGE);
}

}  // namespace wordshaper::tn::hi::measure
