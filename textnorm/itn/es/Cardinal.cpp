/*
 * Reads Spanish cardinal numbers written as words and writes them as digits. words_to_number turns
 * "mil millones", "mil billones" and "mil trillones" into single tokens, drops "y", and readWords
 * sums the words with checked 128-bit arithmetic. parse gates on the first word and the
 * vocabulary, lowers the span, and then handles in order: a leading ", ", "entre ... y ...",
 * single digit words kept as written, multi-word spans that need an anchor word, and "menos". The
 * word tables are built once, on first use, behind functions.
 */
#include "textnorm/itn/es/Cardinal.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/itn/Common.hpp"

namespace wordshaper::itn::es::cardinal {

namespace {

// The shortened forms "un", "una" and "veintiún" read like their full forms.
const std::unordered_map<std::string_view, std::int64_t>& ONES() {
    static const std::unordered_map<std::string_view, std::int64_t> table = {
        {"cero", 0},          {"uno", 1},           {"un", 1},           {"una", 1},
        {"dos", 2},           {"tres", 3},          {"cuatro", 4},       {"cinco", 5},
        {"seis", 6},          {"siete", 7},         {"ocho", 8},         {"nueve", 9},
        {"diez", 10},         {"once", 11},         {"doce", 12},        {"trece", 13},
        {"catorce", 14},      {"quince", 15},       {"dieciséis", 16},   {"diecisiete", 17},
        {"dieciocho", 18},    {"diecinueve", 19},   {"veinte", 20},      {"veintiún", 21},
        {"veintiuno", 21},    {"veintiuna", 21},    {"veintidós", 22},   {"veintitrés", 23},
        {"veinticuatro", 24}, {"veinticinco", 25},  {"veintiséis", 26},  {"veintisiete", 27},
        {"veintiocho", 28},   {"veintinueve", 29}};
    return table;
}

const std::unordered_map<std::string_view, std::int64_t>& TENS() {
    static const std::unordered_map<std::string_view, std::int64_t> table = {
        {"treinta", 30}, {"cuarenta", 40}, {"cincuenta", 50}, {"sesenta", 60},
        {"setenta", 70}, {"ochenta", 80},  {"noventa", 90}};
    return table;
}

const std::unordered_map<std::string_view, std::int64_t>& HUNDREDS() {
    static const std::unordered_map<std::string_view, std::int64_t> table = {
        {"cien", 100},          {"ciento", 100},        {"doscientos", 200},
        {"doscientas", 200},    {"trescientos", 300},   {"trescientas", 300},
        {"cuatrocientos", 400}, {"cuatrocientas", 400}, {"quinientos", 500},
        {"quinientas", 500},    {"seiscientos", 600},   {"seiscientas", 600},
        {"setecientos", 700},   {"setecientas", 700},   {"ochocientos", 800},
        {"ochocientas", 800},   {"novecientos", 900},   {"novecientas", 900}};
    return table;
}

// Long scale: "billón" is 10^12 and "trillón" is 10^18, with "millardo" for 10^9.
const std::unordered_map<std::string_view, __int128>& SCALES() {
    static const std::unordered_map<std::string_view, __int128> table = {
        {"mil", pow10(3)},         {"millón", pow10(6)},       {"millones", pow10(6)},
        {"millardo", pow10(9)},    {"millardos", pow10(9)},    {"billón", pow10(12)},
        {"billones", pow10(12)},   {"trillón", pow10(18)},     {"trillones", pow10(18)},
        {"cuatrillón", pow10(24)}, {"cuatrillones", pow10(24)}};
    return table;
}

// The two-word scales read as one: "mil" followed by a larger scale word.
struct Compound {
    // The spaced phrase that words_to_number looks for in the text.
    std::string_view phrase;
    // The upper-case tokens differ from every table word, so readWords finds them only through the
    // compound search.
    std::string_view token;
    __int128 value;
};
// "tres mil millones" becomes "tres MIL_MILLONES" and reads as 3 * 10^9.
constexpr std::array<Compound, 3> kCompounds = {{{"mil trillones", "MIL_TRILLONES", pow10(21)},
                                                 {"mil billones", "MIL_BILLONES", pow10(15)},
                                                 {"mil millones", "MIL_MILLONES", pow10(9)}}};

// parse returns these words unchanged. Their positions also give word_to_digit its digits.
constexpr std::array<std::string_view, 11> kPassthrough = {
    "cero", "uno", "una", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"};

// Hundreds and scale words. A span of four or more words needs one of them, and any of them
// anchors a multi-word span.
constexpr std::array<std::string_view, 29> kHeavy = {
    "cien",         "ciento",        "doscientos",   "doscientas",  "trescientos",
    "trescientas",  "cuatrocientos", "cuatrocientas", "quinientos", "quinientas",
    "seiscientos",  "seiscientas",   "setecientos",  "setecientas", "ochocientos",
    "ochocientas",  "novecientos",   "novecientas",  "mil",         "millón",
    "millones",     "millardo",      "millardos",    "billón",      "billones",
    "trillón",      "trillones",     "cuatrillón",   "cuatrillones"};

// Anchors besides the heavy-structure words: the words that only a number of ten or more uses.
constexpr std::array<std::string_view, 32> kLightAnchors = {
    "y",           "menos",       "entre",        "diez",        "once",        "doce",
    "trece",       "catorce",     "quince",       "dieciséis",   "diecisiete",  "dieciocho",
    "diecinueve",  "veinte",      "veintiún",     "veintiuno",   "veintiuna",   "veintidós",
    "veintitrés",  "veinticuatro", "veinticinco", "veintiséis",  "veintisiete", "veintiocho",
    "veintinueve", "treinta",     "cuarenta",     "cincuenta",   "sesenta",     "setenta",
    "ochenta",     "noventa"};

template <std::size_t N>
bool inList(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool isPassthrough(std::string_view t) { return inList(kPassthrough, t); }

// A multi-word span with no anchor, such as "dos tres", is not read as one number.
bool isAnchor(std::string_view word) { return inList(kHeavy, word) || inList(kLightAnchors, word); }

// Reads the words, "y" already dropped. Arithmetic is checked: a value beyond 128 bits is none.
std::optional<__int128> readWords(const std::vector<std::string_view>& words) {
    // `current` is the group being built and `total` holds the groups already closed by a scale or
    // compound.
    __int128 total = 0;
    __int128 current = 0;
    for (const std::string_view w : words) {
        const auto compound = std::find_if(kCompounds.begin(), kCompounds.end(),
                                           [&](const Compound& c) { return c.token == w; });
        if (compound != kCompounds.end()) {
            if (!addScaledGroup(total, current, compound->value)) return std::nullopt;
            current = 0;
        } else if (const auto scale = lookup(SCALES(), w)) {
            // "mil" does not close the group; it multiplies it. "dos mil trescientos" goes 2, then
            // 2000, then 2300, and "mil" alone or "un mil" gives 1000.
            if (*scale == 1000) {
                // "mil" multiplies the group read so far (alone it is a thousand).
                const auto product = checkedMul(*scale, current > 1 ? current : 1);
                if (!product) return std::nullopt;
                current = *product;
            } else {
                // The larger scales and the compounds hand the group to addScaledGroup along with
                // `total`, then start a new group at 0.
                if (!addScaledGroup(total, current, *scale)) return std::nullopt;
                current = 0;
            }
        } else {
            // Hundreds are tried first, then units and tens; any word in no table makes the
            // reading none.
            auto value = lookup(HUNDREDS(), w);
            if (!value) value = lookupEither(ONES(), TENS(), w);
            if (!value || !addInPlace(current, *value)) return std::nullopt;
        }
    }
    return checkedAdd(total, current);
}

}  // namespace

std::optional<__int128> words_to_number(std::string_view text) {
    // Empty or all-blank text is none.
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return std::nullopt;
    // "mil millones", "mil billones" and "mil trillones" read as one scale word each.
    std::string joined;
    std::string_view source = trimmed;
    // The compound search is skipped unless "mil " occurs, so most spans are read without a copy.
    if (trimmed.find("mil ") != std::string_view::npos) {
        joined.assign(trimmed);
        for (const Compound& c : kCompounds) {
            std::size_t at = 0;
            while ((at = joined.find(c.phrase, at)) != std::string::npos) {
                joined.replace(at, c.phrase.size(), c.token);
                at += c.token.size();
            }
        }
        source = joined;
    }
    std::vector<std::string_view> words = splitWords(source);
    // Dropping "y" lets "treinta y dos" read as 30 + 2 = 32, and text made only of "y" is none.
    std::erase(words, std::string_view("y"));
    if (words.empty()) return std::nullopt;
    const auto value = readWords(words);
    // A value of 0 is accepted only when the text is exactly "cero", so "cero cero" is none.
    if (!value || (*value == 0 && trimmed != "cero")) return std::nullopt;
    return value;
}

std::optional<std::uint8_t> word_to_digit(std::string_view word) {
    // The shortened and full forms of one come first, and the loop skips their rows. Each other
    // row's digit is its index less one ("dos" is at index 3 and gives 2); "cero" at index 0 gives
    // 0.
    if (word == "un" || word == "uno" || word == "una") return 1;
    for (std::size_t i = 0; i < kPassthrough.size(); ++i) {
        if (i == 1 || i == 2) continue;  // "uno", "una" above
        if (word == kPassthrough[i]) return static_cast<std::uint8_t>(i == 0 ? 0 : i - 1);
    }
    return std::nullopt;
}

bool contains_heavy_structure(std::string_view text) {
    for (const std::string_view w : splitWords(text))
        if (inList(kHeavy, w)) return true;
    return false;
}

std::string lowered_span(std::string_view span) {
    const std::string_view t = trim(span);
    // Any non-ASCII byte, as in "DIECISÉIS", sends the whole text through full Unicode lowering.
    // Otherwise only A to Z are lowered, in place.
    for (const char c : t)
        if (static_cast<unsigned char>(c) >= 0x80) return platform::text::lowercased(t);
    std::string out(t);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "y" counts as a number word here, unlike in the number tables.
bool is_number_word(std::string_view w) {
    return w == "y" || ONES().contains(w) || TENS().contains(w) || HUNDREDS().contains(w) || SCALES().contains(w);
}

bool may_start_with_number(std::string_view span) {
    // The opening words also include "," and the three words that begin the ", ", "entre" and
    // "menos" forms.
    static const WordGate opens{[](const FirstWord& first) {
        if (!first.known) return true;
        const std::string_view w = first.lowered;
        return w == "," || w == "y" || w == "menos" || w == "entre" || ONES().contains(w) || TENS().contains(w) ||
               HUNDREDS().contains(w) || SCALES().contains(w);
    }};
    return opens.first(span);
}

std::optional<std::string> parse(std::string_view span) {
    if (!may_start_with_number(span)) return std::nullopt;
    // Every form is made of number words, "," "entre" and "menos": refuse a span with any other
    // word before reading it.
    static const WordGate vocabulary{[](const FirstWord& word) {
        const std::string_view w = word.lowered;
        return !word.known || is_number_word(w) || w == "," || w == "entre" || w == "menos";
    }};
    // The vocabulary gate runs on the typed span, before any lowered copy is made.
    if (!vocabulary.every(span)) return std::nullopt;
    const std::string lowered = lowered_span(span);
    const std::string_view t = trim(lowered);
    if (t.empty()) return std::nullopt;

    // After ", " a single digit word is kept unchanged (", dos"), and anything else must read as
    // one number (", 25").
    if (t.starts_with(", ")) {
        const std::string_view r = t.substr(2);
        if (isPassthrough(r)) return std::string(t);
        const auto v = words_to_number(r);
        if (!v) return std::nullopt;
        return ", " + writeDigits(*v);
    }

    // The text is split at the first " y " after "entre ": "entre diez y veinte" gives "entre 10 y
    // 20".
    if (t.starts_with("entre ") && t.find(" y ") != std::string_view::npos) {
        const std::string_view rest = t.substr(6);
        const std::size_t y = rest.find(" y ");
        // " y " can be found in `t` where it overlaps the space after "entre", as in "entre y
        // dos", and then `rest` has none; that gives none.
        if (y == std::string_view::npos) return std::nullopt;
        const auto a = words_to_number(rest.substr(0, y));
        const auto b = words_to_number(rest.substr(y + 3));
        if (!a || !b) return std::nullopt;
        return "entre " + writeDigits(*a) + " y " + writeDigits(*b);
    }

    // Single digit words are left as words: "tres" gives "tres".
    if (isPassthrough(t)) return std::string(t);

    if (t.find(' ') != std::string_view::npos) {
        const auto words = splitWords(t);
        if (std::none_of(words.begin(), words.end(), isAnchor)) return std::nullopt;
        const auto counted = std::count_if(words.begin(), words.end(),
                                           [](std::string_view w) { return w != "y"; });
        // Four or more words, "y" not counted, need a hundreds or scale word: "veinte treinta
        // cuarenta cincuenta" gives none.
        if (counted >= 4 && !contains_heavy_structure(t)) return std::nullopt;
    }

    // "menos cinco" gives "-5". When the rest does not read, the full reading below also fails,
    // since "menos" is in no table.
    if (t.starts_with("menos ")) {
        if (const auto v = words_to_number(t.substr(6))) return "-" + writeDigits(*v);
    }
    const auto v = words_to_number(t);
    if (!v) return std::nullopt;
    return writeDigits(*v);
}

}  // namespace wordshaper::itn::es::cardinal
