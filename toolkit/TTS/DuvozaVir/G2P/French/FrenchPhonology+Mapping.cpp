// Phoneme classes and the mapping of general IPA onto the French voices' notation.

#include <array>
#include <vector>

#include "platform/text/Graphemes.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/French/FrenchPhonology.hpp"

namespace tessaphone::FrenchPhonology {

namespace {

// Vowel scalars of the voices' notation; a nasal vowel is one of these followed by a separate
// combining tilde scalar.
constexpr std::array<char32_t, 13> vowelTable = {U'a', U'e', U'i', U'o', U'u', U'y', U'ø',
                                                 U'œ', U'ɛ', U'ɔ', U'ɑ', U'ə', U'ɜ'};
constexpr std::array<char32_t, 20> consonantTable = {U'b', U'd', U'f', U'ɡ', U'k', U'l', U'm', U'n', U'p', U's',
                                                     U't', U'v', U'z', U'ʃ', U'ʒ', U'ʁ', U'j', U'w', U'ɲ', U'ŋ'};
constexpr std::array<char32_t, 3> onsetSecondTable = {U'ʁ', U'l', U'j'};
static_assert(vowelTable.size() == 13 && consonantTable.size() == 20 && onsetSecondTable.size() == 3);

constexpr char32_t tilde = U'\u0303';
constexpr char32_t schwa = U'ə';

template <size_t N>
bool contains(const std::array<char32_t, N>& table, char32_t c) {
    for (const char32_t member : table)
        if (member == c) return true;
    return false;
}

// Searching resumes after the inserted text, so a replacement that contains `from` is not
// rescanned.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Compiled once; indices 0 and 1 serve step 2 of mapToEspeak, 2 step 4, 3 step 5, 4 to 6 step 7
// and 7 step 8.
const platform::text::Regex& regex(int which) {
    static const std::array<platform::text::Regex, 8> patterns = {
        platform::text::Regex("b[tsc]"),
        platform::text::Regex("p(?=[tsk])"),
        platform::text::Regex("e(ll|ss|tt|nn|mm|rr)"),
        platform::text::Regex("o(mm|nn|pp|ll|tt|rr|ff|cc)"),
        platform::text::Regex("ɲ(?!$)"),
        platform::text::Regex("(?<=[aeɛ])ɲ$"),
        platform::text::Regex("(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])"),
        platform::text::Regex("[ôû][^aeiouyéèêàâîôû]*e?s?$"),
    };
    return patterns[static_cast<size_t>(which)];
}

bool isPlainVowelLetter(std::string_view c) {
    return c == "a" || c == "e" || c == "i" || c == "o" || c == "u" || c == "y";
}

}  // namespace

bool isVowel(char32_t scalar) { return contains(vowelTable, scalar); }
bool isConsonant(char32_t scalar) { return contains(consonantTable, scalar); }
bool isOnsetSecond(char32_t scalar) { return contains(onsetSecondTable, scalar); }

// Index of the last vowel, stepping back over a schwa to the vowel before it when there is one; -1
// when there is no vowel. For "pɔʁtə" it gives 1, the ɔ.
int64_t lastVowelIndex(std::u32string_view p) {
    for (int64_t i = static_cast<int64_t>(p.size()) - 1; i >= 0; --i) {
        if (!isVowel(p[static_cast<size_t>(i)])) continue;
        if (p[static_cast<size_t>(i)] != schwa) return i;
        for (int64_t j = i - 1; j >= 0; --j)
            if (isVowel(p[static_cast<size_t>(j)])) return j;
        return i;
    }
    return -1;
}

// Rewrites one word's IPA with spelling-aware rules applied in order; `word` is the written form,
// and an empty one, as for elided prefixes, fails every spelling test so only the phoneme-only
// rules apply.
std::string mapToEspeak(std::string_view phonemes, std::string_view word) {
    // 1. Symbols.
    std::string s(phonemes);
    replaceAll(s, "g", "ɡ");
    replaceAll(s, "ɥ", "y");
    replaceAll(s, "ʼ", "");
    replaceAll(s, "‿", "");

    // 2. A "p" before t, s or k is a b in spellings with bt, bs, bc.
    if (regex(0).isMatch(word))
        if (const auto match = regex(1).firstMatch(s)) s.replace(match->range.location, match->range.length, "b");

    // 3. The schwa of a first syllable spelled consonant + "e".
    std::u32string p = platform::text::scalars(s);
    const auto c = platform::text::characters(word);
    // For "petit" read "pti", the letters p, e, t qualify and "pt" is not an onset cluster, so a
    // schwa is inserted to give "pəti".
    if (p.size() >= 2 && c.size() >= 3 && c[1] == "e" && !isPlainVowelLetter(c[0]) && !isPlainVowelLetter(c[2]) &&
        c[2] != "s" && c[2] != "x" && c[2] != "z" && (c.size() == 3 || c[2] != c[3]) && isConsonant(p[0]) &&
        isConsonant(p[1]) && !isOnsetSecond(p[1]))
        p.insert(p.begin() + 1, schwa);

    // 4. An open e before a double consonant.
    s = platform::text::fromScalars(p);
    // Each doubled consonant after "e" in the spelling opens the first matching "e" in the
    // phonemes: "belle" turns "bel" into "bɛl"; for "rr" the phonemes are searched for "ʁ".
    for (const auto& match : regex(2).matches(word)) {
        const auto pair = match.group(word, 1);
        if (!pair) continue;
        const std::string f = *pair == "rr" ? "ʁ" : std::string(pair->substr(0, 1));
        if (const auto at = s.find("e" + f); at != std::string::npos) s.replace(at, 1, "ɛ");
    }

    // 5. Vowel qualities.
    p = platform::text::scalars(s);
    const auto n = static_cast<int64_t>(p.size());
    const int64_t last = lastVowelIndex(p);
    const bool keepOpenO = regex(3).isMatch(word);
    const bool wordHasOe = word.find("œ") != std::string_view::npos;
    for (int64_t i = 0; i < n; ++i) {
        const auto at = static_cast<size_t>(i);
        const bool hasNext = i + 1 < n;
        const char32_t next = hasNext ? p[at + 1] : U'\0';
        if (hasNext && next == tilde) continue;
        // A non-final œ becomes ø; in the final syllable it does so only before v, p, t or b and
        // only when the spelling has no "œ".
        if (p[at] == U'œ') {
            if (i < last) p[at] = U'ø';
            else if (hasNext && (next == U'v' || next == U'p' || next == U't' || next == U'b') && !wordHasOe) p[at] = U'ø';
        } else if (p[at] == U'ɔ' && i < last) {
            const bool closed = i + 2 < n && isConsonant(next) && isConsonant(p[at + 2]) && !isOnsetSecond(p[at + 2]);
            if (!closed && !keepOpenO) p[at] = U'o';
        }
    }

    // 6. A schwa between vowel-consonant and consonant-vowel falls.
    if (p.size() >= 5)
        for (size_t i = 2; i + 2 < p.size(); ++i)
            if (p[i] == schwa && isConsonant(p[i - 1]) && isConsonant(p[i + 1]) && isVowel(p[i - 2]) && isVowel(p[i + 2]))
                p.erase(p.begin() + static_cast<ptrdiff_t>(i));

    // 7. Palatal nasal and glide.
    s = platform::text::fromScalars(p);
    // A ɲ that is not final becomes "nj", as does a final one after a, e or ɛ; "ij" after an
    // obstruent-plus-liquid onset and before a vowel loses its "j", so "pʁijɛʁ" becomes "pʁiɛʁ".
    s = regex(4).replaceAll(s, "nj");
    s = regex(5).replaceAll(s, "nj");
    s = regex(6).replaceAll(s, "i");

    // 8. Long ô and û.
    if (regex(7).isMatch(word)) {
        p = platform::text::scalars(s);
        const int64_t index = lastVowelIndex(p);
        if (index >= 0 && (p[static_cast<size_t>(index)] == U'o' || p[static_cast<size_t>(index)] == U'y')) {
            p.insert(p.begin() + index + 1, U'ː');
            s = platform::text::fromScalars(p);
        }
    }
    return s;
}

}  // namespace tessaphone::FrenchPhonology
