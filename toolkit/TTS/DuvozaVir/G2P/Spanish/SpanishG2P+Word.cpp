// Spanish word phonology: folding, letters to segments, syllables, stress and the written word.

#include <algorithm>
#include <array>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Normalization.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Spanish/SpanishG2P.hpp"

namespace tessaphone::SpanishG2P {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;
// Vowel plus glide pairs with their written symbol. nucleus uses them when a nucleus ends in such
// a pair, e.g. the vowel a and the glide i give "I".
constexpr std::array<Pair, 7> fallingDiphthongs = {
    {{"ai", "I"}, {"au", "W"}, {"ei", "A"}, {"oi", "oɪ"}, {"eu", "eʊ"}, {"ui", "uj"}, {"ou", "oʊ"}}};
// Consonant pairs that may open a syllable together. syllabify moves both to the next onset, so
// "otro" splits as o-tɾo.
constexpr std::array<Pair, 13> onsetClusters = {{{"p", "ɾ"}, {"b", "ɾ"}, {"t", "ɾ"}, {"d", "ɾ"}, {"k", "ɾ"},
                                                 {"ɡ", "ɾ"}, {"f", "ɾ"}, {"p", "l"}, {"b", "l"}, {"k", "l"},
                                                 {"ɡ", "l"}, {"f", "l"}, {"t", "l"}}};
constexpr std::array<std::string_view, 11> vowelLetters = {"a", "e", "i", "o", "u", "á", "é", "í", "ó", "ú", "ü"};
// The letters foldForeign keeps unchanged. All are lowercase, so it expects lowercase input.
constexpr std::array<std::string_view, 33> spanishLetters = {
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q",
    "r", "s", "t", "u", "v", "w", "x", "y", "z", "á", "é", "í", "ó", "ú", "ü", "ñ"};

template <size_t N>
bool in(const std::array<std::string_view, N>& set, std::string_view c) {
    return std::find(set.begin(), set.end(), c) != set.end();
}

// The letters before which c and g soften.
bool frontVowelLetter(std::string_view c) { return c == "e" || c == "i" || c == "é" || c == "í"; }

// ü folds to u like ú. segment records the accent separately.
std::string_view stripAccent(std::string_view c) {
    if (c == "á") return "a";
    if (c == "é") return "e";
    if (c == "í") return "i";
    if (c == "ó") return "o";
    if (c == "ú" || c == "ü") return "u";
    return c;
}

// Glides are written as j and w; vowels and consonants as their phone.
std::string written(const Segment& segment) {
    if (segment.kind != SegmentKind::glide) return segment.phone;
    return segment.phone == "i" ? "j" : "w";
}

std::string joinedPhones(const std::vector<size_t>& indices, const std::vector<Segment>& segments) {
    std::string out;
    for (const size_t i : indices) out += segments[i].phone;
    return out;
}

std::string wordWithoutMente(std::string_view lowered, Stress stress);

}  // namespace

// Keeps Spanish letters. Any other character is decomposed and stripped of diacritics, and what
// remains is kept only if it is made of Spanish letters: "è" becomes "e" and "ß" is dropped.
// Uppercase letters are not in spanishLetters, so callers pass lowercase text.
std::string foldForeign(std::string_view word) {
    std::string out;
    for (const auto c : platform::text::characters(word)) {
        if (in(spanishLetters, c)) {
            out += c;
            continue;
        }
        std::string rest;
        for (const char32_t scalar : platform::text::scalars(platform::text::nfd(c)))
            if (!platform::text::scalar::isDiacritic(scalar)) platform::text::appendUtf8(rest, scalar);
        if (rest.empty()) continue;
        const auto restCharacters = platform::text::characters(rest);
        if (std::all_of(restCharacters.begin(), restCharacters.end(), [](std::string_view r) { return in(spanishLetters, r); }))
            out += rest;
    }
    return out;
}

