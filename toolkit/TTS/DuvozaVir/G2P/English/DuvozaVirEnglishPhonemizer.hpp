#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/TTS/Shared/LexiconAssetCache.hpp"

namespace tessaphone {

/// English text (already normalised) to the Misaki phoneme string of the Kokoro and Tolvane voices:
/// each word's phonemes without separators, words separated by single spaces, known punctuation
/// attached to the preceding word. A word's pronunciation comes from the custom lexicon, the two
/// lexicons, letter names of initialisms, compound and possessive rules, and last the caller's
/// neural fallback. An immutable value, usable from any thread.
class DuvozaVirEnglishPhonemizer {
public:
    /// Called with the key of a word no other source pronounces; returns its tokens, or absent. May
    /// throw: the error ends the whole `phonemize` call.
    using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string& key)>;

    DuvozaVirEnglishPhonemizer(PhonemeLexicon wordToPhonemes, PhonemeLexicon caseSensitiveWordToPhonemes,
                               std::unordered_map<std::string, std::string> customLexicon,
                               std::set<std::string> allowedPunctuation, bool british);

    const PhonemeLexicon& wordToPhonemes() const { return wordToPhonemes_; }
    const PhonemeLexicon& caseSensitiveWordToPhonemes() const { return caseSensitiveWordToPhonemes_; }
    const std::unordered_map<std::string, std::string>& customLexicon() const { return customLexicon_; }
    const std::set<std::string>& allowedPunctuation() const { return allowedPunctuation_; }
    bool british() const { return british_; }

    /// The phoneme string; throws DuvozaVirError inputProcessingFailed for empty text or text that
    /// yields no phonemes, and the fallback's error.
    std::string phonemize(std::string_view text, const Fallback& fallback) const;

    static std::string normalizeApostrophes(std::string_view text);
    static std::vector<std::string> splitWords(std::string_view text);
    /// Whether the apostrophe at `index` of the characters starts one of "'cause", "'em", "'til",
    /// "'tis", "'twas", "'twere".
    static bool startsKnownLeadingApostropheWord(const std::vector<std::string_view>& characters, size_t index);
    /// Lower case, keeping only letters, marks, decimal digits and "'".
    static std::string normalizeKey(std::string_view word);
    /// The possessive ending after a pronunciation: "s", "z", "ɪz" (British) or "ᵻz".
    static std::string clitic(std::string_view phonemes, bool british);

    std::optional<std::string> resolveWord(std::string_view word, bool allowFallback, const Fallback& fallback) const;
    std::optional<std::string> lookupMisakiWord(std::string_view word) const;
    std::optional<std::string> spellAsLetterNames(std::string_view word) const;

private:
    /// A word with its key and lower-case form, computed once (a possessive's base is a prefix of
    /// each: "'s" stays "'s" in both).
    struct Forms {
        std::string_view word;
        std::string_view key;
        std::string_view lowered;
        size_t firstHyphen = std::string_view::npos;

        bool hasHyphen() const { return firstHyphen < word.size(); }
        /// The forms without the last two characters ("'s").
        Forms withoutPossessive() const {
            return {word.substr(0, word.size() - 2), key.substr(0, key.size() - 2),
                    lowered.substr(0, lowered.size() - 2), firstHyphen};
        }
    };

    std::optional<std::string> resolveBeforePossessive(const Forms& forms, bool allowFallback, const Fallback& fallback,
                                                       bool& compoundFailed) const;
    std::optional<std::string> resolvePossessive(const Forms& forms, const Fallback& fallback) const;
    std::optional<std::string> lookupMisaki(const Forms& forms) const;
    std::optional<std::string> resolveWholeCompoundPossessive(const Forms& forms) const;
    std::optional<std::string> resolveHyphenatedCompound(std::string_view word, bool allowFallback,
                                                         const Fallback& fallback) const;
    const std::vector<std::string>* find(const PhonemeLexicon& lexicon, std::string_view key) const;
    const std::string* findCustom(std::string_view key) const;

    PhonemeLexicon wordToPhonemes_;
    PhonemeLexicon caseSensitiveWordToPhonemes_;
    std::unordered_map<std::string, std::string> customLexicon_;
    std::set<std::string> allowedPunctuation_;
    bool british_ = false;
    /// The longest key of the three maps, in bytes: longer strings are never looked up.
    size_t longestKey_ = 0;
};

}  // namespace tessaphone
