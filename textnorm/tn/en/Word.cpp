/*
 * Reads one token that holds named symbols, or digits with letters and at least one lower-case
 * letter. Letter runs are copied as written, digit runs go to spell_digits_text, and each symbol
 * becomes its name. parse checks every character before building anything, so a single unreadable
 * character refuses the token.
 */
#include "textnorm/tn/en/Word.hpp"

#include <array>
#include <utility>

#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/en/Numbers.hpp"

namespace wordshaper::tn::en::word {

namespace {

// A lookup compares decoded scalars in a linear scan. Both U+00B0 and U+00BA map to "degree".
constexpr std::array<std::pair<char32_t, std::string_view>, 23> SYMBOLS = {{
    {U'#', "hash"}, {U'$', "dollar"}, {U'%', "percent"}, {U'&', "and"}, {U'*', "asterisk"},
    {U'+', "plus"}, {U'/', "slash"}, {U'=', "equal sign"}, {U'@', "at"}, {U'^', "circumflex"},
    {U'_', "underscore"}, {U'|', "vertical bar"}, {U'~', "tilde"}, {U'\u00A3', "pound"},
    {U'\u00A5', "yen"}, {U'\u00A7', "section"}, {U'\u00A9', "copyright"},
    {U'\u00AE', "registered trademark"}, {U'\u00B0', "degree"}, {U'\u00BA', "degree"},
    {U'\u20A9', "won"}, {U'\u20AC', "euro"}, {U'\u2122', "trademark"}}};

std::string_view symbolName(const Utf8Char& c) {
    // A malformed UTF-8 sequence has no name, so the token holding it is refused.
    if (!c.wellFormed) return {};
    for (const auto& [scalar, name] : SYMBOLS) {
        if (scalar == c.scalar) return name;
    }
    return {};
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty() || containsWhiteSpace(t)) return std::nullopt;
    // Without this check, "and/or" would read as "and slash or".
    if (equalsIgnoringAsciiCase(t, "and/or")) return std::nullopt;
    // Every character must be readable, and the word of this class, before anything is built.
    bool symbol = false, digits = false, letters = false, small = false;
    for (std::size_t i = 0; i < t.size();) {
        if (isAsciiAlpha(t[i]) || isAsciiDigit(t[i])) {
            digits = digits || isAsciiDigit(t[i]);
            letters = letters || isAsciiAlpha(t[i]);
            small = small || isAsciiLower(t[i]);
            ++i;
            continue;
        }
        const Utf8Char ch = charAt(t, i);
        if (symbolName(ch).empty()) return std::nullopt;
        symbol = true;
        i += ch.length;
    }
    // The token qualifies through any symbol, or through digits with letters that include a
    // lower-case one. "abc123" and "#1" qualify; "ABC123" and "abc" do not.
    if (!symbol && !(digits && letters && small)) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (isAsciiAlpha(c) || isAsciiDigit(c)) {
            const bool alpha = isAsciiAlpha(c);
            std::size_t end = i;
            while (end < t.size() && (alpha ? isAsciiAlpha(t[end]) : isAsciiDigit(t[end]))) ++end;
            const std::string_view run = t.substr(i, end - i);
            appendWord(out, alpha ? std::string(run) : spell_digits_text(run));
            i = end;
            continue;
        }
        const Utf8Char ch = charAt(t, i);
        const std::string_view name = symbolName(ch);
        if (name.empty()) return std::nullopt;
        appendWord(out, name);
        i += ch.length;
    }
    // A reading identical to the token adds nothing, so it gives no result.
    if (out == t) return std::nullopt;
    return out;
}

}  // namespace wordshaper::tn::en::word
