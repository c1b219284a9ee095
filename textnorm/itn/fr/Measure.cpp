/*
 * Reads a spoken French quantity with its unit into a written number, a space and the unit symbol.
 * parse refuses early when the last word ends no unit phrase. It then tries the tables in order
 * (rates, speeds, areas, plain units), each through stage, which strips the phrase from the end
 * and reads the words in front with parse_number_value. A leading "moins" is kept as a minus sign
 * only for areas and units.
 */
#include "textnorm/itn/fr/Measure.hpp"

#include <array>
#include <unordered_set>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/SpacedWords.hpp"
#include "textnorm/itn/fr/Decimal.hpp"

namespace wordshaper::itn::fr::measure {

namespace {

using Unit = std::pair<std::string_view, std::string_view>;

// Each phrase starts with a space so that it matches only from a word's start: " mètre" cannot
// match inside "kilomètre".
constexpr std::array<Unit, 9> RATES = {{
    {" par kilomètre carré", "/km²"}, {" par mètre carré", "/m²"}, {" par mètre cube", "/m³"},
    {" par kilomètre", "/km"},        {" par mètre", "/m"},        {" par seconde", "/s"},
    {" par heure", "/h"},             {" par minute", "/min"},     {" par litre", "/l"}}};

constexpr std::array<Unit, 6> SPEEDS = {{
    {" kilomètres par heure", "km/h"}, {" kilomètre par heure", "km/h"},
    {" kilomètres heure", "km/h"},     {" kilomètre heure", "km/h"},
    {" mètres par seconde", "m/s"},    {" mètre par seconde", "m/s"}}};

constexpr std::array<Unit, 10> AREAS = {{
    {" kilomètres carrés", "km²"},  {" kilomètre carré", "km²"},  {" mètres carrés", "m²"},
    {" mètre carré", "m²"},         {" centimètres carrés", "cm²"}, {" centimètre carré", "cm²"},
    {" mètres cubes", "m³"},        {" mètre cube", "m³"},        {" centimètres cubes", "cm³"},
    {" centimètre cube", "cm³"}}};

constexpr std::array<Unit, 41> UNITS = {{
    {" kilomètres", "km"},      {" kilomètre", "km"},     {" mètres", "m"},
    {" mètre", "m"},            {" centimètres", "cm"},   {" centimètre", "cm"},
    {" millimètres", "mm"},     {" millimètre", "mm"},    {" micromètres", "µm"},
    {" micromètre", "µm"},      {" kilogrammes", "kg"},   {" kilogramme", "kg"},
    {" grammes", "g"},          {" gramme", "g"},         {" tonnes", "t"},
    {" tonne", "t"},            {" litres", "l"},         {" litre", "l"},
    {" millilitres", "ml"},     {" millilitre", "ml"},    {" heures", "h"},
    {" heure", "h"},            {" minutes", "min"},      {" minute", "min"},
    {" secondes", "s"},         {" seconde", "s"},        {" degrés celsius", "°C"},
    {" degré celsius", "°C"},   {" degrés", "°"},         {" degré", "°"},
    {" gigaoctets", "Go"},      {" gigaoctet", "Go"},     {" mégaoctets", "Mo"},
    {" mégaoctet", "Mo"},       {" kilooctets", "Ko"},    {" kilooctet", "Ko"},
    {" kilowatts", "kW"},       {" kilowatt", "kW"},      {" watts", "W"},
    {" watt", "W"},             {" pourcent", "%"}}};

// The first row of the table that the text ends with, with the number in front of it read.
// `matched` tells whether a row matched at all.
template <std::size_t N>
std::optional<std::string> stage(std::string_view s, const std::array<Unit, N>& table, bool& matched) {
    // The first row the text ends with decides. If its number does not read, no later row of the
    // table is tried, and matched stays true.
    matched = false;
    for (const auto& [spoken, symbol] : table) {
        std::string_view number;
        if (!spaced::stripSuffix(s, spoken, number)) continue;
        matched = true;
        const auto value = parse_number_value(number);
        if (!value) return std::nullopt;
        return *value + " " + std::string(symbol);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_number_value(std::string_view text) {
    // Any "virgule" sends the text to the decimal tagger; otherwise it is read as a whole number
    // grouped by threes.
    if (text.find("virgule") != std::string_view::npos) return decimal::parse(text);
    return decimal::written_whole_number(text);
}

std::optional<std::string> parse(std::string_view text) {
    // Every form ends with a unit phrase: refuse a span whose last word ends none.
    static const std::unordered_set<std::string_view> lastWords = [] {
        std::unordered_set<std::string_view> words;
        const auto add = [&](const auto& table) {
            // Each table contributes the last word of its phrases, such as "carré", "heure" or
            // "celsius".
            for (const auto& [spoken, symbol] : table) words.insert(spoken.substr(spoken.rfind(' ') + 1));
        };
        add(RATES);
        add(SPEEDS);
        add(AREAS);
        add(UNITS);
        return words;
    }();
    FirstWord last;
    readLastWord(text, last);
    if (last.known && !last.lowered.empty() && !lastWords.contains(last.lowered)) return std::nullopt;
    const std::string lowered = spaced::lowerTrim(text);
    std::string_view s = lowered;
    bool matched = false;
    // A rate or speed whose number fails falls through. "cent kilomètres par heure" ends with "
    // par heure" but fails on "cent kilomètres" as a number, then reads as "100 km/h" among the
    // speeds.
    if (auto out = stage(s, RATES, matched)) return out;
    if (auto out = stage(s, SPEEDS, matched)) return out;
    std::string sign;
    // "moins" becomes a minus sign only for areas and units: "moins cinq degrés" gives "-5 °".
    if (s.size() >= 6 && s.starts_with("moins ")) {
        s.remove_prefix(6);
        sign = "-";
    }
    auto out = stage(s, AREAS, matched);
    // Units are tried only when no area phrase ended the text, so an area whose number does not
    // read refuses the whole text.
    if (!matched) out = stage(s, UNITS, matched);
    if (!out) return std::nullopt;
    return sign + *out;
}

}  // namespace wordshaper::itn::fr::measure
