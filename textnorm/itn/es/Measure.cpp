#include "textnorm/itn/es/Measure.hpp"

#include <unordered_set>
#include <vector>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/es/Cardinal.hpp"
#include "textnorm/itn/es/Decimal.hpp"
#include "textnorm/itn/es/Fraction.hpp"

namespace wordshaper::itn::es::measure {

namespace {

struct Unit {
    std::vector<std::string_view> names;
    std::string_view symbol;
};

// A longer name ending with a shorter one sits above it: names are matched as suffixes.
const std::vector<Unit>& UNITS() {
    static const std::vector<Unit> table = {
        {{"kilómetros por hora", "kilómetro por hora"}, "kph"},
        {{"millas por hora", "milla por hora"}, "mph"},
        {{"metros por hora", "metro por hora"}, "m/h"},
        {{"metros cúbicos", "metro cúbico"}, "m³"},
        {{"kilómetros", "kilómetro"}, "km"},
        {{"centímetros", "centímetro"}, "cm"},
        {{"milímetros", "milímetro"}, "mm"},
        {{"metros", "metro"}, "m"},
        {{"kilogramos", "kilogramo", "kilos", "kilo"}, "kg"},
        {{"gramos", "gramo"}, "g"},
        {{"mililitros", "mililitro"}, "ml"},
        {{"litros", "litro"}, "l"},
        {{"horas", "hora"}, "h"},
        {{"segundos", "segundo"}, "s"},
        {{"minutos", "minuto"}, "min"},
        {{"grados farenheit", "grado farenheit"}, "° F"},
        {{"grados celsius", "grado celsius"}, "° C"},
        {{"grados", "grado"}, "°"},
        {{"por ciento", "porciento"}, "%"},
        {{"millas", "milla"}, "mi"},
    };
    return table;
}

// The words a measure can end with: the last word of a unit name (a name is matched as a byte
// suffix, so any word ending with one), "medio" and "media", or a number (an equation).
bool mayEndWithUnit(std::string_view span) {
    static const MarkerSet equation{" es igual a "};
    if (equation.mayAppearIn(span)) return true;
    static const WordGate closes{[](const FirstWord& last) {
        if (!last.known) return true;
        if (last.lowered == "medio" || last.lowered == "media") return true;
        static const std::vector<std::string_view> endings = [] {
            std::vector<std::string_view> words;
            for (const Unit& u : UNITS())
                for (const auto n : u.names) words.push_back(n.substr(n.rfind(' ') + 1));
            return words;
        }();
        for (const std::string_view ending : endings)
            if (last.lowered.ends_with(ending)) return true;
        return false;
    }};
    return closes.last(span);
}

std::string_view withoutSuffix(std::string_view s, std::string_view suffix) {
    return trim(s.substr(0, s.size() - suffix.size()));
}

bool endsWithUnit(std::string_view s) {
    for (const Unit& u : UNITS())
        for (const auto n : u.names)
            if (s.ends_with(n)) return true;
    return false;
}

std::optional<std::string> equation(std::string_view s) {
    constexpr std::string_view kEquals = " es igual a ";
    const std::size_t at = s.find(kEquals);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view left = trim(s.substr(0, at));
    const auto r = cardinal::words_to_number(trim(s.substr(at + kEquals.size())));
    if (!r) return std::nullopt;
    for (const auto& [word, op] : {std::pair<std::string_view, std::string_view>{" más ", " + "},
                                   {" menos ", " - "}}) {
        const std::size_t o = left.find(word);
        if (o == std::string_view::npos) continue;
        const auto a = cardinal::words_to_number(left.substr(0, o));
        const auto b = cardinal::words_to_number(left.substr(o + word.size()));
        if (!a || !b) return std::nullopt;
        return writeDigits(*a) + std::string(op) + writeDigits(*b) + " = " + writeDigits(*r);
    }
    return std::nullopt;
}

// The text before a trailing " y medio" / " y media", or none.
std::optional<std::string_view> beforeHalf(std::string_view text) {
    for (const std::string_view h : {" y medio", " y media"})
        if (text.ends_with(h)) return withoutSuffix(text, h);
    return std::nullopt;
}

// Whether the text ends with " " followed by the name.
bool endsWithWord(std::string_view text, std::string_view name) {
    return text.size() > name.size() && text.ends_with(name) &&
           text[text.size() - name.size() - 1] == ' ';
}

std::optional<std::string> half(std::string_view w, std::string_view sign) {
    // " y medio" and " y media" are both eight bytes.
    const std::string_view head = beforeHalf(w) ? w.substr(0, w.size() - 8) : std::string_view{};
    for (const Unit& u : UNITS()) {
        for (const auto n : u.names) {
            std::optional<std::string_view> number;
            // "dos kilómetros y medio": the unit, then the half.
            if (endsWithWord(head, n)) number = trim(head.substr(0, head.size() - n.size() - 1));
            // "dos y medio kilómetros": the half, then the unit.
            if (!number && w.ends_with(n)) number = beforeHalf(withoutSuffix(w, n));
            if (!number) continue;
            const auto v = cardinal::words_to_number(*number);
            if (!v) return std::nullopt;
            return std::string(sign) + writeDigits(*v) + " 1/2 " + std::string(u.symbol);
        }
    }
    return std::nullopt;
}

std::optional<std::string> fractionOfUnit(std::string_view s) {
    for (const Unit& u : UNITS()) {
        for (const auto n : u.names) {
            if (!s.ends_with(n)) continue;
            const std::string_view before = s.substr(0, s.size() - n.size());
            if (!before.ends_with(" de ")) continue;
            if (const auto f = fraction::parse(trim(before.substr(0, before.size() - 4))))
                return *f + " " + std::string(u.symbol);
        }
    }
    return std::nullopt;
}

std::optional<std::string> decimalOfUnit(std::string_view s) {
    if (s.find(" coma ") == std::string_view::npos) return std::nullopt;
    for (const Unit& u : UNITS()) {
        for (const auto n : u.names) {
            if (!s.ends_with(n)) continue;
            if (const auto d = decimal::parse(withoutSuffix(s, n)))
                return *d + " " + std::string(u.symbol);
        }
    }
    return std::nullopt;
}

std::optional<std::string> whole(std::string_view w, std::string_view sign) {
    for (const Unit& u : UNITS()) {
        for (const auto n : u.names) {
            if (!w.ends_with(n)) continue;
            const std::string_view p = withoutSuffix(w, n);
            if (p.empty()) continue;
            const auto v = p == "un" || p == "una" ? std::optional<__int128>(1)
                                                   : cardinal::words_to_number(p);
            if (!v) return std::nullopt;
            return std::string(sign) + writeDigits(*v) + " " + std::string(u.symbol);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parse(std::string_view span) {
    if (!mayEndWithUnit(span)) return std::nullopt;
    // Every form begins with its number (read by the general reading, or as a fraction or a
    // decimal), after "menos"; a unit name may be joined to the number's word ("dosmetros"): some
    // start of the first word opens a number. Refuse other spans before reading them.
    static const WordGate opens{[](const FirstWord& first) {
        if (!first.known || first.lowered.empty()) return true;  // unknown, or too long to tell
        for (std::size_t n = 1; n <= first.lowered.size(); ++n) {
            const std::string_view head = first.lowered.substr(0, n);
            if (cardinal::is_number_word(head) || head == "menos" || head == "entre" || head == "punto" ||
                head == "," || head == "medio" || head == "media")
                return true;
        }
        return false;
    }};
    if (!opens.first(span)) return std::nullopt;
    const std::string lowered = cardinal::lowered_span(span);
    const std::string_view s = trim(lowered);
    if (auto r = equation(s)) return r;
    if (!endsWithUnit(s) && !beforeHalf(s)) return std::nullopt;
    std::string_view sign;
    std::string_view w = s;
    if (w.starts_with("menos ")) {
        sign = "-";
        w.remove_prefix(6);
    }
    if (auto r = half(w, sign)) return r;
    if (auto r = fractionOfUnit(s)) return r;
    if (auto r = decimalOfUnit(s)) return r;
    return whole(w, sign);
}

}  // namespace wordshaper::itn::es::measure
