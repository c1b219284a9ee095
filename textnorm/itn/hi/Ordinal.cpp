/*
 * Rewrites Hindi ordinals, a number ending in "वीं", "वां" or "वें", as Devanagari digits with the
 * same suffix. It walks the words itself and copies every other word through NumberPieces. The
 * number may begin up to 10 plain number-like words earlier, and those words are taken back out of
 * the output when the rewrite claims them.
 */
#include "textnorm/itn/hi/Ordinal.hpp"

#include <array>

#include "textnorm/itn/hi/NumberPieces.hpp"

namespace wordshaper::itn::hi::ordinal {

namespace {

// Tested in this order; each is nine bytes.
constexpr std::array<std::string_view, 3> SUFFIXES = {"वीं", "वां", "वें"};
constexpr std::size_t MAX_LOOK_BACK = 10;

}  // namespace

std::string process(std::string_view text) {
    const Words words = hindiWords(text);
    if (words.empty()) return std::string(text);
    NumberPieces out(text.size());
    std::vector<std::string_view> number;
    std::size_t i = 0;
    for (; i < words.size(); ++i) {
        const std::string_view w = words[i];
        std::string_view suffix;
        for (const auto s : SUFFIXES) {
            // The word must be longer than the suffix, so a bare suffix is not an ordinal.
            if (w.size() > s.size() && w.ends_with(s)) {
                suffix = s;
                break;
            }
        }
        bool rewritten = false;
        if (!suffix.empty()) {
            const std::string_view stem = w.substr(0, w.size() - suffix.size());
            // The look-back stops at a word an earlier rewrite consumed.
            const std::size_t k = out.plainRunBefore(words, i, MAX_LOOK_BACK, isNumberLike);
            // Starting at the earliest word tries the longest number first: "एक सौ पाँचवां" reads
            // "एक सौ पाँच", takes back two pieces and becomes "१०५वां".
            for (std::size_t s = i - k; s <= i; ++s) {
                number.assign(words.begin() + static_cast<std::ptrdiff_t>(s),
                              words.begin() + static_cast<std::ptrdiff_t>(i));
                number.push_back(stem);
                const auto value = cardinal::words_to_number(number);
                if (!value) continue;
                out.takeBack(i - s);
                out.addRewrite(cardinal::to_devanagari(*value) + std::string(suffix));
                rewritten = true;
                break;
            }
        }
        if (!rewritten) out.addWord(w);
    }
    return out.take();
}

}  // namespace wordshaper::itn::hi::ordinal
