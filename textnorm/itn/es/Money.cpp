#include "textnorm/itn/es/Money.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/es/Cardinal.hpp"

namespace wordshaper::itn::es::money {

namespace {

struct Currency {
    std::vector<std::string_view> names;
    std::string_view symbol;
    std::vector<std::string_view> subunits;
};

const std::vector<Currency>& CURRENCIES() {
    static const std::vector<Currency> table = {
        {{"dólares estadounidenses", "dólares americanos"}, "US$", {"centavos", "centavo"}},
        {{"pesos mexicanos", "peso mexicano"}, "Mex$", {"centavos", "centavo"}},
        {{"dólar", "dólares"}, "$", {"centavos", "centavo", "céntimos", "céntimo"}},
        {{"euro", "euros"}, "€", {"centavos", "centavo", "céntimos", "céntimo"}},
        {{"peso", "pesos"}, "$", {"centavos", "centavo"}},
        {{"yen", "yenes"}, "¥", {"centavos", "centavo"}},
        {{"peseta", "pesetas"}, "₧", {}},
        {{"colón", "colones"}, "₡", {}},
        {{"won", "wones"}, "₩", {"chon", "chones"}},
        {{"quetzal", "quetzales"}, "q", {}},
    };
    return table;
}

// Words one of which every amount holds (a currency or subunit name, or a stem of one): a span
// holding none is refused before any pattern is built.
constexpr std::array<std::string_view, 12> kMarkers = {
    "dólar", "euro", "peso", "yen", "peseta", "colón", "colones", "won", "quetzal",
    "centavo", "céntimo", "chon"};

constexpr std::array<std::string_view, 4> kScaledWords = {"millones", "millón", "billones",
                                                          "billón"};
constexpr std::array<std::string_view, 5> kLargeWords = {"millones", "millón", "mil", "billones",
                                                         "billón"};

using Amount = std::optional<__int128>;

Amount read(std::string_view text) { return cardinal::words_to_number(text); }

std::string_view withoutSuffix(std::string_view s, std::string_view suffix) {
    return trim(s.substr(0, s.size() - suffix.size()));
}

std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const auto p : parts) out.append(p);
    return out;
}

// "sym A,BB". A subunit count is 0 to 99: a larger one is no subunit amount.
std::optional<std::string> withSubunits(std::string_view symbol, __int128 a, __int128 b) {
    if (b < 0 || b > 99) return std::nullopt;
    const std::string cents = writeDigits(b);
    return join({symbol, writeDigits(a), b < 10 ? ",0" : ",", cents});
}

std::optional<std::string> subunitsOnly(std::string_view symbol, std::string_view rest) {
    const Amount b = read(rest);
    if (!b) return std::nullopt;
    return withSubunits(symbol, 0, *b);
}

// The digit of a word of the fraction after "punto": a digit word, else its reading.
std::optional<std::string> fractionDigits(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, char>, 11> kDigits = {{
        {"cero", '0'}, {"uno", '1'}, {"un", '1'}, {"dos", '2'}, {"tres", '3'}, {"cuatro", '4'},
        {"cinco", '5'}, {"seis", '6'}, {"siete", '7'}, {"ocho", '8'}, {"nueve", '9'}}};
    std::string out;
    for (const auto word : splitWords(text)) {
        if (const auto digit = rowValue(kDigits, word)) {
            out.push_back(*digit);
            continue;
        }
        const Amount v = read(word);
        if (!v) return std::nullopt;
        out += writeDigits(*v);
    }
    return out;
}

// Step 1: "A w y B w".
std::optional<std::string> twoAmounts(std::string_view s) {
    for (const Currency& c : CURRENCIES()) {
        for (const auto w : c.names) {
            if (s.find(w) == std::string_view::npos) continue;
            const std::string pattern = join({" ", w, " y "});
            const std::size_t at = s.find(pattern);
            if (at == std::string_view::npos) continue;
            const std::string_view after = s.substr(at + pattern.size());
            if (!after.ends_with(w)) continue;
            const Amount a = read(s.substr(0, at));
            const Amount b = read(withoutSuffix(after, w));
            if (!a || !b) return std::nullopt;
            return join({c.symbol, writeDigits(*a), " y ", c.symbol, writeDigits(*b)});
        }
    }
    return std::nullopt;
}

