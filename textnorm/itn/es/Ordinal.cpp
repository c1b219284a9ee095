/*
 * Turns a spoken Spanish ordinal into digits with an ordinal mark, such as "vigésimo segunda" into
 * "22.ª". `parse` first refuses spans whose last word is in neither table, then lowers and trims
 * the span, and splits off a leading parenthesised prefix. A single word is looked up in the
 * `ORDINALS` table. Longer text is summed word by word from both tables. The two static tables are
 * built on first use and only read afterwards.
 */
#include "textnorm/itn/es/Ordinal.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/es/Cardinal.hpp"

namespace wordshaper::itn::es::ordinal {

namespace {

// One table entry: the number a word stands for and the mark that picks its written suffix in
// `written`.
struct Ordinal {
    std::int64_t value;
    char mark;  // 'm' masculine, 'f' feminine, 'r' shortened masculine
};

using Table = std::unordered_map<std::string_view, Ordinal>;

// Whole ordinal words of ten and up, read alone or as a leading part of a sum.
const Table& ORDINALS() {
    static const Table table = {
        {"décimo", {10, 'm'}},          {"décima", {10, 'f'}},
        {"undécimo", {11, 'm'}},        {"undécima", {11, 'f'}},
        {"duodécimo", {12, 'm'}},       {"duodécima", {12, 'f'}},
        {"decimotercero", {13, 'm'}},   {"decimotercera", {13, 'f'}},
        {"decimocuarto", {14, 'm'}},    {"decimoquinto", {15, 'm'}},
        {"decimosexto", {16, 'm'}},     {"decimoséptimo", {17, 'm'}},
        {"decimoctavo", {18, 'm'}},     {"decimonoveno", {19, 'm'}},
        {"vigésimo", {20, 'm'}},        {"vigésima", {20, 'f'}},
        {"vigesimosegundo", {22, 'm'}}, {"vigesimosegunda", {22, 'f'}},
        {"vigesimoctavo", {28, 'm'}},   {"trigésimo", {30, 'm'}},
        {"trigésima", {30, 'f'}},       {"cuadragésimo", {40, 'm'}},
        {"quincuagésimo", {50, 'm'}},   {"sexagésimo", {60, 'm'}},
        {"septuagésimo", {70, 'm'}},    {"octogésimo", {80, 'm'}},
        {"nonagésimo", {90, 'm'}},      {"centésimo", {100, 'm'}},
        {"centésima", {100, 'f'}},      {"decimoprimero", {11, 'm'}},
        {"decimoprimera", {11, 'f'}},   {"decimoprimer", {11, 'r'}}};
    return table;
}

// Ordinal words for one to nine, plus "undécimo"/"undécima". They count only as parts of a sum of
// two or more words, since the single-word lookup in `parse` reads `ORDINALS` alone.
const Table& ORDINAL_UNITS() {
    static const Table table = {
        {"primero", {1, 'm'}}, {"primera", {1, 'f'}}, {"primer", {1, 'r'}},
        {"segundo", {2, 'm'}}, {"segunda", {2, 'f'}}, {"tercero", {3, 'm'}},
        {"tercera", {3, 'f'}}, {"tercer", {3, 'r'}},  {"cuarto", {4, 'm'}},
        {"cuarta", {4, 'f'}},  {"quinto", {5, 'm'}},  {"quinta", {5, 'f'}},
        {"sexto", {6, 'm'}},   {"sexta", {6, 'f'}},   {"séptimo", {7, 'm'}},
        {"séptima", {7, 'f'}}, {"octavo", {8, 'm'}},  {"octava", {8, 'f'}},
        {"noveno", {9, 'm'}},  {"novena", {9, 'f'}},  {"undécimo", {11, 'm'}},
        {"undécima", {11, 'f'}}};
    return table;
}

// A span that is exactly one of these words, with no prefix, is returned as its lowered text
// instead of digits.
constexpr std::array<std::string_view, 20> kPassthrough = {
    "primero", "primera", "primer",  "segundo", "segunda", "tercero", "tercera",
    "tercer",  "cuarto",  "cuarta",  "quinto",  "quinta",  "sexto",   "sexta",
    "séptimo", "séptima", "octavo",  "octava",  "noveno",  "novena"};

// `written(3, 'r')` gives "3.ᵉʳ" and `written(20, 'f')` gives "20.ª". Any mark other than 'f' or
// 'r' gets ".º".
std::string written(std::int64_t value, char mark) {
    const std::string_view suffix = mark == 'f' ? ".ª" : mark == 'r' ? ".ᵉʳ" : ".º";
    return writeDigits(value) + std::string(suffix);
}

std::optional<Ordinal> find(const Table& table, std::string_view word) {
    const auto it = table.find(word);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// Whether the span's last word may be an ordinal word (checked without allocating).
bool mayEndWithOrdinal(std::string_view span) {
    FirstWord last;
    readLastWord(span, last);
    return !last.known || ORDINALS().contains(last.lowered) ||
           ORDINAL_UNITS().contains(last.lowered);
}

}  // namespace

std::string with_prefix(const std::optional<std::string>& prefix, std::string_view written) {
    if (!prefix) return std::string(written);
    return *prefix + " " + std::string(written);
}

std::optional<std::string> parse(std::string_view span) {
    // When the last word is not known, the span passes this check and the full reading decides.
    if (!mayEndWithOrdinal(span)) return std::nullopt;
    const std::string lowered = cardinal::lowered_span(span);
    const std::string_view t = trim(lowered);
    std::optional<std::string> prefix;
    std::string_view body = t;
    // "(a) décimo" gives the prefix "(a)" and the body "décimo". The prefix is re-joined to the
    // result with one space by `with_prefix`.
    if (!t.empty() && t.front() == '(' && t.find(')') != std::string_view::npos) {
        const std::size_t close = t.find(')');
        prefix = std::string(t.substr(0, close + 1));
        body = trim(t.substr(close + 1));
    } else if (std::find(kPassthrough.begin(), kPassthrough.end(), t) != kPassthrough.end()) {
        return std::string(t);
    }
    if (const auto single = find(ORDINALS(), body))
        return with_prefix(prefix, written(single->value, single->mark));
    const auto words = splitWords(body);
    // A lone word that is missing from `ORDINALS`, or that is a unit word behind a prefix, gets no
    // result.
    if (words.size() < 2) return std::nullopt;
    std::int64_t sum = 0;
    char mark = 'm';
    for (const auto w : words) {
        auto o = find(ORDINALS(), w);
        if (!o) o = find(ORDINAL_UNITS(), w);
        // A word found in neither table makes the whole span fail. Parts are only added, so
        // "décimo tercero" gives 10 + 3 = 13.
        if (!o || __builtin_add_overflow(sum, o->value, &sum)) return std::nullopt;
        // The last word decides the mark, so "vigésimo primera" gives "21.ª".
        mark = o->mark;
    }
    return with_prefix(prefix, written(sum, mark));
}

}  // namespace wordshaper::itn::es::ordinal
