#include "textnorm/tn/de/Measure.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/MeasureText.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/de/Numbers.hpp"

namespace wordshaper::tn::de::measure {

namespace {

bool everyValue(std::int64_t) {
    return true;
}

// A count of one is "ein" before the unit.
std::string integerWords(std::int64_t value, bool negative) {
    std::string words = value == 1 ? std::string("ein") : number_to_words(value);
    return negative ? "minus " + words : words;
}

const MeasureLanguage LANGUAGE = {"minus",           "komma",    ",.",        number_to_words,
                                  spell_digits_text, everyValue, integerWords};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    std::vector<std::pair<std::string_view, MeasureNames>> candidates;
    for (const auto& [symbol, info] : candidate_units(t))
        candidates.emplace_back(symbol, MeasureNames{info->singular, info->plural});
    return parse_measure(t, candidates, LANGUAGE);
}

}  // namespace wordshaper::tn::de::measure