// Step 2: "N millones de w", "N punto D millones de w".
std::optional<std::string> scaledAmount(std::string_view s) {
    for (const Currency& c : CURRENCIES()) {
        for (const auto w : c.names) {
            if (!s.ends_with(w)) continue;
            const std::string ending = join({"de ", w});
            if (!s.ends_with(ending)) continue;
            const std::string_view p = withoutSuffix(s, ending);
            const std::string_view* scale = nullptr;
            for (const auto& sw : kScaledWords) {
                if (p.ends_with(sw)) {
                    scale = &sw;
                    break;
                }
            }
            if (scale == nullptr) continue;
            const std::string_view number = withoutSuffix(p, *scale);
            if (const std::size_t point = number.find(" punto "); point != std::string_view::npos) {
                const Amount n = read(trim(number.substr(0, point)));
                const auto d = n ? fractionDigits(trim(number.substr(point + 7))) : std::nullopt;
                if (!d) return std::nullopt;
                return join({c.symbol, writeDigits(*n), ".", *d, " ", *scale});
            }
            const Amount n = read(number);
            if (!n) return std::nullopt;
            return join({c.symbol, writeDigits(*n), " ", *scale});
        }
    }
    return std::nullopt;
}

// Step 3: an amount of a thousand or more with a scale word, then the currency.
std::optional<std::string> largeAmount(std::string_view s) {
    for (const Currency& c : CURRENCIES()) {
        for (const auto w : c.names) {
            if (!s.ends_with(w)) continue;
            const std::string_view p = withoutSuffix(s, w);
            if (p.empty()) continue;
            bool large = false;
            for (const auto lw : kLargeWords) large = large || p.find(lw) != std::string_view::npos;
            if (!large) continue;
            const Amount n = read(p);
            if (!n) return std::nullopt;
            if (*n > 999) return join({c.symbol, writeDigits(*n)});
        }
    }
    return std::nullopt;
}

// Step 4: "A w y B centavos", "A w con B céntimos", "A w B centavos".
std::optional<std::string> namedSubunits(std::string_view s) {
    for (const Currency& c : CURRENCIES()) {
        for (const auto u : c.subunits) {
            if (!s.ends_with(u)) continue;
            const std::string_view g = withoutSuffix(s, u);
            for (const auto w : c.names) {
                if (g.find(w) == std::string_view::npos) continue;
                std::size_t at = std::string_view::npos;
                std::size_t length = 0;
                for (const std::string_view joiner : {" y ", " con ", " "}) {
                    const std::string pattern = join({w, joiner});
                    at = g.find(pattern);
                    if (at != std::string_view::npos) {
                        length = pattern.size();
                        break;
                    }
                }
                if (at == std::string_view::npos) continue;
                const Amount a = read(g.substr(0, at));
                const Amount b = read(trim(g.substr(at + length)));
                if (!a || !b) return std::nullopt;
                return withSubunits(c.symbol, *a, *b);
            }
        }
    }
    return std::nullopt;
}

// Step 5: "A w B" with the subunits not named.
std::optional<std::string> unnamedSubunits(std::string_view s) {
    for (const Currency& c : CURRENCIES()) {
        for (const auto w : c.names) {
            if (s.find(w) == std::string_view::npos) continue;
            const std::string pattern = join({" ", w, " "});
            const std::size_t at = s.find(pattern);
            if (at == std::string_view::npos) continue;
            const std::string_view after = s.substr(at + pattern.size());
            bool named = false;
            for (const auto u : c.subunits) named = named || after.ends_with(u);
            if (named) continue;
            const Amount a = read(s.substr(0, at));
            const Amount b = read(after);
            if (!a || !b) return std::nullopt;
            return withSubunits(c.symbol, *a, *b);
        }
    }
    return std::nullopt;
}

// Whether the lowered text holds a currency or subunit name anywhere.
bool holdsCurrency(std::string_view s) {
    for (const Currency& c : CURRENCIES()) {
        for (const auto w : c.names)
            if (s.find(w) != std::string_view::npos) return true;
        for (const auto u : c.subunits)
            if (s.find(u) != std::string_view::npos) return true;
    }
    return false;
}

bool mayHoldCurrency(std::string_view span) {
    static const MarkerSet markers(kMarkers);
    return markers.mayAppearIn(span);
}

}  // namespace

