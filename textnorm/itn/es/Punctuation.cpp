#include "textnorm/itn/es/Punctuation.hpp"

#include <array>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/Text.hpp"
#include "textnorm/itn/Common.hpp"

namespace wordshaper::itn::es::punctuation {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> PUNCTUATION = {{
    {"signo de interrogaci\u00F3n", "?"},
    {"signo de exclamaci\u00F3n", "!"},
    {"dos puntos", ":"},
    {"punto y coma", ";"},
    {"punto", "."},
    {"coma", ","},
    {"gui\u00F3n", "-"},
}};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    // A name is the whole text: its first word is the first word of a name.
    static const WordGate opens{[](const FirstWord& first) { return mayOpenName(first, PUNCTUATION); }};
    if (!opens.first(text)) return std::nullopt;
    const std::string lowered = platform::text::lowercased(text);
    const std::string_view t = trim(lowered);
    for (const auto& [name, symbol] : PUNCTUATION)
        if (t == name) return std::string(symbol);
    return std::nullopt;
}

}  // namespace wordshaper::itn::es::punctuation
