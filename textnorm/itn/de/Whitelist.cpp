#include "textnorm/itn/de/Whitelist.hpp"

#include <array>

#include "textnorm/itn/Common.hpp"

namespace wordshaper::itn::de::whitelist {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> WHITELIST = {{
    {"zum beispiel", "z.B."},  {"das heißt", "d.h."},      {"das heisst", "d.h."},
    {"und so weiter", "usw."}, {"beziehungsweise", "bzw."}, {"doktor", "Dr."},
    {"professor", "Prof."},    {"mister", "Mr."},           {"miss", "Ms."},
    {"misses", "Mrs."},        {"nummer", "Nr."}}};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    // Positions are found in the lowered span and cut in the typed one through its map, so the
    // words around the phrase keep their case even when lower-casing changes a character's length.
    // Every form holds one of the phrases.
    static const MarkerSet phrases = spokenMarkers(WHITELIST);
    if (!phrases.mayAppearIn(text)) return std::nullopt;
    const LoweredSpan span = lowerSpan(text);
    const std::string_view l = span.lowered;
    for (const auto& [spoken, written] : WHITELIST) {
        const std::string w(written);
        if (l == spoken) return w;
        if (l.size() > spoken.size() && l.starts_with(spoken) && l[spoken.size()] == ' ')
            return w + " " + std::string(trim(span.typedSlice(spoken.size(), l.size())));
        const std::string inner = " " + std::string(spoken) + " ";
        if (const std::size_t at = l.find(inner); at != std::string_view::npos)
            return std::string(span.typedSlice(0, at)) + " " + w + " " +
                   std::string(span.typedSlice(at + inner.size(), l.size()));
        if (l.size() > spoken.size() && l.ends_with(spoken) && l[l.size() - spoken.size() - 1] == ' ')
            return std::string(span.typedSlice(0, l.size() - spoken.size() - 1)) + " " + w;
    }
    return std::nullopt;
}

}  // namespace wordshaper::itn::de::whitelist
