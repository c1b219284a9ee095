/*
 * Joins runs of Devanagari digit words, such as spoken parts of an address, into one group through
 * rewriteWords, whose callback gets word i and returns where the walk goes on. Digit words are
 * joined without spaces. A hyphen or "बटा" word between digit words becomes "-" or "/". A digit
 * word ending in a comma closes the group.
 */
#include "textnorm/itn/hi/Address.hpp"

#include "textnorm/itn/hi/Words.hpp"

namespace wordshaper::itn::hi::address {

namespace {

// "-" or "/" for a separator word, else nothing.
char separatorOf(std::string_view w) noexcept {
    if (w == "-" || w == "हाइफन" || w == "हाइफ़न") return '-';
    if (w == "/" || w == "बटा") return '/';
    return 0;
}

bool isDigitComma(std::string_view w) noexcept {
    return w.size() > 1 && w.back() == ',' && isAllDevanagariDigits(w.substr(0, w.size() - 1));
}

}  // namespace

std::string process(std::string_view text) {
    return rewriteWords(text, [](const Words& words, std::size_t i, Pieces& out) -> std::size_t {
        const std::size_t n = words.size();
        // Returning i takes no words at this position.
        if (!isAllDevanagariDigits(words[i]) && !isDigitComma(words[i])) return i;
        std::string group;
        std::size_t j = i;
        while (j < n) {
            const std::string_view w = words[j];
            if (isAllDevanagariDigits(w)) {
                group.append(w);
                ++j;
            } else if (isDigitComma(w)) {
                group.append(w);  // the digits and the comma that ends the group
                ++j;
                break;
            } else if (const char sep = separatorOf(w);
                       sep != 0 && j + 1 < n && (isAllDevanagariDigits(words[j + 1]) || isDigitComma(words[j + 1]))) {
                // A separator is kept only when a digit word follows, so a trailing "बटा" stays
                // outside the group.
                group.push_back(sep);
                ++j;
            } else {
                break;
            }
        }
        out.add(group);
        return j;
    });
}

}  // namespace wordshaper::itn::hi::address
