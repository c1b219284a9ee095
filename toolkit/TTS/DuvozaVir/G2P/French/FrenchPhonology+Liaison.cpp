// French liaison from the written word and its phonemes.

#include <array>
#include <string_view>

#include "platform/text/Graphemes.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/French/FrenchPhonology.hpp"

namespace tessaphone::FrenchPhonology {

namespace {

// Words with a final s, x or z that always take a "z" liaison; most would get it anyway, but
// several, such as "nous" or "mais", end in "us" or "is" and would otherwise fall under the
// exception pattern in applyLiaison.
constexpr std::array<std::string_view, 19> sLiaisonWords = {
    "plus", "nous", "vous", "sous", "dans", "pas", "mais", "très", "jamais", "trois",
    "moins", "puis", "depuis", "alors", "toujours", "après", "dès", "chez", "assez"};
constexpr std::array<std::string_view, 13> nasalLiaisonWords = {"en", "on", "un", "bien", "son", "mon", "ton",
                                                                "aucun", "rien", "bon", "certain", "plein", "lun"};
constexpr std::array<std::string_view, 24> tLiaisonWords = {
    "tout", "sont", "ont", "fait", "peut", "doit", "vont", "font", "dont", "quand", "grand", "petit",
    "avant", "pendant", "devant", "était", "est", "soit", "furent", "sept", "huit", "vingt", "fort", "trop"};
constexpr std::array<std::string_view, 2> voicedFinalS = {"six", "dix"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view word) {
    for (const auto member : set)
        if (member == word) return true;
    return false;
}

bool isStressMark(char32_t c) { return c == U'ˈ' || c == U'ˌ'; }

// Drops the last character of the phonemes and appends the consonant: "dis" with "z" gives "diz".
std::string replacedLast(std::string_view phonemes, std::string_view consonant) {
    std::string out(phonemes.substr(0, platform::text::characterBoundaryBefore(phonemes, phonemes.size())));
    out += consonant;
    return out;
}

}  // namespace

// The glides "w" and "j" count as vowel onsets here; an empty or stress-only string gives false.
bool startsWithVowel(std::string_view phonemes) {
    for (const char32_t c : platform::text::scalars(phonemes)) {
        if (isStressMark(c)) continue;
        return isVowel(c) || c == U'w' || c == U'j';
    }
    return false;
}

// Adds or swaps in the linking consonant of `word`, with its apostrophes removed, for use when the
// next word starts with a vowel; the choice rests on the last written letter and `h`, the last
// phoneme scalar that is not a stress mark. For example, "vous" with "vu" gives "vuz", "grand"
// gains a final "t", "amis" matches the exception and is unchanged, and "neuf" ends in "v".
std::string applyLiaison(std::string_view word, std::string_view phonemes) {
    std::string w;
    for (const char c : word)
        if (c != '\'') w += c;
    if (w.empty()) return std::string(phonemes);
    const auto scalars = platform::text::scalars(phonemes);
    std::optional<char32_t> h;
    for (auto it = scalars.rbegin(); it != scalars.rend(); ++it)
        if (!isStressMark(*it)) {
            h = *it;
            break;
        }
    if (!h) return std::string(phonemes);
    const std::string p(phonemes);
    const auto last = platform::text::characters(w).back();
    static const platform::text::Regex sException("(is|us|és)$");
    static const platform::text::Regex tVerb("(ait|aient|eut|ont)$");

    if (last == "s" || last == "x" || last == "z") {
        if (*h == U's' || *h == U'z') {
            if (contains(voicedFinalS, w)) return replacedLast(p, "z");
            if (w.ends_with("es")) return p + "z";
            return p;
        }
        if (contains(sLiaisonWords, w)) return p + "z";
        if (sException.isMatch(w)) return p;
        return p + "z";
    }
    // Only listed words whose phonemes end in a nasal vowel, marked by the combining tilde, link
    // with "n": "bjɛ̃" becomes "bjɛ̃n".
    if (last == "n") return contains(nasalLiaisonWords, w) && *h == U'\u0303' ? p + "n" : p;
    if (last == "t" || last == "d") {
        // A verb in "-ent" whose phonemes end in a consonant gets "t", e.g. "aiment" with "ɛm"
        // gives "ɛmt".
        if (w.ends_with("ent") && isConsonant(*h)) return p + "t";
        if (*h == U't' || *h == U'd') return p;
        if (contains(tLiaisonWords, w) || tVerb.isMatch(w)) return p + "t";
        return p;
    }
    if (last == "f") return w == "neuf" && *h == U'f' ? replacedLast(p, "v") : p;
    if (last == "p") return (w == "trop" || w == "beaucoup") && *h != U'p' ? p + "p" : p;
    return p;
}

}  // namespace tessaphone::FrenchPhonology
