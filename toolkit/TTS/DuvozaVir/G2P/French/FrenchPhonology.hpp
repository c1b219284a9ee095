#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/TTS/DuvozaVir/G2P/DuvozaVirLexicon.hpp"

/// The rules of the French front end: phoneme classes, the mapping of general IPA onto the voices'
/// notation, word pronunciation and stress, acronym spelling and liaison. Pure functions on tables
/// built once.
namespace tessaphone::FrenchPhonology {

/// A word's pronunciation: from the Kokoro lexicon (already in the voices' notation) or general IPA
/// (a citation form or the neural fallback's answer) that still goes through `mapToEspeak`.
struct Pronunciation {
    enum class Kind { lexicon, ipa };
    Kind kind = Kind::ipa;
    std::string phonemes;
    bool hAspire = false;  ///< lexicon entries only

    static Pronunciation lexicon(std::string phonemes, bool hAspire) { return {Kind::lexicon, std::move(phonemes), hAspire}; }
    static Pronunciation ipa(std::string phonemes) { return {Kind::ipa, std::move(phonemes), false}; }
    bool operator==(const Pronunciation&) const = default;
};

enum class Stress { primary, secondary, none };

using Lookup = std::function<std::optional<Pronunciation>(const std::string& word)>;

bool isVowel(char32_t scalar);
bool isConsonant(char32_t scalar);
bool isOnsetSecond(char32_t scalar);

/// The index of the stressed vowel: the last vowel, skipping back over a final schwa when the word has
/// another vowel; -1 without vowels.
int64_t lastVowelIndex(std::u32string_view phonemes);

/// General IPA of a word (with its lower-case spelling, possibly empty) in the voices' notation.
std::string mapToEspeak(std::string_view phonemes, std::string_view word);

/// A citation form, else the lexicon's entry (h-aspiré when the lower-cased word is in its set).
std::optional<Pronunciation> lookup(const std::string& word, const DuvozaVirLexicon& lexicon);
/// The lexicon's entry for the word spelled exactly so (its case-sensitive table only, as for names
/// such as "Paris"; h-aspiré as in `lookup`), or nothing.
std::optional<Pronunciation> lookupExact(const std::string& word, const DuvozaVirLexicon& lexicon);

/// The word's phonemes with the requested stress, and whether it begins with an aspirated h. Unknown
/// words are silent; unknown words with "-" or "'" are made of their pieces.
std::pair<std::string, bool> wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup);

std::string addStress(std::string_view phonemes, Stress stress);
std::string stripStress(std::string_view phonemes);
bool isSpelledAcronym(std::string_view word);
std::string spell(std::string_view word);

/// One token of a French text: a word (letters, with inner "'" or "-" and a final "'") or one
/// punctuation character.
struct Token {
    std::string text;
    bool isWord = false;
    bool spaceBefore = false;
    bool operator==(const Token&) const = default;
};

/// The word and punctuation tokens of a text; digits and "_" are dropped.
std::vector<Token> tokenize(std::string_view text);
/// The fixed phrase starting at a token: how many tokens it takes and its phonemes.
std::optional<std::pair<size_t, std::string>> matchPhrase(const std::vector<Token>& tokens, size_t at);

/// A French text (already normalised) to the voices' phoneme string: stressed words separated by single
/// spaces, punctuation kept. `isLexiconEntry` tells whether the lexicon has a whole lower-cased word
/// with its apostrophe; `lookup` gives a word's pronunciation, in text order. Words are looked up
/// lower-cased, except that a word written with capitals is first given to `exactLookup` as written
/// (when there is one), and its pronunciation there wins.
std::string phonemize(std::string_view text, const std::function<bool(const std::string&)>& isLexiconEntry,
                      const Lookup& lookup, const Lookup& exactLookup = {});

/// Whether the phonemes begin (after stress marks) with a vowel, "w" or "j".
bool startsWithVowel(std::string_view phonemes);
/// The word's phonemes with its liaison consonant before a vowel, or unchanged.
std::string applyLiaison(std::string_view word, std::string_view phonemes);

}  // namespace tessaphone::FrenchPhonology
