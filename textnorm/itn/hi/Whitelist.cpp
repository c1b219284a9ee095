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
    const Words words = hindiWords(text);
    if (words.empty()) return std::string(text);
    Pieces out(text.size());
    std::size_t i = 0;
    while (i < words.size()) {
        bool matched = false;
        for (const auto& entry : HI_WHITELIST) {
            if (!matchesForm(words, i, entry.spoken)) continue;
            out.add(entry.written);
            i += formWords(entry.spoken);
            matched = true;
            break;
        }
        if (!matched) out.add(words[i++]);
    }
    return out.take();
}

}  // namespace wordshaper::itn::hi::whitelist
