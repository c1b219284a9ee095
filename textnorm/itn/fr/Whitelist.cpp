#include "textnorm/itn/fr/Whitelist.hpp"

#include <array>

#include "textnorm/SentenceIndex.hpp"
#include "textnorm/Text.hpp"
#include "textnorm/itn/Common.hpp"

namespace wordshaper::itn::fr::whitelist {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> WHITELIST = {{
    {"docteur", "Dʳ"},         {"docteures", "Dʳᵉˢ"},    {"monsieur", "M."},
    {"messieurs", "MM."},      {"madame", "Mᵐᵉ"},        {"mesdames", "Mᵐᵉˢ"},
    {"mademoiselle", "Mˡˡᵉ"},  {"mademoiselles", "Mˡˡᵉˢ"}}};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    // No entry is longer than 25 bytes; lower-casing shrinks a character to no less than a third.
    if (trim(text).size() > 75) return std::nullopt;
    static const MarkerSet words = spokenMarkers(WHITELIST);
    if (!words.mayAppearIn(text)) return std::nullopt;
    return wholeName(text, WHITELIST);
}

}  // namespace wordshaper::itn::fr::whitelist