// Turns letter characters into phones left to right; digraphs and a silent u advance i past the
// letter they consume. i, u and ü start as glides, while a, e, o and the accented í, ú are vowels.
// syllabify settles the glides later.
std::vector<Segment> segment(const std::vector<std::string>& c) {
    std::vector<Segment> s;
    const size_t n = c.size();
    auto next = [&](size_t i, size_t ahead = 1) -> std::string_view { return i + ahead < n ? std::string_view(c[i + ahead]) : ""; };
    auto consonant = [&](std::string phone) { s.push_back({std::move(phone), SegmentKind::consonant, false}); };
    for (size_t i = 0; i < n; ++i) {
        const std::string_view l = c[i];
        if (l == "a" || l == "e" || l == "o" || l == "á" || l == "é" || l == "ó") {
            s.push_back({std::string(stripAccent(l)), SegmentKind::vowel, stripAccent(l) != l});
        } else if (l == "í" || l == "ú") {
            s.push_back({std::string(stripAccent(l)), SegmentKind::vowel, true});
        } else if (l == "i" || l == "u" || l == "ü") {
            s.push_back({std::string(stripAccent(l)), SegmentKind::glide, false});
        } else if (l == "y") {
            // A word-final y after u makes that u the vowel and y the consonant j, as in "muy";
            // otherwise a final y is a glide, as in "hoy".
            if (i + 1 == n) {
                if (!s.empty() && s.back().phone == "u") {
                    s.back().kind = SegmentKind::vowel;
                    consonant("j");
                } else {
                    s.push_back({"i", SegmentKind::glide, false});
                }
            } else if (in(vowelLetters, next(i))) {
                consonant("ʝ");
            } else {
                s.push_back({"i", SegmentKind::glide, false});
            }
        } else if (l == "c") {
            if (next(i) == "h") {
                consonant("ʧ");
                ++i;
            } else {
                consonant(frontVowelLetter(next(i)) ? "θ" : "k");
            }
        } else if (l == "q") {
            consonant("k");
            if (next(i) == "u") ++i;
        } else if (l == "g") {
            // A word-final g after n is not sounded and turns the n into ŋ.
            if (i + 1 == n && !s.empty() && s.back().phone == "n") {
                s.back().phone = "ŋ";
            } else if (frontVowelLetter(next(i))) {
                consonant("x");
            } else if (next(i) == "u" && frontVowelLetter(next(i, 2))) {
                consonant("ɡ");
                ++i;
            } else {
                consonant("ɡ");
            }
        } else if (l == "j") {
            consonant("x");
        } else if (l == "h") {
            // h is silent. Inside a word it still yields an empty consonant, which stops syllabify
            // from joining the letters on either side into one nucleus.
            if (i != 0 && i + 1 != n) consonant("");
        } else if (l == "l") {
            if (next(i) == "l") {
                consonant("ʎ");
                ++i;
            } else {
                consonant("l");
            }
        } else if (l == "r") {
            // rr, and r at the start or after n, l or s, are trilled; any other r is a tap.
            if (next(i) == "r") {
                consonant("r");
                ++i;
            } else if (i == 0 || (!s.empty() && (s.back().phone == "n" || s.back().phone == "l" || s.back().phone == "s"))) {
                consonant("r");
            } else {
                consonant("ɾ");
            }
        } else if (l == "ñ") {
            consonant("ɲ");
        } else if (l == "v") {
            consonant("b");
        } else if (l == "z") {
            consonant("θ");
        } else if (l == "x") {
            consonant("k");
            consonant("s");
        } else {
            // Any other letter stands for itself, e.g. b, d, f.
            consonant(std::string(l));
        }
    }
    return s;
}

