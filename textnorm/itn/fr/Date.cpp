#include "textnorm/itn/fr/Date.hpp"

#include <array>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/SpacedWords.hpp"
#include "textnorm/itn/fr/Cardinal.hpp"

namespace wordshaper::itn::fr::date {

namespace {

constexpr std::array<std::string_view, 12> MONTHS = {
    "janvier", "février", "mars",      "avril",   "mai",      "juin",
    "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};

// The number words' value as written digits; none when they do not read or pass 64 bits.
std::optional<std::string> digits64(std::string_view text) {
    const auto value = cardinal::words_to_number(text);
    const auto narrowed = value ? narrow64(*value) : std::nullopt;
    if (!narrowed) return std::nullopt;
    return std::to_string(*narrowed);
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    // A date is a day, its month and a year: the words around the month are read by the general
    // reading (or are "premier"), and the month may be found inside a word. Refuse a span with
    // any other word before reading it.
    static const WordGate vocabulary{[](const FirstWord& word) {
        const std::string_view w = word.lowered;
        if (!word.known || w.empty() || w == "premier" || cardinal::is_number_word(w)) return true;
        for (const std::string_view month : MONTHS)
            if (w.find(month) != std::string_view::npos) return true;
        return false;
    }};
    if (!vocabulary.every(text)) return std::nullopt;
    const std::string s = spaced::lowerTrim(text);
    const std::string_view v = s;
    for (const std::string_view month : MONTHS) {
        const std::size_t p = v.find(month);
        if (p == std::string_view::npos) continue;
        const std::string_view dayText = trim(v.substr(0, p));
        const std::string_view yearText = trim(v.substr(p + month.size()));
        const auto day = (dayText == "premier" || dayText == "première") ? std::optional<std::string>("1ᵉʳ")
                                                                         : digits64(dayText);
        if (!day) return std::nullopt;
        std::string out = *day + " " + std::string(month);
        if (yearText.empty()) return out;
        const auto year = digits64(yearText);
        if (!year) return std::nullopt;
        return out + " " + *year;
    }
    return std::nullopt;
}

}  // namespace wordshaper::itn::fr::date
