#include "textnorm/itn/en/Punctuation.hpp"

#include "platform/text/CaseMapping.hpp"
#include "textnorm/itn/Common.hpp"

namespace wordshaper::itn::en::punctuation {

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
    // Every name is at most 17 bytes; longer spans (plus White_Space and case growth) are no name.
    if (trim(text).size() > 64) return std::nullopt;
    const std::string lowered = platform::text::lowercased(text);
    const std::string_view t = trim(lowered);
    for (const auto& [name, mark] : PUNCTUATION)
        if (t == name) return std::string(mark);
    return std::nullopt;
}

}  // namespace wordshaper::itn::en::punctuation
