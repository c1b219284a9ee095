#include "textnorm/itn/en/Whitelist.hpp"

#include <array>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "textnorm/itn/Common.hpp"

namespace wordshaper::itn::en::whitelist {

namespace {

struct Replacement {
    std::string_view spoken;
    std::string_view written;
    bool wholeTextOnly;
};

constexpr std::array<Replacement, 12> REPLACEMENTS = {{
    {"l g a eleven fifty", "LGA 1150", false},
    {"p c i e x eight", "PCIe x8", true},
    {"s and p five hundred", "S&P 500", false},
    {"seven eleven", "7-eleven", false},
    {"cat five e", "CAT5e", true},
    {"c u d n n", "cuDNN", true},
    {"r t x", "RTX", true},
    {"for example", "e.g.", false},
    {"doctor", "dr.", false},
    {"misses", "mrs.", false},
    {"mister", "mr.", false},
    {"saint", "st.", false},
}};

bool startsUpperCase(std::string_view text, std::size_t at) {
    const Utf8Char c = Utf8Cursor::decodeAt(text, at);
    if (c.scalar >= 'A' && c.scalar <= 'Z') return true;
    return c.wellFormed && c.scalar >= 0xC0 && platform::text::scalar::isUppercase(c.scalar);
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    // Every form holds one of the spoken phrases.
    static const MarkerSet phrases = spokenMarkers(REPLACEMENTS);
    if (!phrases.mayAppearIn(text)) return std::nullopt;
    const std::string l = platform::text::lowercased(text);
    const std::string_view g = trim(l);
    std::string w(text);
    bool applied = false;
    for (const auto& row : REPLACEMENTS) {
        if (row.wholeTextOnly) {
            if (g == row.spoken) return std::string(row.written);
            continue;
        }
        if (l.find(row.spoken) == std::string::npos) continue;
        applied = true;
        // Find the phrase in the lowered working text and cut the typed text through the map, so
        // characters whose lower case has another length ("İ", "ẞ", the Kelvin sign) before it do
        // not shift the cut.
        const LoweredSpan lw = lowerText(w);
        const std::size_t at = lw.lowered.find(row.spoken);
        if (at == std::string::npos) continue;
        const std::size_t begin = lw.typedOffset(at);
        const std::size_t end = lw.typedOffset(at + row.spoken.size());
        std::string written(row.written);
        if (startsUpperCase(w, begin) && written[0] >= 'a' && written[0] <= 'z')
            written[0] = static_cast<char>(written[0] - 'a' + 'A');
        w.replace(begin, end - begin, written);
    }
    if (!applied) return std::nullopt;
    return w;
}

}  // namespace wordshaper::itn::en::whitelist
