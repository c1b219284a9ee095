/*
 * Rewrites a spoken address, such as an email or web address, as written text. parse needs
 * "arroba", or at least two occurrences counted over "punto", "barra" and "dos puntos", and at
 * least three words. It then walks the words from left to right. Each word becomes a single
 * letter, a phrase symbol, a symbol or spelled letter from kSingles, a digit, or the word itself,
 * all joined without spaces.
 */
#include "textnorm/itn/es/Electronic.hpp"

#include <array>
#include <vector>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/es/Cardinal.hpp"

namespace wordshaper::itn::es::electronic {

namespace {

struct Phrase {
    std::array<std::string_view, 3> words;  // unused trailing words are empty
    std::string_view written;
};

// These are checked before the single-word table, so "dos puntos" becomes ":" rather than the
// digit 2 and a dot.
constexpr std::array<Phrase, 5> kPhrases = {{{{"dos", "puntos", ""}, ":"},
                                             {{"doble", "ve", ""}, "w"},
                                             {{"signo", "de", "interrogación"}, "?"},
                                             {{"signo", "igual", ""}, "="},
                                             {{"i", "griega", ""}, "y"}}};

struct Single {
    std::string_view word;
    std::string_view written;
};

constexpr std::array<Single, 23> kSingles = {{
    {"arroba", "@"}, {"punto", "."}, {"barra", "/"}, {"guion", "-"}, {"guión", "-"},
    {"te", "t"},     {"pe", "p"},    {"ce", "c"},    {"de", "d"},    {"ge", "g"},
    {"ka", "k"},     {"cu", "q"},    {"ye", "y"},    {"ese", "s"},   {"efe", "f"},
    {"ene", "n"},    {"eme", "m"},   {"ele", "l"},   {"ere", "r"},   {"jota", "j"},
    {"zeta", "z"},   {"hache", "h"}, {"equis", "x"}}};

// Non-overlapping occurrences of the needle in the text.
std::size_t count(std::string_view text, std::string_view needle) {
    // Each search resumes after the previous match, so "aaa" holds "aa" only once.
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The phrase that starts at words[i] with all its words present, and how many words it takes.
const Phrase* phraseAt(const std::vector<std::string_view>& words, std::size_t i,
                       std::size_t& length) {
    for (const Phrase& p : kPhrases) {
        std::size_t n = 0;
        while (n < p.words.size() && !p.words[n].empty()) ++n;
        if (i + n > words.size()) continue;
        bool all = true;
        for (std::size_t k = 0; k < n && all; ++k) all = words[i + k] == p.words[k];
        if (all) {
            length = n;
            return &p;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> parse(std::string_view span) {
    static const MarkerSet markers{"arroba", "punto", "barra"};
    if (!markers.mayAppearIn(span))
        return std::nullopt;
    const std::string lowered = cardinal::lowered_span(span);
    const std::string_view s = trim(lowered);
    const bool qualifies = s.find("arroba") != std::string_view::npos ||
                           count(s, "punto") + count(s, "barra") + count(s, "dos puntos") >= 2;
    if (!qualifies) return std::nullopt;
    const auto words = splitWords(s);
    if (words.size() < 3) return std::nullopt;

    std::string out;
    for (std::size_t i = 0; i < words.size();) {
        const std::string_view w = words[i];
        // A lone "i" before "griega" is left to the phrase table, which writes "y".
        const bool griega = w == "i" && i + 1 < words.size() && words[i + 1] == "griega";
        if (w.size() == 1 && isAsciiLetter(w[0]) && !griega) {
            out += w;
            ++i;
            continue;
        }
        std::size_t length = 0;
        if (const Phrase* p = phraseAt(words, i, length)) {
            out += p->written;
            i += length;
            continue;
        }
        bool single = false;
        for (const Single& e : kSingles) {
            if (e.word == w) {
                out += e.written;
                single = true;
                break;
            }
        }
        if (!single) {
            // A one-byte word that is not an ASCII letter, a table word or a digit word is
            // dropped. A longer unknown word is copied as it is.
            if (const auto d = cardinal::word_to_digit(w)) out.push_back(static_cast<char>('0' + *d));
            else if (w.size() > 1) out += w;
        }
        ++i;
    }
    // Refuses an empty result, or one identical to the lowered text.
    if (out.empty() || out == s) return std::nullopt;
    return out;
}

}  // namespace wordshaper::itn::es::electronic
