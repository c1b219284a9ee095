/*
 * Turns a spoken Spanish decimal or scaled number into written form. parse refuses a span whose
 * first word, or any word, falls outside the number vocabulary. It then lowers the span, turns a
 * leading "menos" into a minus sign and hands the rest to body. body tries, in this order, a
 * "coma" or "punto" split, a leading "punto", a number followed by a scale word, and a longer
 * number ending in a scale word. parse_decimal_part reads the decimal part into a digit string,
 * group by group, using the word tables below. A trailing scale word is kept as spoken.
 */
#include "textnorm/itn/es/Decimal.hpp"

#include <array>
#include <unordered_map>
#include <vector>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/es/Cardinal.hpp"

namespace wordshaper::itn::es::decimal {

namespace {

// Holds only 30 to 90; the values 10 to 29 are single words kept in kSingles.
const std::unordered_map<std::string_view, std::int64_t>& TENS_MAP() {
    static const std::unordered_map<std::string_view, std::int64_t> table = {
        {"treinta", 30}, {"cuarenta", 40}, {"cincuenta", 50}, {"sesenta", 60},
        {"setenta", 70}, {"ochenta", 80},  {"noventa", 90}};
    return table;
}

struct Entry {
    std::string_view word;
    std::int64_t value;
};

// "una" is here so it can follow "y", but try_parse_single refuses it as a word on its own.
constexpr std::array<Entry, 11> kUnits = {{{"un", 1},
                                            {"uno", 1},
                                            {"una", 1},
                                            {"dos", 2},
                                            {"tres", 3},
                                            {"cuatro", 4},
                                            {"cinco", 5},
                                            {"seis", 6},
                                            {"siete", 7},
                                            {"ocho", 8},
                                            {"nueve", 9}}};

constexpr std::array<Entry, 22> kSingles = {{{"cero", 0},         {"diez", 10},
                                              {"once", 11},        {"doce", 12},
                                              {"trece", 13},       {"catorce", 14},
                                              {"quince", 15},      {"dieciséis", 16},
                                              {"diecisiete", 17},  {"dieciocho", 18},
                                              {"diecinueve", 19},  {"veinte", 20},
                                              {"veintiún", 21},    {"veintiuno", 21},
                                              {"veintidós", 22},   {"veintitrés", 23},
                                              {"veinticuatro", 24}, {"veinticinco", 25},
                                              {"veintiséis", 26},  {"veintisiete", 27},
                                              {"veintiocho", 28},  {"veintinueve", 29}}};

// Masculine and feminine forms share a value, and "cien" and "ciento" are both 100.
constexpr std::array<Entry, 18> kHundreds = {{{"cien", 100},          {"ciento", 100},
                                               {"doscientos", 200},    {"doscientas", 200},
                                               {"trescientos", 300},   {"trescientas", 300},
                                               {"cuatrocientos", 400}, {"cuatrocientas", 400},
                                               {"quinientos", 500},    {"quinientas", 500},
                                               {"seiscientos", 600},   {"seiscientas", 600},
                                               {"setecientos", 700},   {"setecientas", 700},
                                               {"ochocientos", 800},   {"ochocientas", 800},
                                               {"novecientos", 900},   {"novecientas", 900}}};

// Order does not decide a match. scaleSuffix picks the longest suffix, which matters because
// "cuatrillones" also ends with "trillones".
constexpr std::array<std::string_view, 10> kScales = {
    "millón",  "millones",  "millardo",   "millardos",   "billón",
    "billones", "trillón", "trillones", "cuatrillón", "cuatrillones"};

// A linear scan that returns the first entry whose word matches the exact bytes.
template <std::size_t N>
std::optional<std::int64_t> find(const std::array<Entry, N>& table, std::string_view word) {
    for (const Entry& e : table)
        if (e.word == word) return e.value;
    return std::nullopt;
}

bool isScale(std::string_view word) {
    for (const auto s : kScales)
        if (s == word) return true;
    return false;
}

// The longest scale word the text ends with (no space needed before it).
std::optional<std::string_view> scaleSuffix(std::string_view text) {
    std::optional<std::string_view> best;
    for (const auto s : kScales)
        if (text.ends_with(s) && (!best || s.size() > best->size())) best = s;
    return best;
}

// "<integer> <separator> <decimal part> [scale]" with the written mark between the two parts.
std::optional<std::string> withSeparator(std::string_view t, std::string_view separator,
                                         char mark) {
    // The first occurrence of the separator splits the text: the integer part before it, and after
    // it the decimal part with an optional scale word.
    const std::size_t at = t.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    const auto integer = cardinal::words_to_number(trim(t.substr(0, at)));
    if (!integer) return std::nullopt;
    const auto [rest, scale] = extract_scale_suffix(t.substr(at + separator.size()));
    const auto digits = parse_decimal_part(rest);
    if (!digits) return std::nullopt;
    std::string out = writeDigits(*integer);
    out.push_back(mark);
    out += *digits;
    // "tres coma catorce quince millones" gives integer 3, rest "catorce quince" and scale
    // "millones", so "3,1415 millones".
    if (scale) out += " " + *scale;
    return out;
}

std::optional<std::string> body(std::string_view t) {
    // "coma" is tried before "punto", so a span holding both splits at "coma".
    if (auto r = withSeparator(t, " coma ", ',')) return r;
    if (auto r = withSeparator(t, " punto ", '.')) return r;
    // A decimal with no integer part: "punto cinco" gives ".5".
    if (t.starts_with("punto ")) {
        if (const auto digits = parse_decimal_part(trim(t.substr(6)))) return "." + *digits;
    }
    const auto words = splitWords(t);
    // Exactly a number and a scale word: "dos millones" gives "2 millones".
    if (words.size() == 2 && isScale(words[1])) {
        if (const auto v = cardinal::words_to_number(words[0]))
            return writeDigits(*v) + " " + std::string(words[1]);
    }
    if (const auto scale = scaleSuffix(t)) {
        const std::string_view prefix = trim(t.substr(0, t.size() - scale->size()));
        // A one-word prefix is refused here, so this case covers prefixes of two or more words.
        // "doscientos treinta millones" gives "230 millones", and the same holds when the scale
        // word is joined to the word before it.
        if (prefix.empty() || prefix.find(' ') == std::string_view::npos) return std::nullopt;
        const auto v = cardinal::words_to_number(prefix);
        if (!v) return std::nullopt;
        return writeDigits(*v) + " " + std::string(*scale);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> try_parse_single(std::string_view word) {
    // Tries unit words other than "una" first, then "cero" and 10 to 29.
    if (const auto v = find(kUnits, word); v && word != "una") return v;
    return find(kSingles, word);
}

std::optional<std::int64_t> try_parse_unit(std::string_view word) { return find(kUnits, word); }

std::optional<std::int64_t> tens_value(std::string_view word) {
    const auto it = TENS_MAP().find(word);
    if (it == TENS_MAP().end()) return std::nullopt;
    return it->second;
}

std::pair<std::string, std::optional<std::string>> extract_scale_suffix(std::string_view text) {
    const std::string_view t = trim(text);
    // A text shorter than 7 bytes is returned whole, with no scale.
    if (t.size() < 7) return {std::string(t), std::nullopt};
    if (const auto scale = scaleSuffix(t))
        return {std::string(trim(t.substr(0, t.size() - scale->size()))), std::string(*scale)};
    return {std::string(t), std::nullopt};
}

std::optional<std::string> parse_decimal_part(std::string_view text) {
    const auto words = splitWords(text);
    if (words.empty()) return std::nullopt;
    std::string out;
    // "y" followed by a unit word at words[i], words[i + 1].
    const auto yUnit = [&](std::size_t i) -> std::optional<std::int64_t> {
        if (i + 1 >= words.size() || words[i] != "y") return std::nullopt;
        return try_parse_unit(words[i + 1]);
    };
    for (std::size_t i = 0; i < words.size();) {
        const std::string_view w = words[i];
        // Each pass reads one group and appends its digits: "ciento cuarenta y dos cero cinco"
        // gives the groups 142, 0 and 5, so "14205".
        if (const auto h = find(kHundreds, w)) {
            std::int64_t group = *h;
            ++i;
            if (i < words.size()) {
                if (const auto ten = tens_value(words[i])) {
                    group += *ten;
                    ++i;
                    if (const auto unit = yUnit(i)) {
                        group += *unit;
                        i += 2;
                    }
                } else if (const auto single = try_parse_single(words[i]); single && *single >= 1) {
                    group += *single;
                    ++i;
                } else if (const auto unit = yUnit(i)) {
                    group += *unit;
                    i += 2;
                }
            }
            out += writeDigits(group);
        } else if (const auto ten = tens_value(w)) {
            std::int64_t group = *ten;
            ++i;
            if (const auto unit = yUnit(i)) {
                group += *unit;
                i += 2;
            }
            out += writeDigits(group);
        } else if (const auto single = try_parse_single(w)) {
            out += writeDigits(*single);
            ++i;
        } else {
            // Any word outside the tables, a stray "y" among them, refuses the whole decimal part.
            return std::nullopt;
        }
    }
    return out;
}

std::optional<std::string> parse(std::string_view span) {
    static const WordGate point{[](const FirstWord& first) { return first.lowered == "punto"; }};
    // Refuses on the first word alone, before any other word is checked or the span is copied.
    if (!cardinal::may_start_with_number(span) && !point.first(span)) return std::nullopt;
    // Every form is made of number words, "coma", "punto" and "menos", a scale word possibly
    // joined to the word before it: refuse a span with any other word before reading it.
    static const WordGate vocabulary{[](const FirstWord& word) {
        const std::string_view w = word.lowered;
        // A word whose known flag is unset passes, and so does an empty one. A scale word joined
        // to the word before it passes by its ending.
        if (!word.known || w.empty() || cardinal::is_number_word(w) || w == "coma" || w == "punto" || w == "menos")
            return true;
        for (const auto scale : kScales)
            if (w.ends_with(scale)) return true;
        return false;
    }};
    if (!vocabulary.every(span)) return std::nullopt;
    const std::string lowered = cardinal::lowered_span(span);
    std::string_view t = trim(lowered);
    std::string sign;
    // "menos dos coma cinco" gives the sign "-" and the body "2,5", so "-2,5".
    if (t.starts_with("menos ")) {
        sign = "-";
        t.remove_prefix(6);
    }
    auto b = body(t);
    if (!b) return std::nullopt;
    return sign + *b;
}

}  // namespace wordshaper::itn::es::decimal
