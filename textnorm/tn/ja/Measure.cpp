#include "textnorm/tn/ja/Measure.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/MeasureText.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/ja/Numbers.hpp"

namespace wordshaper::tn::ja::measure {

namespace {

std::string integerWords(std::int64_t value, bool negative) {
    std::string words = number_to_words(value);
    return negative ? "mainasu " + words : words;
}

const MeasureLanguage LANGUAGE = {"mainasu",        "ten",       ",.", number_to_words, spell_digits_text,
                                  in_reading_range, integerWords};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    std::vector<std::pair<std::string_view, MeasureNames>> candidates;
    for (const auto& [symbol, info] : candidate_units(t))
        candidates.emplace_back(symbol, MeasureNames{info->spoken, info->spoken});
    return parse_measure(t, candidates, LANGUAGE);
}

}  // namespace wordshaper::tn::ja::measure
