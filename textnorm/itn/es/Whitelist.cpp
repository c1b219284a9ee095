/*
 * Replaces a Spanish spoken phrase, such as a title or "estados unidos", with its written
 * abbreviation. parse refuses a span holding no marker, then lowercases and trims it. When the
 * whole text is an entry, it returns that entry's written form. Otherwise it replaces the first
 * bounded occurrence it finds, trying the entries in table order.
 */
#include "textnorm/itn/es/Whitelist.hpp"

#include <array>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/es/Cardinal.hpp"

namespace wordshaper::itn::es::whitelist {

namespace {

struct Entry {
    std::string_view spoken;
    std::string_view written;
};

// In this order: "doctora" before "doctor", "ustedes" before "usted".
constexpr std::array<Entry, 10> kWhitelist = {{{"estados unidos", "EE. UU."},
                                               {"por ejemplo", "p.ej."},
                                               {"etcétera", "etc."},
                                               {"doctora", "Dra."},
                                               {"doctor", "Dr."},
                                               {"señorita", "Srta."},
                                               {"señora", "Sra."},
                                               {"señor", "Sr."},
                                               {"ustedes", "Uds."},
                                               {"usted", "Ud."}}};

// What every spoken form holds: a span holding none is refused before it is lowered.
constexpr std::array<std::string_view, 6> kMarkers = {"estados", "ejemplo", "etc", "doctor",
                                                      "señor",   "usted"};

// A match must start and end at the edge of the text or at a space, comma or period.
bool isBoundary(char c) { return c == ' ' || c == ',' || c == '.'; }

}  // namespace

std::optional<std::string> parse(std::string_view span) {
    static const MarkerSet markers(kMarkers);
    if (!markers.mayAppearIn(span)) return std::nullopt;
    const std::string lowered = cardinal::lowered_span(span);
    const std::string_view t = trim(lowered);
    for (const Entry& e : kWhitelist)
        if (t == e.spoken) return std::string(e.written);
    for (const Entry& e : kWhitelist) {
        // Occurrences inside longer words are skipped and the search goes on: "doctor" in
        // "doctores" ends before "e", so it is passed over.
        for (std::size_t at = t.find(e.spoken); at != std::string_view::npos;
             at = t.find(e.spoken, at + 1)) {
            const std::size_t end = at + e.spoken.size();
            const bool starts = at == 0 || isBoundary(t[at - 1]);
            const bool ends = end == t.size() || isBoundary(t[end]);
            if (!starts || !ends) continue;
            // Only one occurrence is replaced, and the text around it stays lowered: "hola señor"
            // gives "hola Sr.".
            std::string out(t.substr(0, at));
            out += e.written;
            out += t.substr(end);
            return out;
        }
    }
    return std::nullopt;
}

}  // namespace wordshaper::itn::es::whitelist
