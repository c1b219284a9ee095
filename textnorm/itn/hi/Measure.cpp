/*
 * Rewrites a spoken number followed by a unit name as Devanagari digits and the unit's symbol.
 * MEASURE_UNITS is indexed once by first word, so a lookup at a word yields the forms that could
 * start there, in table order. At each word, process first tries a "बाई" dimension and then a
 * plain measure. A plain measure reads as a decimal with "दशमलव", a modifier row counted in
 * quarters, or a cardinal. Each match returns the index after the unit, so the rewriter skips
 * every word it took.
 */
#include "textnorm/itn/hi/Measure.hpp"

#include <array>
#include <span>
#include <unordered_map>
#include <vector>

#include "textnorm/itn/hi/Words.hpp"

namespace wordshaper::itn::hi::measure {

namespace {

// One unit: up to three spoken forms, each of one or more space-separated words, plus the symbol
// written after the number.
struct Unit {
    std::array<std::string_view, 3> forms;  // unused forms are empty
    std::string_view symbol;
};

// Tried in this order, and each unit's forms in order: several-word forms before their words.
constexpr std::array<Unit, 29> MEASURE_UNITS = {{
    {{"वर्गसेंटीमीटर", "वर्ग सेंटीमीटर"}, "cm²"},
    {{"क्यूबिकमिलीमीटर", "क्यूबिक मिलीमीटर", "घन मिलीमीटर"}, "mm³"},
    {{"वर्ग माइक्रोमीटर"}, "µm²"},
    {{"घन फीट", "घनफीट"}, "ft³"},
    {{"किलोमीटर प्रति घंटा"}, "km/h"},
    {{"मील प्रति घंटा"}, "mi/h"},
    {{"मीट्रिक टन"}, "t"},
    {{"मिलीमीटर"}, "mm"},
    {{"मिलिग्राम"}, "mg"},
    {{"माइक्रॉन"}, "µm"},
    {{"सेल्सियस"}, "°C"},
    {{"डेसिग्राम"}, "dg"},
    {{"कैल्विन"}, "K"},
    {{"किलोमीटर"}, "km"},
    {{"हेक्टेयर"}, "ha"},
    {{"ऐंपीयर"}, "A"},
    {{"गैलन"}, "gal"},
    {{"महीने", "महीना"}, "mo"},
    {{"दर्जन"}, "doz"},
    {{"लीटर"}, "L"},
    {{"पिंट"}, "pt"},
    {{"ग्राम"}, "g"},
    {{"इंच"}, "in"},
    {{"फुट"}, "ft"},
    {{"एकड़"}, "ac"},
    {{"किग्रा"}, "kg"},
    {{"मीटर"}, "m"},
    {{"वर्ष"}, "yr"},
    {{"घंटे", "घंटा"}, "h"},
}};

constexpr std::string_view BY_WORD = "बाई";
constexpr std::string_view DECIMAL_WORD = "दशमलव";
constexpr std::size_t MAX_DIMENSION_LOOKAHEAD = 8;
constexpr std::size_t MAX_UNIT_LOOKAHEAD = 15;

// A spoken form paired with the symbol of its unit, stored under the form's first word.
struct FormRef {
    std::string_view form;
    std::string_view symbol;
};

// Every form in table order, listed under its first word.
const std::unordered_map<std::string_view, std::vector<FormRef>>& formsByFirstWord() {
    // Built once on the first call. Keys and forms are views into the constexpr table's literals,
    // so they stay valid. For example, the key "किलोमीटर" lists "किलोमीटर प्रति घंटा" before
    // "किलोमीटर", so the longer form is tried first.
    static const auto* map = [] {
        auto* m = new std::unordered_map<std::string_view, std::vector<FormRef>>();
        for (const auto& unit : MEASURE_UNITS)
            for (const auto form : unit.forms)
                if (!form.empty()) (*m)[form.substr(0, form.find(' '))].push_back({form, unit.symbol});
        return m;
    }();
    return *map;
}

bool isNumberOrScale(std::string_view w) noexcept { return cardinal::is_hi_number_word(w); }

// A value counted in quarters, written whole or with its fraction (".25", ".5", ".75").
std::string writeQuarters(__int128 quarters) {
    const bool negative = quarters < 0;
    // The magnitude is taken unsigned so the whole part and the remainder come from plain
    // division: 11 quarters give 11 / 4 = 2 with remainder 3, written "2.75" and then turned into
    // Devanagari.
    const unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-quarters)
                                                 : static_cast<unsigned __int128>(quarters);
    std::string out = negative ? "-" : "";
    out += writeDigits(static_cast<__int128>(magnitude / 4));
    static constexpr std::array<std::string_view, 4> FRACTIONS = {"", ".25", ".5", ".75"};
    out += FRACTIONS[static_cast<std::size_t>(magnitude % 4)];
    return cardinal::to_devanagari_str(out);
}

// The value of a modifier and the number after it; none when the row gives nothing. Counted in
// quarters (128 bits), so no value of the reader overflows here.
std::optional<std::string> modifierValue(std::span<const std::string_view> n) {
    const std::string_view first = n[0];
    const auto rest = n.subspan(1);
    if (rest.empty()) {
        if (first == "ढाई") return "२.५";
        if (first == "डेढ़") return "१.५";
        return std::nullopt;
    }
    const auto value = cardinal::words_to_number(rest);
    if (!value) return std::nullopt;
    bool hasScale = false;
    for (const auto w : rest) hasScale = hasScale || cardinal::scale_value(w).has_value();
    // With a scale word in the row, the added or removed fraction is a share of the value
    // find_lowest_scale gives, not of one.
    const __int128 lowest = hasScale ? cardinal::find_lowest_scale(rest) : 0;
    const __int128 v = *value;
    __int128 quarters = 0;
    if (first == "ढाई") {
        quarters = 4 * (hasScale ? v + lowest + lowest / 2 : v + 1);
    } else if (first == "डेढ़") {
        quarters = 4 * (hasScale ? v + lowest / 2 : v);
    } else if (first == "सवा") {
        // Without a scale, "सवा दो" is 4 * 2 + 1 = 9 quarters, written "२.२५".
        quarters = hasScale ? 4 * v + lowest : 4 * v + 1;
    } else if (first == "साढ़े") {
        quarters = hasScale ? 4 * v + 2 * lowest : 4 * v + 2;
    } else {  // पौने, पौना, पौन
        // Without a scale, "पौने तीन" is 4 * 3 - 1 = 11 quarters, written "२.७५".
        quarters = hasScale ? 4 * v - lowest : 4 * v - 1;
    }
    return writeQuarters(quarters);
}

// The first unit form, in table order, that stands at `at`; its symbol and the index after it.
std::optional<std::pair<std::string_view, std::size_t>> unitAt(const Words& words, std::size_t at) {
    if (at >= words.size()) return std::nullopt;
    const auto& forms = formsByFirstWord();
    const auto found = forms.find(words[at]);
    if (found == forms.end()) return std::nullopt;
    for (const auto& ref : found->second)
        if (matchesForm(words, at, ref.form)) return std::pair{ref.symbol, at + formWords(ref.form)};
    return std::nullopt;
}

std::optional<std::pair<std::string, std::size_t>> tryDimension(const Words& words, std::size_t i) {
    const std::size_t n = words.size();
    const std::size_t numbersEnd = runEnd(words, i, MAX_DIMENSION_LOOKAHEAD, isNumberOrScale);
    const std::size_t last = std::min(n, i + MAX_DIMENSION_LOOKAHEAD);
    // A "बाई" can only stand where the number words before it end.
    for (std::size_t k = i + 1; k <= numbersEnd && k < last; ++k) {
        if (words[k] != BY_WORD) continue;
        const auto a = cardinal::words_to_number(std::span(words).subspan(i, k - i));
        if (!a) return std::nullopt;
        if (k + 1 >= n) continue;
        // The right-hand number is bounded like every other run of number words.
        const std::size_t j = runEnd(words, k + 1, cardinal::MAX_NUMBER_WORDS, isNumberOrScale);
        // A "बाई" with no number word after it is skipped, and the search goes on.
        if (j == k + 1) continue;
        const auto b = cardinal::words_to_number(std::span(words).subspan(k + 1, j - k - 1));
        if (!b) return std::nullopt;
        std::string out = cardinal::to_devanagari(*a) + "x" + cardinal::to_devanagari(*b);
        std::size_t end = j;
        // A unit after the second number is optional: "दो बाई तीन मीटर" gives "२x३ m", and without
        // "मीटर" the result is just "२x३".
        if (const auto unit = unitAt(words, j)) {
            out.push_back(' ');
            out.append(unit->first);
            end = unit->second;
        }
        return std::pair{std::move(out), end};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::string, std::size_t>> try_parse_measure(const std::vector<std::string_view>& words,
                                                                     std::size_t i) {
    const std::size_t n = words.size();
    const auto& forms = formsByFirstWord();
    // Every word before the unit must be number-like or the decimal word: the unit can stand no
    // farther than the end of that run.
    const std::size_t numbersEnd = runEnd(words, i, MAX_UNIT_LOOKAHEAD, [](std::string_view w) {
        return isNumberLike(w) || w == DECIMAL_WORD;
    });
    const std::size_t last = std::min(n, i + MAX_UNIT_LOOKAHEAD);
    // u starts at i + 1, so at least one word stands before the unit. A unit is looked for only
    // inside the run of number-like and decimal words, or right at its end.
    for (std::size_t u = i + 1; u <= numbersEnd && u < last; ++u) {
        const auto found = forms.find(words[u]);
        if (found == forms.end()) continue;
        for (const auto& ref : found->second) {
            if (!matchesForm(words, u, ref.form)) continue;
            const auto number = std::span(words).subspan(i, u - i);
            const std::size_t end = u + formWords(ref.form);
            std::size_t point = number.size();
            for (std::size_t p = 0; p < number.size(); ++p) {
                if (number[p] == DECIMAL_WORD) {
                    point = p;
                    break;
                }
            }
            if (point < number.size()) {
                // A decimal needs an integer part of number-like words and only digit words after
                // "दशमलव"; otherwise this form is passed over and the next one is tried.
                bool ok = point > 0;
                for (std::size_t p = 0; ok && p < point; ++p) ok = isNumberLike(number[p]);
                for (std::size_t p = point + 1; ok && p < number.size(); ++p) ok = isDigitWord(number[p]);
                if (!ok) continue;
                const auto whole = cardinal::words_to_number(number.first(point));
                if (!whole) return std::nullopt;
                std::string out = cardinal::to_devanagari(*whole);
                out.push_back('.');
                for (std::size_t p = point + 1; p < number.size(); ++p)
                    out += cardinal::to_devanagari_digit(
                        static_cast<std::uint8_t>(cardinal::word_to_value(number[p]).value_or(0)));
                out.push_back(' ');
                out.append(ref.symbol);
                return std::pair{std::move(out), end};
            }
            bool allNumbers = true;
            for (const auto w : number) allNumbers = allNumbers && isNumberLike(w);
            if (!allNumbers) continue;
            // A row led by a modifier such as "साढ़े" is valued in quarters; when modifierValue
            // gives nothing, the row is read as a plain cardinal below.
            if (cardinal::is_modifier(number[0])) {
                if (auto value = modifierValue(number)) {
                    value->push_back(' ');
                    value->append(ref.symbol);
                    return std::pair{std::move(*value), end};
                }
            }
            const auto v = cardinal::words_to_number(number);
            // A row that does not read ends the search at this position rather than going on to a
            // later unit.
            if (!v) return std::nullopt;
            return std::pair{cardinal::to_devanagari(*v) + " " + std::string(ref.symbol), end};
        }
    }
    return std::nullopt;
}

std::string process(std::string_view text) {
    return rewriteWords(text, [](const Words& words, std::size_t i, Pieces& out) -> std::size_t {
        // A dimension is tried before a plain measure at each word. When neither matches,
        // returning i leaves the word for rewriteWords as it is.
        auto found = tryDimension(words, i);
        if (!found) found = try_parse_measure(words, i);
        if (!found) return i;
        out.add(found->first);
        return found->second;
    });
}

}  // namespace wordshaper::itn::hi::measure
