// Words the lexicon lacks, and the phoneme helpers the clause phonemizer shares with them.
#include <array>

#include "toolkit/TTS/VantryTts/G2p/VantryTtsG2p.hpp"
#include "toolkit/TTS/VantryTts/G2p/VantryTtsText.hpp"

namespace tessaphone {

namespace {

using VantryTtsText::characters;

// Vowel symbols, one character each and both ASCII and IPA letters, that isVowel compares against.
constexpr std::array<std::string_view, 19> kVowels = {"a", "e", "i", "o", "u", "æ", "ɑ", "ɐ", "ɔ", "ə",
                                                      "ɛ", "ɜ", "ɪ", "ʊ", "ʌ", "ʉ", "ɒ", "ɚ", "ᵻ"};
// Stress marks: firstPhone skips them, and letterNameWithStress strips and reinserts them.
constexpr std::string_view kPrimary = "ˈ";
constexpr std::string_view kSecondary = "ˌ";

bool isStressMark(std::string_view character) { return character == kPrimary || character == kSecondary; }

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

namespace vantrytts_detail {
// Exact match against kVowels, so the argument must be one whole character, not a longer string.
bool isVowel(std::string_view character) {
    for (const auto vowel : kVowels) {
        if (character == vowel) return true;
    }
    return false;
}
}  // namespace vantrytts_detail

// Returns the first character of a pronunciation that is not a stress mark: "ˈɛks…" gives "ɛ". An
// empty string, or one made only of marks, gives nullopt.
std::optional<std::string> VantryTtsG2p::firstPhone(std::string_view pron) {
    for (std::size_t at = 0; at < pron.size();) {
        const std::size_t length = VantryTtsText::characterLength(pron, at);
        const auto character = pron.substr(at, length);
        if (!isStressMark(character)) return std::string(character);
        at += length;
    }
    return std::nullopt;
}

// Strips every stress mark from a letter name and puts mark before its first vowel character; with
// no vowel the mark goes in front. A name "ˈeɪ" with ˌ gives "ˌeɪ", and an empty name gives the
// mark alone.
std::string VantryTtsG2p::letterNameWithStress(std::string_view name, std::string_view mark) {
    std::string bare;
    for (const auto character : characters(name)) {
        if (!isStressMark(character)) bare += character;
    }
    for (std::size_t at = 0; at < bare.size();) {
        const std::size_t length = VantryTtsText::characterLength(bare, at);
        if (vantrytts_detail::isVowel(std::string_view(bare).substr(at, length))) {
            bare.insert(at, mark);
            return bare;
        }
        at += length;
    }
    return std::string(mark) + bare;
}

// Lowercases the word, drops non-letters, and concatenates each letter's name from letters_ with
// no space. Every name takes secondary stress except the last, which takes primary: for "USA", U
// and S get ˌ and A gets ˈ. A letter missing from letters_ contributes only its mark.
std::string VantryTtsG2p::spellLetters(std::string_view word) const {
    const std::string lowered = VantryTtsText::lower(word);
    std::vector<std::string_view> kept;
    for (const auto character : characters(lowered)) {
        if (VantryTtsText::isLetter(character)) kept.push_back(character);
    }
    std::string result;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto found = letters_.find(std::string(kept[i]));
        const std::string name = found == letters_.end() ? std::string() : found->second;
        result += letterNameWithStress(name, i + 1 == kept.size() ? kPrimary : kSecondary);
    }
    return result;
}

// Plural and possessive ending: "ɪz" after s, z, ʃ or ʒ; "s" after p, t, k, f or θ; "z" otherwise,
// so "kæt" gives "kæts". Empty input gives empty output.
std::string VantryTtsG2p::suffixS(std::string_view pron) {
    if (pron.empty()) return std::string();
    const auto last = VantryTtsText::lastCharacter(pron);
    std::string result(pron);
    if (last == "s" || last == "z" || last == "ʃ" || last == "ʒ") return result + "ɪz";
    if (last == "p" || last == "t" || last == "k" || last == "f" || last == "θ" || last == "s" || last == "ʃ") {
        return result + "s";
    }
    return result + "z";
}

// Splits a word at case changes. A capital run followed by lowercase or an apostrophe gives its
// last capital to the next part, so "XMLParser" gives "XML" and "Parser". A run at the end, or
// before any other character, stays whole. "iPhone" gives "i" and "Phone".
std::vector<std::string> VantryTtsG2p::camelParts(std::string_view word) {
    const auto cs = characters(word);
    const std::size_t n = cs.size();
    std::vector<std::string> parts;
    std::string current;
    std::size_t i = 0;
    while (i < n) {
        if (VantryTtsText::isUpper(cs[i])) {
            std::size_t j = i;
            while (j < n && VantryTtsText::isUpper(cs[j])) ++j;
            std::string run;
            for (std::size_t k = i; k < j; ++k) run += cs[k];
            if (j == n) {
                parts.push_back(run);
                break;
            }
            if (VantryTtsText::isLower(cs[j]) || cs[j] == "'") {
                const auto lastLength = cs[j - 1].size();
                if (j - i > 1) parts.push_back(run.substr(0, run.size() - lastLength));
                current = run.substr(run.size() - lastLength);
                i = j;
            } else {
                parts.push_back(run);
                i = j;
                continue;
            }
        }
        current += cs[i];
        ++i;
        while (i < n && (VantryTtsText::isLower(cs[i]) || cs[i] == "'")) current += cs[i++];
        parts.push_back(current);
        current.clear();
    }
    // Drops any empty parts before returning.
    std::erase_if(parts, [](const std::string& part) { return part.empty(); });
    return parts;
}

// Guesses an out-of-lexicon word: a known stem plus an s ending, then letter spelling for all
// capitals, then camel-case parts.
std::string VantryTtsG2p::oovPron(std::string_view word) const {
    const std::string w = VantryTtsText::lower(VantryTtsText::apostrophes(word));
    // "'s" and "s'" are tried before a bare "s", so "cat's" looks up "cat", not "cat'"; the stem's
    // mid form then takes suffixS.
    for (const std::string_view ending : {std::string_view("'s"), std::string_view("s'")}) {
        if (!endsWith(w, ending)) continue;
        if (const Row* row = lookup(std::string_view(w).substr(0, w.size() - ending.size()))) return suffixS(row->mid);
    }
    if (endsWith(w, "s")) {
        if (const Row* row = lookup(std::string_view(w).substr(0, w.size() - 1))) return suffixS(row->mid);
    }
    // More than one character, all upper case and no ASCII apostrophe: spelled out letter by
    // letter.
    if (characters(word).size() > 1 && VantryTtsText::upper(word) == word && word.find('\'') == std::string_view::npos) {
        return spellLetters(word);
    }
    const auto parts = camelParts(word);
    // A word that does not split into parts, such as an unknown lowercase word, is spelled out.
    if (parts.size() < 2) return spellLetters(word);
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& part = parts[i];
        std::string pron;
        // Single-letter parts are read as the letter name with primary stress. Other parts use
        // their lexicon mid form or, failing that, a recursive guess. Parts are joined by spaces.
        if (characters(part).size() == 1 && VantryTtsText::isLetter(part)) {
            const auto found = letters_.find(VantryTtsText::lower(part));
            pron = letterNameWithStress(found == letters_.end() ? std::string() : found->second, kPrimary);
        } else if (const Row* row = lookup(part)) {
            pron = row->mid;
        } else {
            pron = oovPron(part);
        }
        if (i > 0) result += " ";
        result += pron;
    }
    return result;
}

}  // namespace tessaphone
