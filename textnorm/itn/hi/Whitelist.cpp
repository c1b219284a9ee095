/*
 * Rewrites Hindi titles and the fraction words पाव and आधा to their written forms in one pass over
 * the words. At each position the seven entries are tried in array order, and the first whose
 * spoken form matches emits its written form and consumes that form's words. When none matches,
 * the word is copied.
 */
#include "textnorm/itn/hi/Whitelist.hpp"

#include <array>

#include "textnorm/itn/hi/Words.hpp"

namespace wordshaper::itn::hi::whitelist {

namespace {

struct Entry {
    std::string_view spoken;
    std::string_view written;
};

// Tried in this order.
constexpr std::array<Entry, 7> HI_WHITELIST = {{
    {"श्रीमान", "श्री."},
    {"श्रीमती", "स्मि."},
    {"मास्टर", "मा."},
    {"डॉक्टर", "डॉ."},
    {"कुमारी", "कु."},
    {"पाव", "१/४"},
    {"आधा", "१/२"},
}};

}  // namespace

std::string process(std::string_view text) {
    return rewriteWords(text, [](const Words& words, std::size_t i, Pieces& out) -> std::size_t {
        for (const auto& entry : HI_WHITELIST) {
            if (!matchesForm(words, i, entry.spoken)) continue;
            out.add(entry.written);
            // Skips as many words as the spoken form holds, which is one for every entry listed.
            return i + formWords(entry.spoken);
        }
        return i;
    });
}

}  // namespace wordshaper::itn::hi::whitelist
