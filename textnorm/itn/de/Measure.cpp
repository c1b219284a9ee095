/*
 * Reads German spoken measures: a number before a unit, before a two-word area or volume unit, or
 * before a speed, and a number "pro" a unit. Units are fixed tables of spoken names and written
 * symbols. The number in front goes through parse_number_value, which tries the fraction, decimal
 * and cardinal readers in turn. A check of the last word against the units' last words refuses
 * most other text before the full match.
 */
#include "textnorm/itn/de/Measure.hpp"

#include <array>
#include <vector>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/SpacedWords.hpp"
#include "textnorm/itn/de/Cardinal.hpp"
#include "textnorm/itn/de/Decimal.hpp"
#include "textnorm/itn/de/Fraction.hpp"

namespace wordshaper::itn::de::measure {

namespace {

using Unit = std::pair<std::string_view, std::string_view>;

// Longer units before the shorter ones that end them.
constexpr std::array<Unit, 26> UNIT_WORDS = {{
    {"kilowattstunden", "kwh"}, {"kilowattstunde", "kwh"}, {"mikrometer", "μm"},
    {"millimeter", "mm"},       {"zentimeter", "cm"},      {"kilometer", "km"},
    {"millivolt", "mv"},        {"milliliter", "ml"},      {"kilogramm", "kg"},
    {"milligramm", "mg"},       {"meter", "m"},            {"gramm", "g"},
    {"tonnen", "t"},            {"tonne", "t"},            {"liter", "l"},
    {"stunden", "h"},           {"stunde", "h"},           {"minuten", "min"},
    {"minute", "min"},          {"sekunden", "s"},         {"sekunde", "s"},
    {"hertz", "hz"},            {"volt", "v"},             {"watt", "w"},
    {"fuß", "ft"},              {"fuss", "ft"}}};

// These are tried before UNIT_WORDS, whose "meter" would leave "drei quadrat" as the number and
// fail.
constexpr std::array<Unit, 4> COMPOUND_UNITS = {{{"quadrat kilometer", "km²"},
                                                 {"quadrat meter", "m²"},
                                                 {"kubik zentimeter", "cm³"},
                                                 {"kubik meter", "m³"}}};

constexpr std::array<Unit, 2> SPEEDS = {{{"kilometer pro stunde", "km/h"}, {"meter pro sekunde", "m/s"}}};

// Scale words that a plain number before a unit may carry; they are kept in the written number.
constexpr std::array<std::string_view, 4> SCALES = {"millionen", "million", "milliarden", "milliarde"};

template <std::size_t N>
std::optional<std::string_view> wholeUnit(std::string_view text, const std::array<Unit, N>& table) {
    // Only an exact match of the whole text counts.
    for (const auto& [spoken, symbol] : table)
        if (text == spoken) return symbol;
    return std::nullopt;
}

// The first entry of the table that ends the text, with the number before it; `matched` tells
// whether an entry ended the text.
template <std::size_t N>
std::optional<std::string> numberAndUnit(std::string_view text, const std::array<Unit, N>& table,
                                         std::string_view separator, bool& matched) {
    matched = false;
    for (const auto& [spoken, symbol] : table) {
        std::string_view number;
        if (!spaced::stripSuffix(text, spoken, number)) continue;
        matched = true;
        const auto value = parse_number_value(number);
        // The first entry that ends the text decides: if its number fails, no later entry is
        // tried.
        if (!value) return std::nullopt;
        return *value + std::string(separator) + std::string(symbol);
    }
    return std::nullopt;
}

// Whether a lower-case word ends with the last word of a unit's name.
bool mayEndUnit(std::string_view word) {
    static const std::vector<std::string_view> endings = [] {
        std::vector<std::string_view> words;
        const auto add = [&](const auto& table) {
            // This takes the last word of each spoken name. For a single word, rfind gives npos
            // and npos + 1 wraps to 0, so the whole name is kept; "kilometer pro stunde" adds
            // "stunde".
            for (const auto& [spoken, symbol] : table) words.push_back(spoken.substr(spoken.rfind(' ') + 1));
        };
        add(UNIT_WORDS);
        add(COMPOUND_UNITS);
        add(SPEEDS);
        return words;
    }();
    for (const std::string_view ending : endings)
        if (word.ends_with(ending)) return true;
    return false;
}

}  // namespace

std::optional<std::string> parse_number_value(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Fractions are tried first, so "drei viertel" gives "3/4".
    if (auto fraction = fraction::parse(text)) return fraction;
    // A text containing "komma" belongs to the decimal tagger alone, with no fallback if it fails.
    if (text.find("komma") != std::string_view::npos) return decimal::parse(text);
    for (const std::string_view scale : SCALES) {
        std::string_view number;
        if (!spaced::stripSuffix(text, scale, number)) continue;
        // For example, "zwei millionen" gives "2 millionen".
        if (const auto value = cardinal::words_to_number(number))
            return writeDigits(*value) + " " + std::string(scale);
    }
    if (const auto value = cardinal::words_to_number(text)) return writeDigits(*value);
    // Zero comes last because words_to_number has no result for it.
    if (text == "null") return std::string("0");
    return std::nullopt;
}

std::optional<std::string> parse(std::string_view text) {
    // Every form ends with a unit (matched as a byte suffix): refuse a span whose last word ends
    // with none of the units' last words.
    static const WordGate closes{[](const FirstWord& last) {
        return !last.known || last.lowered.empty() || mayEndUnit(last.lowered);
    }};
    if (!closes.last(text)) return std::nullopt;
    // The same for a last word with other than ASCII letters, lower-cased alone (as it is in the
    // lower-cased text).
    static const WordTest closesLowered{
        [](std::string_view typed) { return mayEndUnit(platform::text::lowercased(typed)); }};
    if (!closesLowered.last(text)) return std::nullopt;
    const std::string lowered = spaced::lowerTrim(text);
    std::string_view t = lowered;
    // A number "pro" a unit: "fünf pro meter" gives "5 /m". A speed such as "hundert kilometer pro
    // stunde" also splits here, but "hundert kilometer" reads as no number, so it falls through to
    // SPEEDS and gives "100 km/h".
    if (const std::size_t pro = t.find(" pro "); pro != std::string_view::npos) {
        const std::string_view unitText = trim(t.substr(pro + 5));
        auto symbol = wholeUnit(unitText, COMPOUND_UNITS);
        if (!symbol) symbol = wholeUnit(unitText, UNIT_WORDS);
        if (symbol) {
            if (const auto number = parse_number_value(trim(t.substr(0, pro))))
                return *number + " /" + std::string(*symbol);
        }
    }
    bool matched = false;
    // Speeds and two-word units are tried with any "minus" still in the text; only the plain unit
    // words below have the sign taken off.
    if (auto out = numberAndUnit(t, SPEEDS, " ", matched)) return out;
    if (auto out = numberAndUnit(t, COMPOUND_UNITS, " ", matched)) return out;
    std::string sign;
    if (t.starts_with("minus ")) {
        t.remove_prefix(6);
        sign = "-";
    }
    // For example, "minus drei meter" is read as "drei meter", gives "3 m" and is returned as "-3
    // m".
    const auto out = numberAndUnit(t, UNIT_WORDS, " ", matched);
    if (!out) return std::nullopt;
    return sign + *out;
}

}  // namespace wordshaper::itn::de::measure
