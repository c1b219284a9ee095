#include "textnorm/tn/hi/Measure.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/MeasureText.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/hi/Numbers.hpp"

namespace wordshaper::tn::hi::measure {

namespace {

bool everyValue(std::int64_t) {
    return true;
}

std::string integerWords(std::int64_t value, bool negative) {
    std::string words = number_to_words(value);
    return negative ? "rhin " + words : words;
}

const MeasureLanguage LANGUAGE = {"rhin",     "dashmlav",  ",.", number_to_words, spell_digits_text,
                                  everyValue, integerWords};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    std::vector<std::pair<std::string_view, MeasureNames>> candidates;
    for (const auto& [symbol, info] : candidate_units(t))
        candidates.emplace_back(symbol, MeasureNames{info->singular, info->plural});
    return parse_measure(t, candidates, LANGUAGE);
}

}  // namespace wordshaper::tn::hi::measure
