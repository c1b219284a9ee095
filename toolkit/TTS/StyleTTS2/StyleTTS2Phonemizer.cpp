/*
 * Turns English text into a space-joined IPA string and its symbol ids. phonemize trims and
 * normalises the text, cuts it with splitWords, and resolves each token through a fixed chain.
 * Punctuation passes as is; letter-name overrides and initialism candidates are spelled via
 * spellAsLetterNames; other words go through lookupLexicon and then the G2P model; anything left
 * passes as its letters. Every lexicon or G2P result is run through expandMisakiShorthand. The two
 * lexicons and the G2P model are set at construction and only read afterwards.
 */
#include "toolkit/TTS/StyleTTS2/StyleTTS2Phonemizer.hpp"

#include "platform/text/CaseMapping.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/G2P/G2PModel.hpp"
#include "toolkit/TTS/Shared/EnglishInitialisms.hpp"
#include "toolkit/TTS/Shared/EnglishTextNormalizer.hpp"
#include "toolkit/TTS/Shared/ScalarTrimming.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "toolkit/TTS/StyleTTS2/StyleTTS2TextCleaner.hpp"

namespace tessaphone {

namespace {

// A character counts as punctuation when it appears as a substring of the cleaner's punctuation
// set.
bool isPunctuationSymbol(std::string_view character) {
    return StyleTTS2TextCleaner::punctuation.find(character) != std::string_view::npos;
}

bool allPunctuation(std::string_view token) {
    for (const auto character : platform::text::characters(token))
        if (!isPunctuationSymbol(character)) return false;
    return true;
}

bool isWhitespaceOrNewline(char32_t scalar) {
    return platform::text::CharacterSet::whitespacesAndNewlines().contains(scalar);
}

std::string joined(const std::vector<std::string>& tokens) {
    std::string out;
    for (const auto& token : tokens) out += token;
    return out;
}

}  // namespace

// A null g2p is replaced by G2PModel::shared(); phonemize calls g2p_ without a null check.
StyleTTS2Phonemizer::StyleTTS2Phonemizer(PhonemeLexicon wordToPhonemes, PhonemeLexicon caseSensitiveWordToPhonemes,
                                         std::shared_ptr<G2PModel> g2p)
    : wordToPhonemes_(std::move(wordToPhonemes)),
      caseSensitiveWordToPhonemes_(std::move(caseSensitiveWordToPhonemes)),
      g2p_(g2p ? std::move(g2p) : G2PModel::shared()) {}

std::string StyleTTS2Phonemizer::expandMisakiShorthand(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (const auto character : platform::text::characters(text)) {
        // Only the upper-case letters are rewritten, so lower-case a, i, o, w, y and every IPA
        // symbol pass through; for example "hAt" becomes "heɪt".
        if (character == "A") out += "e\u026A";
        else if (character == "I") out += "a\u026A";
        else if (character == "O") out += "o\u028A";
        else if (character == "W") out += "a\u028A";
        else if (character == "Y") out += "\u0254\u026A";
        else out += character;
    }
    return out;
}

std::vector<std::string> StyleTTS2Phonemizer::splitWords(std::string_view text) {
    std::vector<std::string> tokens;
    std::string current;
    const auto flush = [&] {
        if (!current.empty()) tokens.push_back(std::move(current));
        current.clear();
    };
    // Letters, numbers, apostrophes and hyphens extend the current word, and whitespace ends it.
    // Any other character also ends the word and stands as its own token, so "don't-stop!" gives
    // "don't-stop" and "!".
    for (const auto character : platform::text::characters(text)) {
        if (platform::text::isWhitespace(character) || platform::text::isNewline(character)) {
            flush();
        } else if (platform::text::isLetter(character) || platform::text::isNumber(character) || character == "'" ||
                   character == "-") {
            current += character;
        } else {
            flush();
            tokens.emplace_back(character);
        }
    }
    flush();
    return tokens;
}

std::string StyleTTS2Phonemizer::normalizeKey(std::string_view word) {
    std::string out;
    // Lower-casing happens before filtering, so "Don't!" becomes "don't". Hyphens are dropped,
    // making "re-do" the key "redo".
    for (const char32_t scalar : platform::text::scalars(platform::text::lowercased(word))) {
        if (scalar == U'\'' || platform::text::CharacterSet::letters().contains(scalar) ||
            platform::text::CharacterSet::decimalDigits().contains(scalar))
            platform::text::appendUtf8(out, scalar);
    }
    return out;
}

std::optional<std::vector<std::string>> StyleTTS2Phonemizer::lookupLexicon(std::string_view word) const {
    // The exact spelling is tried first in the case-sensitive table, so entries that differ only
    // by case win over the normalised key.
    if (const auto found = caseSensitiveWordToPhonemes_.find(std::string(word)); found != caseSensitiveWordToPhonemes_.end())
        return found->second;
    const std::string key = normalizeKey(word);
    // A word with no letters, digits or apostrophes, such as "--", has no key and is not looked
    // up.
    if (key.empty()) return std::nullopt;
    if (const auto found = caseSensitiveWordToPhonemes_.find(key); found != caseSensitiveWordToPhonemes_.end())
        return found->second;
    if (const auto found = wordToPhonemes_.find(key); found != wordToPhonemes_.end()) return found->second;
    return std::nullopt;
}

std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(std::string_view word) const {
    if (word.empty()) return std::nullopt;
    std::string out;
    bool first = true;
    for (const auto character : platform::text::characters(word)) {
        const auto found = caseSensitiveWordToPhonemes_.find(std::string(character));
        // Spelling is all or nothing: one character without a non-empty case-sensitive entry makes
        // the whole word unspellable. The letter names found are joined by single spaces.
        if (found == caseSensitiveWordToPhonemes_.end() || found->second.empty()) return std::nullopt;
        if (!first) out += ' ';
        out += expandMisakiShorthand(joined(found->second));
        first = false;
    }
    return out;
}

std::string StyleTTS2Phonemizer::phonemize(std::string_view text) const {
    const std::string_view trimmed = trimScalars(text, isWhitespaceOrNewline);
    if (trimmed.empty()) return "";
    const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(trimmed);
    const auto tokens = splitWords(normalized);
    std::vector<std::string> output;
    int64_t lexiconHits = 0;
    int64_t g2pFallbacks = 0;
    bool resolved = false;
    const auto& overrides = EnglishInitialisms::letterNameOverrides();
    for (const auto& word : tokens) {
        if (word.empty()) continue;
        if (allPunctuation(word)) {
            output.push_back(word);
            resolved = true;
            continue;
        }
        // Overrides are spelled before the lexicon is consulted. If spelling fails, the word falls
        // through to the normal lexicon lookup with only a notice logged.
        const bool isOverride = overrides.count(word) > 0;
        if (isOverride) {
            if (auto spelled = spellAsLetterNames(word)) {
                output.push_back(std::move(*spelled));
                ++lexiconHits;
                resolved = true;
                continue;
            }
            logger_.notice("Letter-name override '" + word +
                           "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
        }
        if (const auto entry = lookupLexicon(word); entry && !entry->empty()) {
            output.push_back(expandMisakiShorthand(joined(*entry)));
            ++lexiconHits;
            resolved = true;
            continue;
        }
        // Initialism candidates are spelled only after the lexicon missed, so a lexicon entry for
        // the same word takes precedence.
        if (EnglishInitialisms::isCandidate(word)) {
            if (auto spelled = spellAsLetterNames(word)) {
                output.push_back(std::move(*spelled));
                ++lexiconHits;
                resolved = true;
                continue;
            }
        }
        // G2P errors and empty results do not abort: the word is passed on as its graphemes and
        // resolved stays unchanged. Input made only of such words therefore ends in
        // phonemizationFailed.
        try {
            const auto phonemes = g2p_->phonemize(word);
            if (phonemes && !phonemes->empty()) {
                output.push_back(expandMisakiShorthand(joined(*phonemes)));
                ++g2pFallbacks;
                resolved = true;
            } else {
                logger_.notice("G2P returned nil for '" + word + "'; passing graphemes");
                output.push_back(word);
            }
        } catch (const std::exception& error) {
            logger_.warning("G2P failed for '" + word + "': " + error.what() + "; passing graphemes");
            output.push_back(word);
        }
    }
    // The counts are logged only when the word lexicon is non-empty, and spelled words are counted
    // as lexicon hits.
    if (!wordToPhonemes_.empty())
        logger_.debug("Phonemized " + std::to_string(tokens.size()) + " tokens \u2014 lexicon hits: " +
                      std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(g2pFallbacks));
    // Punctuation tokens set resolved too, so input that normalises to punctuation alone is
    // returned rather than thrown on.
    if (!resolved)
        throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                                  platform::text::prefix(text, 40) + "')");
    std::string result;
    for (size_t i = 0; i < output.size(); ++i) {
        if (i > 0) result += ' ';
        result += output[i];
    }
    return result;
}

// phonemize throws before encoding when nothing resolved, and blank text encodes the empty string.
std::vector<int32_t> StyleTTS2Phonemizer::encode(std::string_view text) const {
    return StyleTTS2TextCleaner::encode(phonemize(text), true);
}

}  // namespace tessaphone
