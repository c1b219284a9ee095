#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tessaphone {

/// The VantryTTS English front end: lexicon-and-rules grapheme-to-phoneme conversion without a
/// neural model. Its tables are built once from a raw-DEFLATE pronunciation lexicon and an
/// auxiliary JSON file (phrases, homographs, flag-word sets, letter names) and then only read, so
/// one value may serve any number of threads. The pronunciation of each word is chosen clause by
/// clause from the context it stands in; words the lexicon lacks are pronounced from their
/// endings, capitals, camel-case parts or letter names.
class VantryTtsG2p {
public:
    /// One lexicon entry: the default pronunciation and its context forms.
    struct Row {
        std::string mid;
        std::optional<std::string> final;
        std::optional<std::string> unstr;
        std::optional<std::string> vowel;
        std::optional<std::string> pause;
        std::optional<std::string> start;
        std::optional<std::string> rvar;
    };

    /// One multi-word entry.
    struct PhraseEntry {
        std::optional<std::string> mid;
        std::optional<std::string> midcap;
        std::optional<std::string> final;
        std::optional<std::string> vowel;
        std::optional<std::string> start;
        std::optional<std::string> startcap;
        std::optional<std::string> rvar;
        bool atEndOnly = false;
    };

    /// One element of a clause: a word as written, the parts of a hyphenated word, or a finished
    /// phoneme string used unchanged.
    struct Item {
        enum class Kind { word, hyph, literal };
        Kind kind = Kind::word;
        std::string text;                ///< word and literal
        std::vector<std::string> parts;  ///< hyph
        static Item word(std::string text) { return {Kind::word, std::move(text), {}}; }
        static Item hyph(std::vector<std::string> parts) { return {Kind::hyph, {}, std::move(parts)}; }
        static Item literal(std::string text) { return {Kind::literal, std::move(text), {}}; }
    };

    /// Countdowns that carry grammatical expectations from flag words to later words.
    struct Counters {
        int64_t verb = 0;
        int64_t verbS = 0;
        int64_t noun = 0;
        int64_t past = 0;
        /// "verb", "past" or "noun" as the countdowns expect for the word, or nothing.
        std::optional<std::string> homographKey(std::string_view token) const;
    };

    /// A token of the input and its code-point range (end exclusive).
    struct RawToken {
        std::string text;
        int64_t start = 0;
        int64_t end = 0;
    };

    /// The tables of the shipped resource bundle; throws VantryTtsError::tokenizerFailed("bundled
    /// G2P resources missing") when it or one of its two files cannot be found.
    VantryTtsG2p();
    /// The tables of two explicit files. Throws VantryTtsError::tokenizerFailed for a lexicon that
    /// does not inflate (or inflates past 64 MB), is not UTF-8, or an auxiliary file of the wrong
    /// shape; file and JSON syntax errors pass through as they are.
    VantryTtsG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL);

    /// Largest inflated lexicon accepted.
    static constexpr std::size_t maxLexiconBytes = 64u * 1024u * 1024u;

    // Text to phonemes.
    /// Normalises the text, then as `phonemizeNormalized`.
    std::string phonemize(std::string_view text) const;
    /// The phoneme string of already normalised text: clauses joined with their punctuation.
    std::string phonemizeNormalized(std::string_view text) const;
    /// The tokens of the text: letter runs (with apostrophes), digit runs, single other symbols.
    static std::vector<RawToken> rawTokens(std::string_view text);

    // One clause.
    /// One pronunciation per unit (a phrase covers several items); entries may be empty.
    std::vector<std::string> phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                             const std::vector<bool>& breakBefore) const;
    /// The form in which a word is looked up in the flag-word sets.
    static std::optional<std::string> flagWord(std::string_view word);
    std::string selectPhrase(const PhraseEntry& entry, const std::vector<std::string>& tokens, bool atEnd,
                             bool clauseStart, std::optional<std::string> nextFirstPhone, bool nextIsBreak) const;
    std::string selectHyph(const std::vector<std::string>& parts, const std::optional<std::string>& flag, bool atEnd,
                           bool clauseStart, std::optional<std::string> nextFirstPhone, bool nextIsBreak,
                           bool stressedAfter) const;

    // Words and phoneme helpers.
    /// The lexicon row of a word (U+2019 read as an apostrophe), else of its lower-case form.
    const Row* lookup(std::string_view word) const;
    /// The first character of a pronunciation that is not a stress mark.
    static std::optional<std::string> firstPhone(std::string_view pron);
    static std::string letterNameWithStress(std::string_view name, std::string_view mark);
    std::string spellLetters(std::string_view word) const;
    static std::string suffixS(std::string_view pron);
    static std::vector<std::string> camelParts(std::string_view word);
    std::string oovPron(std::string_view word) const;

    // Tables.
    const std::unordered_map<std::string, Row>& entries() const { return entries_; }
    const std::unordered_map<std::string, PhraseEntry>& phrases() const { return phrases_; }
    int64_t maxPhraseLength() const { return maxPhraseLength_; }
    const std::unordered_map<std::string, std::unordered_map<std::string, std::string>>& homographs() const {
        return homographs_;
    }
    const std::unordered_set<std::string>& verbf() const { return verbf_; }
    const std::unordered_set<std::string>& verbsf() const { return verbsf_; }
    const std::unordered_set<std::string>& nounf() const { return nounf_; }
    const std::unordered_set<std::string>& pastf() const { return pastf_; }
    const std::unordered_set<std::string>& verbextend() const { return verbextend_; }
    const std::unordered_set<std::string>& pauseWords() const { return pauseWords_; }
    const std::unordered_set<std::string>& allcapsWords() const { return allcapsWords_; }
    const std::unordered_map<std::string, std::string>& letters() const { return letters_; }

private:
    std::string wordPronunciation(const std::string& word, const std::optional<std::string>& key, bool atEnd,
                                  bool clauseStart, const std::optional<std::string>& nextFirstPhone,
                                  bool nextIsBreak, bool& stressedSinceUnstr) const;
    bool spelledAsCapitals(std::string_view word) const;

    std::unordered_map<std::string, Row> entries_;
    std::unordered_map<std::string, PhraseEntry> phrases_;
    int64_t maxPhraseLength_ = 1;
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> homographs_;
    std::unordered_set<std::string> verbf_;
    std::unordered_set<std::string> verbsf_;
    std::unordered_set<std::string> nounf_;
    std::unordered_set<std::string> pastf_;
    std::unordered_set<std::string> verbextend_;
    std::unordered_set<std::string> pauseWords_;
    std::unordered_set<std::string> allcapsWords_;
    std::unordered_map<std::string, std::string> letters_;
};

}  // namespace tessaphone
