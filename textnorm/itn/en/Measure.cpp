/*
 * Turns a spoken measure such as "sixty kilometers per hour" into a written number and unit
 * symbol, "60 km/h". UNITS pairs unit phrases with symbols and is scanned by suffix. MORE_UNITS
 * adds words that only match whole, as a unit after "per", "square" or "cubic". parse gates the
 * first and last word, tries the "per" forms, then falls back to parse_number_and_unit, which cuts
 * off the unit and hands the number words to readNumber.
 */
#include "textnorm/itn/en/Measure.hpp"

#include <array>
#include <unordered_set>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/en/Cardinal.hpp"
#include "textnorm/itn/en/Decimal.hpp"

namespace wordshaper::itn::en::measure {

namespace {

// words carries a leading space, so a suffix match only meets whole words: "five kilometers" ends
// with " kilometers" but not with " meters".
struct Unit {
    std::string_view words;
    std::string_view symbol;
};

// The table is scanned in order and the first suffix match is kept, so longer phrases sharing an
// ending come first. For example, " watt hours" precedes " hours"; otherwise "five watt hours"
// would match " hours" with "five watt" as its number.
constexpr std::array<Unit, 90> UNITS = {{
    {" kilo watt hours", "kWh"}, {" giga watt hours", "gWh"}, {" mega watt hours", "MWh"},
    {" watt hours", "Wh"}, {" kilograms force", "kgf"}, {" astronomical units", "au"},
    {" miles per hour", "mph"}, {" kilometers per hour", "km/h"},
    {" square kilometers", "km\u00B2"}, {" square kilometer", "km\u00B2"},
    {" square meters", "m\u00B2"}, {" square meter", "m\u00B2"}, {" square feet", "sq ft"},
    {" square foot", "sq ft"}, {" square miles", "sq mi"}, {" square mile", "sq mi"},
    {" cubic meters", "m\u00B3"}, {" cubic meter", "m\u00B3"}, {" cubic deci meters", "dm\u00B3"},
    {" cubic decimeters", "dm\u00B3"}, {" peta bytes", "pb"}, {" petabytes", "pb"},
    {" giga bytes", "gb"}, {" gigabytes", "gb"}, {" mega bytes", "mb"}, {" megabytes", "mb"},
    {" kilo bytes", "kb"}, {" kilobytes", "kb"}, {" kilobits", "kb"}, {" bytes", "b"},
    {" megawatts", "mW"}, {" megawatt", "mW"}, {" kilowatts", "kW"}, {" kilowatt", "kW"},
    {" gigawatts", "gW"}, {" watts", "W"}, {" watt", "W"}, {" horsepower", "hp"},
    {" gigabits per second", "gbps"}, {" gigabit per second", "gbps"},
    {" megabits per second", "mbps"}, {" megabit per second", "mbps"},
    {" degrees celsius", "\u00B0C"}, {" degree celsius", "\u00B0C"},
    {" degrees fahrenheit", "\u00B0F"}, {" degree fahrenheit", "\u00B0F"}, {" kelvin", "K"},
    {" megahertz", "mhz"}, {" kilohertz", "khz"}, {" hertz", "hz"}, {" milli volt", "mv"},
    {" millivolts", "mv"}, {" volts", "v"}, {" volt", "v"}, {" mega siemens", "ms"},
    {" micrometers", "\u03BCm"}, {" micrometer", "\u03BCm"}, {" nanometers", "nm"},
    {" nanometer", "nm"}, {" millimeters", "mm"}, {" millimeter", "mm"}, {" centimeters", "cm"},
    {" centimeter", "cm"}, {" kilometers", "km"}, {" kilometer", "km"}, {" meters", "m"},
    {" meter", "m"}, {" feet", "ft"}, {" foot", "ft"}, {" miles", "mi"}, {" mile", "mi"},
    {" ounces", "oz"}, {" ounce", "oz"}, {" kilograms", "kg"}, {" kilogram", "kg"},
    {" grams", "g"}, {" gram", "g"}, {" kilo liters", "kl"}, {" milliliters", "ml"},
    {" milliliter", "ml"}, {" liters", "l"}, {" liter", "l"}, {" c c", "cc"},
    {" hectares", "ha"}, {" hectare", "ha"}, {" hours", "h"}, {" hour", "h"},
    {" lumens", "lm"}, {" lumen", "lm"}, {" percent", "%"},
}};

// These words carry no leading space and are never scanned as suffixes; they match only whole,
// through get_unit_symbol and mayEndUnit. So "ten meters per second" reads ("s"), but "ten
// seconds" does not.
constexpr std::array<Unit, 10> MORE_UNITS = {{
    {"second", "s"}, {"seconds", "s"}, {"minute", "min"}, {"minutes", "min"}, {"litre", "l"},
    {"litres", "l"}, {"decimeter", "dm"}, {"decimeters", "dm"}, {"deci meter", "dm"},
    {"deci meters", "dm"},
}};

// A number text read as a decimal (with "point") or with the general reading.
std::optional<std::string> readNumber(std::string_view text) {
    // Any "point" standing as its own word, including a leading "point five", sends the whole text
    // to the decimal reading.
    text = trim(text);
    if (text.find(" point ") != std::string_view::npos || text.starts_with("point "))
        return decimal::parse(text);
    const auto value = cardinal::words_to_number(text);
    if (!value) return std::nullopt;
    return writeDigits(*value);
}

// Whether the word can end a unit phrase (of the unit list, in the singular too, or of the
// further unit words).
bool mayEndUnit(std::string_view word) {
    // The set is built once, on first use; its views point into the constexpr tables, so they stay
    // valid.
    static const std::unordered_set<std::string_view> endings = [] {
        auto lastOf = [](std::string_view words) {
            const std::size_t space = words.rfind(' ');
            return space == std::string_view::npos ? words : words.substr(space + 1);
        };
        std::unordered_set<std::string_view> set;
        for (const auto& u : UNITS) {
            std::string_view w = lastOf(u.words);
            set.insert(w);
            while (w.ends_with('s')) w.remove_suffix(1);
            set.insert(w);
        }
        for (const auto& u : MORE_UNITS) set.insert(lastOf(u.words));
        return set;
    }();
    return endings.contains(word);
}

// Feet and miles take the "sq" prefix; any other symbol gets a superscript two, so "m" becomes
// "m²".
std::string squared(std::string_view symbol) {
    if (symbol == "ft") return "sq ft";
    if (symbol == "mi") return "sq mi";
    return std::string(symbol) + "\u00B2";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> get_unit_mappings() {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(UNITS.size());
    // Keeps table order and the leading spaces of the unit words.
    for (const auto& u : UNITS) out.emplace_back(u.words, u.symbol);
    return out;
}

std::optional<std::string> get_unit_symbol(std::string_view unitWords) {
    const std::string_view u = trim(unitWords);
    for (const auto& entry : UNITS) {
        // Each entry is tried trimmed, then with trailing "s" removed, so "hour" matches " hours"
        // and "kilobyte" matches " kilobytes" ("kb"). The first entry that fits wins. The
        // comparison is case-sensitive, and parse passes lowered text.
        std::string_view words = trim(entry.words);
        if (u == words) return std::string(entry.symbol);
        while (words.ends_with('s')) words.remove_suffix(1);
        if (u == words) return std::string(entry.symbol);
    }
    for (const auto& entry : MORE_UNITS)
        if (u == entry.words) return std::string(entry.symbol);
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view text) {
    bool negative = false;
    if (text.starts_with("minus ")) {
        negative = true;
        text.remove_prefix(6);
    }
    std::string_view numberText;
    std::string unit;
    // Miles per hour is taken before the square, cubic and table paths.
    if (text.size() >= 15 && text.ends_with(" miles per hour")) {
        numberText = text.substr(0, text.size() - 15);
        unit = "mph";
    } else if (const std::size_t sq = text.rfind(" square "); sq != std::string_view::npos) {
        const auto symbol = get_unit_symbol(text.substr(sq + 8));
        if (!symbol) return std::nullopt;
        numberText = text.substr(0, sq);
        unit = squared(*symbol);
    } else if (const std::size_t cu = text.rfind(" cubic "); cu != std::string_view::npos) {
        // "three cubic deci meters" looks up "deci meters" in MORE_UNITS, giving "dm³".
        const auto symbol = get_unit_symbol(text.substr(cu + 7));
        if (!symbol) return std::nullopt;
        numberText = text.substr(0, cu);
        unit = *symbol + "\u00B3";
    } else {
        const Unit* found = nullptr;
        for (const auto& entry : UNITS) {
            if (text.ends_with(entry.words)) {
                found = &entry;
                break;
            }
        }
        if (found == nullptr) return std::nullopt;
        // The number text is whatever precedes the matched phrase; readNumber decides whether it
        // reads.
        numberText = trim(text.substr(0, text.size() - found->words.size()));
        unit = found->symbol;
    }
    const auto number = readNumber(numberText);
    if (!number) return std::nullopt;
    return std::pair{(negative ? "-" : "") + *number, unit};
}

std::optional<std::string> parse(std::string_view text) {
    // Every measure begins with its number: refuse other spans before allocating.
    static const WordGate opens{[](const FirstWord& w) { return cardinal::number_start_or(w, {"point", "minus"}); }};
    static const WordGate closes{[](const FirstWord& w) { return !w.known || mayEndUnit(w.lowered); }};
    if (!opens.first(text) || !closes.last(text)) return std::nullopt;
    const LoweredSpan span = lowerSpan(text);
    const std::string_view t = span.lowered;
    // Order matters here. The kgf phrase contains " per square ", and every per-square or
    // per-cubic phrase contains " per ", so the longer markers are tried first. A branch whose
    // reading fails does not return; control falls through to the plain reading.
    if (t.size() >= 15 && t.ends_with(" miles per hour")) {
        if (const auto n = readNumber(t.substr(0, t.size() - 15))) return *n + " mph";
    } else if (constexpr std::string_view kgf = " kilograms force per square centimeter";
               t.size() >= kgf.size() && t.ends_with(kgf)) {
        if (const auto n = readNumber(t.substr(0, t.size() - kgf.size())))
            return *n + " kgf/cm\u00B2";
    } else if (const std::size_t ps = t.find(" per square "); ps != std::string_view::npos) {
        const auto n = readNumber(t.substr(0, ps));
        const auto s = get_unit_symbol(t.substr(ps + 12));
        // A rate with no unit before "per": "ten per square meter" gives the number, then " /m²".
        if (n && s) return *n + " /" + *s + "\u00B2";
    } else if (const std::size_t pc = t.find(" per cubic "); pc != std::string_view::npos) {
        const auto n = readNumber(t.substr(0, pc));
        const auto s = get_unit_symbol(t.substr(pc + 11));
        if (n && s) return *n + " /" + *s + "\u00B3";
    } else if (const std::size_t per = t.find(" per "); per != std::string_view::npos) {
        // "sixty kilometers per hour" splits into {"60", "km"} and "hour", which matches the
        // singular of " hours" as "h", giving "60 km/h".
        const auto first = parse_number_and_unit(t.substr(0, per));
        const auto second = get_unit_symbol(t.substr(per + 5));
        if (first && second) return first->first + " " + first->second + "/" + *second;
    }
    // Also reached when a "per" branch failed, so a table phrase such as " kilometers per hour"
    // can still match here.
    const auto plain = parse_number_and_unit(t);
    if (!plain) return std::nullopt;
    return plain->first + " " + plain->second;
}

}  // namespace wordshaper::itn::en::measure