// Groups segment indices into syllables. It first settles each glide as vowel or glide, changing
// segment kinds in place. Returns nullopt for no segments, or when there is no vowel or glide at
// all.
std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& s) {
    const size_t n = s.size();
    if (n == 0) return std::nullopt;
    auto is = [&](size_t k, SegmentKind kind) { return s[k].kind == kind; };
    // A glide that is alone or comes before a consonant at the start is a vowel, as the u of "un".
    if (is(0, SegmentKind::glide) && (n == 1 || is(1, SegmentKind::consonant))) s[0].kind = SegmentKind::vowel;
    for (size_t k = 1; k < n; ++k) {
        if (!is(k, SegmentKind::glide)) continue;
        // A final glide after a consonant ("casi") and a glide between consonants ("sin") are
        // vowels.
        if (k + 1 == n) {
            if (is(k - 1, SegmentKind::consonant)) s[k].kind = SegmentKind::vowel;
        } else if (is(k - 1, SegmentKind::consonant) && is(k + 1, SegmentKind::consonant)) {
            s[k].kind = SegmentKind::vowel;
        }
    }
    // A glide after l, r or ɾ and before a vowel becomes a vowel when the liquid begins the word,
    // follows a consonant or is the trill: "prior" splits as pɾi-oɾ.
    for (size_t k = 1; k + 1 < n; ++k) {
        const auto& before = s[k - 1].phone;
        if (is(k, SegmentKind::glide) && is(k + 1, SegmentKind::vowel) && (before == "l" || before == "r" || before == "ɾ") &&
            (k == 1 || is(k - 2, SegmentKind::consonant) || before == "r"))
            s[k].kind = SegmentKind::vowel;
    }
    // Of two glides in a row the second becomes a vowel, so "ui" is u glide then i vowel.
    if (n >= 2)
        for (size_t k = 1; k < n; ++k)
            if (is(k, SegmentKind::glide) && is(k - 1, SegmentKind::glide)) s[k].kind = SegmentKind::vowel;

    // A nucleus is a run of non-consonants, and a second vowel in the run starts a new nucleus.
    // Glides therefore join the vowel beside them, while two vowels such as "ea" split into two.
    std::vector<std::vector<size_t>> nuclei;
    bool inRun = false;
    bool runHasVowel = false;
    for (size_t k = 0; k < n; ++k) {
        if (is(k, SegmentKind::consonant)) {
            inRun = false;
            continue;
        }
        const bool vowel = is(k, SegmentKind::vowel);
        if (!inRun || (vowel && runHasVowel)) {
            nuclei.emplace_back();
            runHasVowel = false;
            inRun = true;
        }
        nuclei.back().push_back(k);
        runHasVowel = runHasVowel || vowel;
    }
    if (nuclei.empty()) return std::nullopt;

    std::vector<Syllable> syllables(nuclei.size());
    // Consonants before the first nucleus open the first syllable.
    for (size_t k = 0; k < nuclei.front().front(); ++k) syllables[0].onset.push_back(k);
    for (size_t j = 0; j < nuclei.size(); ++j) {
        syllables[j].nucleus = nuclei[j];
        const size_t from = nuclei[j].back() + 1;
        const size_t to = j + 1 < nuclei.size() ? nuclei[j + 1].front() : n;
        std::vector<size_t> between;
        for (size_t k = from; k < to; ++k) between.push_back(k);
        // All consonants after the last nucleus close the word.
        if (j + 1 == nuclei.size()) {
            syllables[j].coda = between;
            break;
        }
        // Between two nuclei one consonant goes to the next onset, or the last two if they form an
        // onset cluster; the rest stay as coda. Example: m, b, ɾ in "hombre" gives coda m and
        // onset bɾ.
        size_t toNext = between.size() <= 1 ? between.size() : 1;
        if (between.size() >= 2) {
            const Pair pair{s[between[between.size() - 2]].phone, s[between.back()].phone};
            if (std::find(onsetClusters.begin(), onsetClusters.end(), pair) != onsetClusters.end()) toNext = 2;
        }
        syllables[j].coda.assign(between.begin(), between.end() - static_cast<ptrdiff_t>(toNext));
        syllables[j + 1].onset.assign(between.end() - static_cast<ptrdiff_t>(toNext), between.end());
    }
    return syllables;
}

// An accented vowel decides first. Otherwise a word ending in a vowel, n or s is stressed on the
// second-last syllable and any other word on the last. Example: "casa" gives 0 of 2, while "papel"
// and "estoy" give the last.
size_t stressedSyllable(std::string_view word, const std::vector<Segment>& segments, const std::vector<Syllable>& syllables) {
    for (size_t j = 0; j < syllables.size(); ++j)
        for (const size_t k : syllables[j].nucleus)
            if (segments[k].accented) return j;
    if (syllables.size() == 1) return 0;
    static constexpr std::string_view penultimateEndings[] = {"a", "e", "i", "o", "u", "n", "s"};
    const auto chars = platform::text::characters(word);
    const bool penultimate = !chars.empty() && std::find(std::begin(penultimateEndings), std::end(penultimateEndings),
                                                         chars.back()) != std::end(penultimateEndings);
    return penultimate ? syllables.size() - 2 : syllables.size() - 1;
}

