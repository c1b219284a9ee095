#include "textnorm/tn/ja/Measure.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/LookupTable.hpp"
#include "textnorm/tn/MeasureText.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/ja/Numbers.hpp"

namespace wordshaper::tn::ja::measure {

namespace {

// Minus, point, separators, number reader, digit speller, reading range (see MeasureLanguage).
const MeasureLanguage LANGUAGE = {"mainasu",         "ten",           ",.", number_to_words,
                                  spell_digits_text, in_reading_range};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    return parse_measure_span(text, tableCandidates<UnitWord, UNITS>, LANGUAGE);
}

}  // namespace wordshaper::tn::ja::measure
