// French word pronunciation, stress and acronym spelling.

#include <array>
#include <string_view>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/French/FrenchPhonology.hpp"

namespace tessaphone::FrenchPhonology {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Linear scan that returns the first entry whose key equals the argument byte for byte, so case
// matters.
constexpr std::array<Entry, 18> citationOverrides = {{
    {"est", "ɛ"}, {"plus", "ply"}, {"tous", "tu"}, {"un", "œ̃"}, {"six", "sis"}, {"dix", "dis"},
    {"fils", "fis"}, {"y", "i"}, {"os", "ɔs"}, {"ai", "e"}, {"es", "ɛ"}, {"as", "a"},
    {"eu", "y"}, {"eus", "y"}, {"eut", "y"}, {"août", "ut"}, {"ces", "se"}, {"pays", "pɛi"},
}};

constexpr std::array<Entry, 26> letterNames = {{
    {"a", "a"}, {"b", "be"}, {"c", "se"}, {"d", "de"}, {"e", "ə"}, {"f", "ɛf"}, {"g", "ʒe"},
    {"h", "aʃ"}, {"i", "i"}, {"j", "ʒi"}, {"k", "ka"}, {"l", "ɛl"}, {"m", "ɛm"}, {"n", "ɛn"},
    {"o", "o"}, {"p", "pe"}, {"q", "ky"}, {"r", "ɛʁ"}, {"s", "ɛs"}, {"t", "te"}, {"u", "y"},
    {"v", "ve"}, {"w", "dubləve"}, {"x", "iks"}, {"y", "iɡʁɛk"}, {"z", "zɛd"},
}};

template <size_t N>
std::optional<std::string_view> find(const std::array<Entry, N>& table, std::string_view key) {
    for (const auto& [k, v] : table)
        if (k == key) return v;
    return std::nullopt;
}

// Inserts the mark before the vowel chosen by lastVowelIndex, working on scalars so IPA symbols
// stay whole: "be" has its vowel at index 1 and becomes "bˈe". Phonemes without a vowel come back
// unchanged.
std::string withMark(std::string_view phonemes, char32_t mark) {
    auto p = platform::text::scalars(phonemes);
    const int64_t index = lastVowelIndex(p);
    if (index < 0) return std::string(phonemes);
    p.insert(p.begin() + index, mark);
    return platform::text::fromScalars(p);
}

}  // namespace

// Citation overrides win and are keyed by the exact spelling; they come back as general IPA with
// no h-aspiré flag. Only a lexicon hit consults the h-aspiré set, by the lower-cased word.
std::optional<Pronunciation> lookup(const std::string& word, const DuvozaVirLexicon& lexicon) {
    if (const auto citation = find(citationOverrides, word)) return Pronunciation::ipa(std::string(*citation));
    if (auto phonemes = lexicon.lookup(word))
        return Pronunciation::lexicon(std::move(*phonemes),
                                      lexicon.hAspireWords.count(platform::text::lowercased(word)) != 0);
    return std::nullopt;
}

std::optional<Pronunciation> lookupExact(const std::string& word, const DuvozaVirLexicon& lexicon) {
    const auto found = lexicon.caseSensitive.find(word);
    if (found == lexicon.caseSensitive.end()) return std::nullopt;
    return Pronunciation::lexicon(found->second, lexicon.hAspireWords.count(platform::text::lowercased(word)) != 0);
}

std::string addStress(std::string_view phonemes, Stress stress) {
    switch (stress) {
        case Stress::none: return std::string(phonemes);
        case Stress::primary: return withMark(phonemes, U'ˈ');
        case Stress::secondary: return withMark(phonemes, U'ˌ');
    }
    return std::string(phonemes);
}

std::string stripStress(std::string_view phonemes) {
    std::string out;
    for (const char32_t c : platform::text::scalars(phonemes))
        if (c != U'ˈ' && c != U'ˌ') platform::text::appendUtf8(out, c);
    return out;
}

std::pair<std::string, bool> wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup) {
    const auto found = lookup(word);
    if (!found) {
        if (word.find_first_of("-'") == std::string::npos) return {"", false};
        std::string joined;
        size_t start = 0;
        // Pieces are split at each "-" and "'"; clamping end to the size makes start pass the size
        // after the last piece, which ends the loop. Empty pieces are skipped and unknown ones add
        // nothing, so "aujourd'hui" joins the phonemes of "aujourd" and "hui" with no space.
        while (start <= word.size()) {
            const size_t end = std::min(word.find_first_of("-'", start), word.size());
            // Pieces contain no separator, so the recursion goes one level deep; they stay
            // unstressed so that only the joined result gets a mark.
            if (end > start) joined += wordPhonemes(word.substr(start, end - start), Stress::none, lookup).first;
            start = end + 1;
        }
        return {addStress(joined, stress), false};
    }
    if (found->kind == Pronunciation::Kind::ipa) {
        // The leading "ʼ" that marks h-aspiré in general IPA is read before mapToEspeak converts
        // the string.
        const bool hAspire = found->phonemes.starts_with("ʼ");
        return {addStress(mapToEspeak(found->phonemes, word), stress), hAspire};
    }
    // A lexicon entry that already has a primary mark keeps its own placement when primary stress
    // is asked for; otherwise its marks are stripped and the requested one is placed afresh.
    if (stress == Stress::primary && found->phonemes.find("ˈ") != std::string::npos)
        return {found->phonemes, found->hAspire};
    return {addStress(stripStress(found->phonemes), stress), found->hAspire};
}

bool isSpelledAcronym(std::string_view word) {
    // Text with any lower-case letter fails here, and text with nothing that changes when lowered,
    // such as digits, fails next.
    if (platform::text::uppercased(word) != word) return false;
    const auto lowered = platform::text::lowercased(word);
    if (lowered == word) return false;
    const auto characters = platform::text::characters(word);
    // A single capital with a letter name is spelled, except "A" and "Y", which are also French
    // words.
    if (characters.size() == 1) return find(letterNames, lowered).has_value() && word != "A" && word != "Y";
    // Longer words need at most five characters and no capital vowel, accented or not: "SNCF"
    // passes, "ONU" does not.
    if (characters.size() > 5) return false;
    static constexpr std::string_view upperVowels[] = {"A", "E", "I", "O", "U", "Y", "À", "Â", "É",
                                                       "È", "Ê", "Ë", "Î", "Ï", "Ô", "Û", "Ù", "Ü"};
    static_assert(std::size(upperVowels) == 18);
    for (const auto c : characters)
        for (const auto vowel : upperVowels)
            if (c == vowel) return false;
    return true;
}

// Characters without a letter name are skipped; names are joined with no spaces, all but the last
// with a secondary mark and the last with primary, so "p" and "c" give "pˌesˈe".
std::string spell(std::string_view word) {
    std::vector<std::string_view> names;
    for (const auto c : platform::text::characters(word))
        if (const auto name = find(letterNames, c)) names.push_back(*name);
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
        out += i + 1 < names.size() ? withMark(names[i], U'ˌ') : addStress(names[i], Stress::primary);
    return out;
}

}  // namespace tessaphone::FrenchPhonology