// Splits a nucleus into what is written before the stress mark and what comes after. A nucleus
// ending in a vowel plus glide from fallingDiphthongs puts the pair's symbol second and any
// earlier glides first: u, a, i gives {"w", "I"}. Otherwise the split is at the first vowel: i, e
// gives {"j", "e"}.
std::pair<std::string, std::string> nucleus(const Syllable& syllable, const std::vector<Segment>& segments) {
    const auto& nuc = syllable.nucleus;
    if (nuc.size() >= 2) {
        const auto& last = segments[nuc.back()];
        const auto& before = segments[nuc[nuc.size() - 2]];
        if (last.kind == SegmentKind::glide && before.kind == SegmentKind::vowel) {
            const std::string key = before.phone + last.phone;
            for (const auto& [k, symbol] : fallingDiphthongs)
                if (k == key) {
                    std::string first;
                    for (size_t i = 0; i + 2 < nuc.size(); ++i) first += written(segments[nuc[i]]);
                    return {first, std::string(symbol)};
                }
        }
    }
    // With no vowel in the nucleus, the last segment goes second.
    size_t split = nuc.size() - 1;
    for (size_t i = 0; i < nuc.size(); ++i)
        if (segments[nuc[i]].kind == SegmentKind::vowel) {
            split = i;
            break;
        }
    std::pair<std::string, std::string> parts;
    for (size_t i = 0; i < nuc.size(); ++i) (i < split ? parts.first : parts.second) += written(segments[nuc[i]]);
    return parts;
}

namespace {

// Folds, segments and syllabifies the word, then writes each syllable as onset, leading glides,
// stress mark, the rest of the nucleus and coda. A word with no syllable is its phones run
// together without marks.
std::string wordWithoutMente(std::string_view lowered, Stress stress) {
    const auto folded = foldForeign(lowered);
    auto segments = segment(platform::text::characterStrings(folded));
    const auto syllables = syllabify(segments);
    if (!syllables) {
        std::string out;
        for (const auto& s : segments) out += s.phone;
        return out;
    }
    const size_t m = stressedSyllable(lowered, segments, *syllables);
    std::string out;
    for (size_t j = 0; j < syllables->size(); ++j) {
        const auto& syllable = (*syllables)[j];
        auto [first, second] = nucleus(syllable, segments);
        std::string mark;
        if (stress == Stress::primary) {
            if (j == m) mark = "ˈ";
            else if (j % 2 == 0 && j + 1 < m) mark = "ˌ";
            // A stressed e before n opens to ɛ when the n is followed by another coda consonant or
            // by a consonant in the next syllable.
            if (j == m && second == "e" && !syllable.coda.empty() && segments[syllable.coda.front()].phone == "n") {
                const bool followedByOnset = j + 1 < syllables->size() && !(*syllables)[j + 1].onset.empty();
                if (syllable.coda.size() > 1 || followedByOnset) second = "ɛ";
            }
        } else if (stress == Stress::secondary && j == m) {
            mark = "ˌ";
        }
        out += joinedPhones(syllable.onset, segments) + first + mark + second + joinedPhones(syllable.coda, segments);
    }
    return out;
}

}  // namespace

// Composes and lowercases the word, peels any -mente, and appends one "mˈente" for each suffix
// peeled.
std::string phonemizeWord(std::string_view word, Stress stress) {
    std::string lowered = platform::text::lowercased(platform::text::nfc(word));
    // Adverbs in -mente keep the stress of their adjective and add their own: each trailing "mente" is
    // peeled in a loop (a word of many repeats would otherwise nest one call per repeat).
    size_t repeats = 0;
    if (stress == Stress::primary) {
        auto count = platform::text::characterCount(lowered);
        // At least two characters must remain, so "mente" and "amente" are left whole, while
        // "rápidamente" (11 characters) becomes "rápida" with one repeat.
        while (count >= 7 && lowered.ends_with("mente")) {
            lowered.resize(lowered.size() - 5);
            count -= 5;
            ++repeats;
        }
    }
    std::string out = wordWithoutMente(lowered, stress);
    for (size_t i = 0; i < repeats; ++i) out += "mˈente";
    return out;
}

}  // namespace tessaphone::SpanishG2P