std::optional<std::string> parse_con_amount(std::string_view s) {
    for (const Currency& c : CURRENCIES()) {
        for (const auto w : c.names) {
            if (s.find(w) == std::string_view::npos) continue;
            const std::string pattern = join({" ", w, " con "});
            const std::size_t at = s.find(pattern);
            if (at == std::string_view::npos) continue;
            const Amount a = read(s.substr(0, at));
            const Amount b = read(s.substr(at + pattern.size()));
            if (!a || !b) return std::nullopt;
            return withSubunits(c.symbol, *a, *b);
        }
    }
    return std::nullopt;
}

std::optional<std::string> parse_simple(std::string_view s) {
    for (const Currency& c : CURRENCIES()) {
        for (const auto w : c.names) {
            if (!s.ends_with(w)) continue;
            const std::string_view rest = withoutSuffix(s, w);
            if (rest.empty()) continue;
            const Amount n = read(rest);
            if (!n) return std::nullopt;
            return join({c.symbol, writeDigits(*n)});
        }
    }
    return std::nullopt;
}

std::optional<std::string> parse_cents_only(std::string_view s) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kEndings = {{
        {"centavos", "$"}, {"centavo", "$"}, {"céntimos", "€"}, {"céntimo", "€"}}};
    for (const auto& [ending, symbol] : kEndings) {
        if (!s.ends_with(ending)) continue;
        const std::string_view rest = withoutSuffix(s, ending);
        if (rest.empty()) continue;
        return subunitsOnly(symbol, rest);
    }
    return std::nullopt;
}

std::optional<std::string> parse_subunit_only(std::string_view s) {
    for (const Currency& c : CURRENCIES()) {
        for (const auto u : c.subunits) {
            if (!s.ends_with(u)) continue;
            const std::string_view rest = withoutSuffix(s, u);
            if (rest.empty()) continue;
            return subunitsOnly(c.symbol, rest);
        }
    }
    return std::nullopt;
}

std::optional<std::string> parse(std::string_view span) {
    if (!mayHoldCurrency(span)) return std::nullopt;
    // Every form begins with its amount, read by the general reading from the start of the span,
    // and may end inside the first word ("dosmillones de euros"): some start of the first word is
    // a number word. Refuse other spans before reading them.
    static const WordGate opens{[](const FirstWord& first) {
        if (!first.known || first.lowered.empty()) return true;  // unknown, or too long to tell
        for (std::size_t n = 1; n <= first.lowered.size(); ++n)
            if (cardinal::is_number_word(first.lowered.substr(0, n))) return true;
        return false;
    }};
    if (!opens.first(span)) return std::nullopt;
    // Every word of a form is a number word, one of the joining words, or part of a currency or
    // subunit name, or it joins such a word to the name that follows it ("veinteeuros",
    // "dosmillones de euros"): each begins with a number word or with one of those words. Refuse a
    // span with any other word before reading it.
    static const WordGate vocabulary{[](const FirstWord& word) {
        static constexpr std::array<std::string_view, 24> kLiterals = {
            "de",      "con",     "punto",   "estadounidenses", "americanos", "mexicanos", "mexicano", "euro",
            "euros",   "peso",    "pesos",   "yen",             "yenes",      "peseta",    "pesetas",  "colones",
            "won",     "wones",   "quetzal", "quetzales",       "centavo",    "centavos",  "chon",     "chones"};
        if (!word.known || word.lowered.empty()) return true;  // unknown, or too long to tell
        for (std::size_t n = 1; n <= word.lowered.size(); ++n) {
            const std::string_view head = word.lowered.substr(0, n);
            if (cardinal::is_number_word(head) ||
                std::find(kLiterals.begin(), kLiterals.end(), head) != kLiterals.end())
                return true;
        }
        return false;
    }};
    if (!vocabulary.every(span)) return std::nullopt;
    const std::string lowered = cardinal::lowered_span(span);
    const std::string_view s = trim(lowered);
    if (s.find(' ') == std::string_view::npos || !holdsCurrency(s)) return std::nullopt;
    using Step = std::optional<std::string> (*)(std::string_view);
    static constexpr Step kSteps[] = {twoAmounts,       scaledAmount,     largeAmount,
                                      namedSubunits,    unnamedSubunits,  parse_con_amount,
                                      parse_simple,     parse_cents_only, parse_subunit_only};
    for (const Step step : kSteps)
        if (auto result = step(s)) return result;
    return std::nullopt;
}

}  // namespace wordshaper::itn::es::money
