/*
 * Turns a spoken punctuation name such as "question mark" into its mark, using one table of names
 * and marks. parse rejects a span whose first word begins no name, then leaves the lookup of the
 * whole text to wholeName over that table.
 */
#include "textnorm/itn/en/Punctuation.hpp"

#include <unordered_set>

#include "textnorm/itn/Common.hpp"

namespace wordshaper::itn::en::punctuation {

// Names are lower case and at most two words. Several names share one mark, such as "period" and
// "dot", or "slash" and "forward slash".
const std::array<std::pair<std::string_view, std::string_view>, 38> PUNCTUATION = {{
    {"exclamation point", "!"}, {"exclamation mark", "!"}, {"question mark", "?"},
    {"open parenthesis", "("},  {"close parenthesis", ")"}, {"left parenthesis", "("},
    {"right parenthesis", ")"}, {"open bracket", "["},      {"close bracket", "]"},
    {"left bracket", "["},      {"right bracket", "]"},     {"open brace", "{"},
    {"close brace", "}"},       {"left brace", "{"},        {"right brace", "}"},
    {"double quote", "\""},     {"single quote", "'"},      {"forward slash", "/"},
    {"back slash", "\\"},       {"period", "."},            {"dot", "."},
    {"comma", ","},             {"colon", ":"},             {"semicolon", ";"},
    {"hyphen", "-"},            {"dash", "-"},              {"ellipsis", "..."},
    {"ampersand", "&"},         {"asterisk", "*"},          {"at sign", "@"},
    {"hash", "#"},              {"percent", "%"},           {"plus", "+"},
    {"equals", "="},            {"tilde", "~"},             {"underscore", "_"},
    {"pipe", "|"},              {"slash", "/"},
}};

std::optional<std::string> parse(std::string_view text) {
    // Refuse spans that cannot begin with a name before allocating.
    static const WordGate opens{[](const FirstWord& first) {
        // The set is built once, on the first call, from the first word of each name. For a
        // one-word name, find returns npos and substr keeps the whole name.
        static const std::unordered_set<std::string_view> openers = [] {
            std::unordered_set<std::string_view> set;
            for (const auto& [name, mark] : PUNCTUATION) set.insert(name.substr(0, name.find(' ')));
            return set;
        }();
        // Only the first word is checked here, so "question" passes the gate even where no "mark"
        // follows.
        return !first.known || openers.contains(first.lowered);
    }};
    if (!opens.first(text)) return std::nullopt;
    return wholeName(text, PUNCTUATION);
}

}  // namespace wordshaper::itn::en::punctuation
