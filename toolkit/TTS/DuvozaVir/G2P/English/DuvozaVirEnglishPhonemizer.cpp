/*
 * Converts English text to one space-separated phoneme string. The text is trimmed, its curly
 * apostrophes are made ASCII, and it is split into word tokens and single-character tokens. Each
 * word is resolved in turn through the custom lexicon, letter-name spelling, the two bundled
 * lexicons, hyphenated compounds and possessive peeling, with the caller's fallback G2P last.
 * Allowed punctuation is glued onto the preceding output token, and other punctuation is dropped.
 * The constructor records the longest key of all lexicons so that lookups can reject longer words
 * early. Blank input, or input that yields nothing, throws inputProcessingFailed.
 */
#include "toolkit/TTS/DuvozaVir/G2P/English/DuvozaVirEnglishPhonemizer.hpp"

#include <algorithm>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/GeneralCategory.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/ScalarProperties.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/Shared/AppLogger.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/Shared/EnglishInitialisms.hpp"

namespace tessaphone {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("DuvozaVirEnglishPhonemizer");
    return instance;
}

bool isLetterOrNumber(std::string_view c) { return platform::text::isLetter(c) || platform::text::isNumber(c); }

std::string joinedTokens(const std::vector<std::string>& tokens) {
    std::string out;
    for (const auto& token : tokens) out += token;
    return out;
}

// Returns the last whole character, not the last byte, so a multibyte symbol such as "θ" compares
// as one unit. Empty input gives an empty view.
std::string_view lastCharacter(std::string_view text) {
    if (text.empty()) return {};
    return text.substr(platform::text::characterBoundaryBefore(text, text.size()));
}

// Strips whitespace and newline characters from both ends. The result is a view into text, and
// all-blank input gives an empty view.
std::string_view trimmed(std::string_view text) {
    auto chars = platform::text::characters(text);
    size_t first = 0;
    size_t last = chars.size();
    auto blank = [](std::string_view c) { return platform::text::isWhitespace(c) || platform::text::isNewline(c); };
    while (first < last && blank(chars[first])) ++first;
    while (last > first && blank(chars[last - 1])) --last;
    if (first == last) return {};
    const auto begin = static_cast<size_t>(chars[first].data() - text.data());
    const auto end = static_cast<size_t>(chars[last - 1].data() + chars[last - 1].size() - text.data());
    return text.substr(begin, end - begin);
}

/// Whether the word ends with the possessive "'s" (any case of the "s") after a base that is not empty
/// and does not end with "'": the condition of the possessive rule.
bool peelsPossessive(std::string_view word) {
    // "it's" yields true, because the base "it" does not end in an apostrophe. "''s" yields false,
    // and "'s" alone fails the length check.
    if (word.size() < 3) return false;
    const char s = word[word.size() - 1];
    if ((s != 's' && s != 'S') || word[word.size() - 2] != '\'') return false;
    return word[word.size() - 3] != '\'';
}

}  // namespace

DuvozaVirEnglishPhonemizer::DuvozaVirEnglishPhonemizer(PhonemeLexicon wordToPhonemes,
                                                       PhonemeLexicon caseSensitiveWordToPhonemes,
                                                       std::unordered_map<std::string, std::string> customLexicon,
                                                       std::set<std::string> allowedPunctuation, bool british)
    : wordToPhonemes_(std::move(wordToPhonemes)),
      caseSensitiveWordToPhonemes_(std::move(caseSensitiveWordToPhonemes)),
      customLexicon_(std::move(customLexicon)),
      allowedPunctuation_(std::move(allowedPunctuation)),
      british_(british) {
    // Takes the longest byte length over all three lexicons. find and findCustom use it to reject
    // longer keys without building a string or hashing.
    for (const auto& [key, value] : wordToPhonemes_) longestKey_ = std::max(longestKey_, key.size());
    for (const auto& [key, value] : caseSensitiveWordToPhonemes_) longestKey_ = std::max(longestKey_, key.size());
    for (const auto& [key, value] : customLexicon_) longestKey_ = std::max(longestKey_, key.size());
}

const std::vector<std::string>* DuvozaVirEnglishPhonemizer::find(const PhonemeLexicon& lexicon,
                                                                  std::string_view key) const {
    // If the longest key is 12 bytes, a 20-byte word returns nullptr immediately.
    if (key.size() > longestKey_) return nullptr;
    const auto found = lexicon.find(std::string(key));
    return found == lexicon.end() ? nullptr : &found->second;
}

const std::string* DuvozaVirEnglishPhonemizer::findCustom(std::string_view key) const {
    if (key.size() > longestKey_ || customLexicon_.empty()) return nullptr;
    const auto found = customLexicon_.find(std::string(key));
    return found == customLexicon_.end() ? nullptr : &found->second;
}

// Words that resolve to nothing are left out. If "hi" resolves to A and "there" to B, the input
// "hi, there" gives "A, B" when "," is allowed, and "A B" otherwise.
std::string DuvozaVirEnglishPhonemizer::phonemize(std::string_view text, const Fallback& fallback) const {
    const auto trimmedText = trimmed(text);
    if (trimmedText.empty()) throw DuvozaVirError::inputProcessingFailed("(empty input)");
    const auto tokens = splitWords(normalizeApostrophes(trimmedText));
    std::vector<std::string> output;
    for (const auto& token : tokens) {
        if (token.empty()) continue;
        if (platform::text::isSingleCharacter(token) && !isLetterOrNumber(token)) {
            if (allowedPunctuation_.count(token) == 0) continue;
            // Punctuation that comes before any word becomes its own output token. Later
            // punctuation is appended to the previous token with no space.
            if (output.empty()) output.push_back(token);
            else output.back() += token;
            continue;
        }
        if (auto resolved = resolveWord(token, true, fallback)) output.push_back(std::move(*resolved));
    }
    std::string result;
    for (size_t i = 0; i < output.size(); ++i) {
        if (i > 0) result += ' ';
        result += output[i];
    }
    // Reached, for example, when the input holds only disallowed punctuation or only unresolvable
    // words.
    if (result.empty())
        throw DuvozaVirError::inputProcessingFailed("produced no phonemes for input '" + std::string(trimmedText) + "'");
    return result;
}

// When none of U+2019, U+2018 or U+02BC occurs, the text is copied unchanged. Otherwise each of
// them is replaced by an ASCII apostrophe.
std::string DuvozaVirEnglishPhonemizer::normalizeApostrophes(std::string_view text) {
    static constexpr std::string_view smart[] = {"\u2019", "\u2018", "\u02BC"};
    if (std::none_of(std::begin(smart), std::end(smart),
                     [&](std::string_view mark) { return text.find(mark) != std::string_view::npos; }))
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (const auto c : platform::text::characters(text)) {
        if (std::find(std::begin(smart), std::end(smart), c) != std::end(smart)) out += '\'';
        else out += c;
    }
    return out;
}

// Collects the letters after the apostrophe, gives up once they exceed 8 bytes, then lowercases
// them and matches the set. "'Twas" gives "twas", and "'twas" is found.
bool DuvozaVirEnglishPhonemizer::startsKnownLeadingApostropheWord(const std::vector<std::string_view>& characters,
                                                                  size_t index) {
    static const std::set<std::string, std::less<>> known = {"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
    std::string run;
    for (size_t i = index + 1; i < characters.size() && platform::text::isLetter(characters[i]); ++i) {
        run += characters[i];
        if (run.size() > 8) return false;  // longer than every known word
    }
    if (run.empty()) return false;
    return known.count("'" + platform::text::lowercased(run)) != 0;
}

// Letters, digits and "-" build words, and whitespace ends them. An apostrophe stays inside a word
// only between a word and a letter or digit ("don't"). A trailing apostrophe ("dogs'") becomes its
// own token. A leading apostrophe stays only before a known contraction. Any other character ends
// the word and becomes a token of its own.
std::vector<std::string> DuvozaVirEnglishPhonemizer::splitWords(std::string_view text) {
    const auto characters = platform::text::characters(text);
    std::vector<std::string> tokens;
    std::string buffer;
    auto endWord = [&] {
        if (!buffer.empty()) tokens.push_back(std::move(buffer));
        buffer.clear();
    };
    for (size_t i = 0; i < characters.size(); ++i) {
        const auto c = characters[i];
        if (platform::text::isWhitespace(c)) {
            endWord();
        } else if (c == "'") {
            const bool followed = i + 1 < characters.size() && isLetterOrNumber(characters[i + 1]);
            if (!buffer.empty() && followed) {
                buffer += c;
            } else if (!buffer.empty()) {
                endWord();
                tokens.emplace_back(c);
            } else if (startsKnownLeadingApostropheWord(characters, i)) {
                buffer += c;
            } else {
                tokens.emplace_back(c);
            }
        } else if (isLetterOrNumber(c) || c == "-") {
            buffer += c;
        } else {
            endWord();
            tokens.emplace_back(c);
        }
    }
    endWord();
    return tokens;
}

// Lowercases the word and keeps only letters, marks, decimal digits and the apostrophe: "Co-op!"
// becomes "coop".
std::string DuvozaVirEnglishPhonemizer::normalizeKey(std::string_view word) {
    const auto lowered = platform::text::lowercased(word);
    std::string key;
    key.reserve(lowered.size());
    for (const char32_t scalar : platform::text::scalars(lowered)) {
        const auto category = platform::text::scalar::generalCategory(scalar);
        if (platform::text::isLetterCategory(category) || platform::text::isMarkCategory(category) ||
            category == platform::text::GeneralCategory::decimalNumber || scalar == U'\'')
            platform::text::appendUtf8(key, scalar);
    }
    return key;
}

// Chooses the possessive ending from the last phoneme: "s" after p, t, k, f or θ, "ɪz" (British)
// or "ᵻz" after a sibilant, and "z" otherwise, including after an empty string.
std::string DuvozaVirEnglishPhonemizer::clitic(std::string_view phonemes, bool british) {
    const auto last = lastCharacter(phonemes);
    if (last.empty()) return "z";
    static constexpr std::string_view voiceless[] = {"p", "t", "k", "f", "θ"};
    static constexpr std::string_view sibilants[] = {"s", "z", "ʃ", "ʒ", "ʧ", "ʤ"};
    if (std::find(std::begin(voiceless), std::end(voiceless), last) != std::end(voiceless)) return "s";
    if (std::find(std::begin(sibilants), std::end(sibilants), last) != std::end(sibilants))
        return british ? "ɪz" : "ᵻz";
    return "z";
}

std::optional<std::string> DuvozaVirEnglishPhonemizer::lookupMisakiWord(std::string_view word) const {
    const auto key = normalizeKey(word);
    const auto lowered = platform::text::lowercased(word);
    return lookupMisaki({word, key, lowered, word.find('-')});
}

// The first entry found ends the search. It tries the exact word, then the key, in the
// case-sensitive lexicon, then the lowered form, then the key, in the main lexicon. If that entry
// is empty, the result is absent and later forms are not tried.
std::optional<std::string> DuvozaVirEnglishPhonemizer::lookupMisaki(const Forms& forms) const {
    const std::vector<std::string>* hit = find(caseSensitiveWordToPhonemes_, forms.word);
    if (!hit) hit = find(caseSensitiveWordToPhonemes_, forms.key);
    if (!hit) hit = find(wordToPhonemes_, forms.lowered);
    if (!hit) hit = find(wordToPhonemes_, forms.key);
    if (!hit || hit->empty()) return std::nullopt;
    return joinedTokens(*hit);
}

// Each character needs its own entry in the case-sensitive lexicon, or the whole word fails. For
// "NBA", the entries for "N", "B" and "A" are joined with spaces.
std::optional<std::string> DuvozaVirEnglishPhonemizer::spellAsLetterNames(std::string_view word) const {
    if (word.empty()) return std::nullopt;
    std::string out;
    for (const auto c : platform::text::characters(word)) {
        const auto* tokens = find(caseSensitiveWordToPhonemes_, c);
        if (!tokens || tokens->empty()) return std::nullopt;
        if (!out.empty()) out += ' ';
        out += joinedTokens(*tokens);
    }
    return out;
}

// Handles only hyphenated possessives. The base is looked up as a whole word, through the custom
// and bundled lexicons but never by splitting or the fallback, and one ending is added.
std::optional<std::string> DuvozaVirEnglishPhonemizer::resolveWholeCompoundPossessive(const Forms& forms) const {
    if (!forms.hasHyphen() || !peelsPossessive(forms.word)) return std::nullopt;
    const Forms base = forms.withoutPossessive();
    std::optional<std::string> pronunciation;
    if (const auto* custom = findCustom(base.word)) pronunciation = *custom;
    else if (const auto* customKey = findCustom(base.key)) pronunciation = *customKey;
    else pronunciation = lookupMisaki(base);
    if (!pronunciation || pronunciation->empty()) return std::nullopt;
    return *pronunciation + clitic(*pronunciation, british_);
}

std::optional<std::string> DuvozaVirEnglishPhonemizer::resolveHyphenatedCompound(std::string_view word,
                                                                                 bool allowFallback,
                                                                                 const Fallback& fallback) const {
    // Empty parts are skipped, so "a--b" gives two parts and "-a" gives one, which returns
    // nullopt.
    std::vector<std::string_view> parts;
    size_t start = 0;
    // When no hyphen remains, end becomes word.size() and start passes it, which ends the loop.
    while (start <= word.size()) {
        const auto end = std::min(word.find('-', start), word.size());
        if (end > start) parts.push_back(word.substr(start, end - start));
        start = end + 1;
    }
    if (parts.size() < 2) return std::nullopt;
    std::string out;
    for (const auto part : parts) {
        // Each part goes back through resolveWord, so a part can itself be a possessive or an
        // initialism. One part failing fails the whole compound.
        const auto resolved = resolveWord(part, allowFallback, fallback);
        if (!resolved || resolved->empty()) return std::nullopt;
        if (!out.empty()) out += ' ';
        out += *resolved;
    }
    return out;
}

std::optional<std::string> DuvozaVirEnglishPhonemizer::resolveBeforePossessive(const Forms& forms, bool allowFallback,
                                                                               const Fallback& fallback,
                                                                               bool& compoundFailed) const {
    // Order: custom lexicon by exact word then key, letter-name overrides, the bundled lexicons,
    // initialism spelling, and, for hyphenated words only, the whole-compound possessive and then
    // the split compound.
    if (const auto* custom = findCustom(forms.word)) return *custom;
    if (const auto* custom = findCustom(forms.key)) return *custom;
    if (EnglishInitialisms::letterNameOverrides().count(forms.word) != 0) {
        if (auto spelled = spellAsLetterNames(forms.word)) return spelled;
        // When an override cannot be spelled, resolution continues to the bundled lexicons instead
        // of failing.
        logger().warning("Letter-name override '" + std::string(forms.word) +
                         "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
    }
    if (auto found = lookupMisaki(forms)) return found;
    if (EnglishInitialisms::isCandidate(forms.word))
        if (auto spelled = spellAsLetterNames(forms.word)) return spelled;
    if (!forms.hasHyphen()) return std::nullopt;
    if (auto whole = resolveWholeCompoundPossessive(forms)) return whole;
    if (compoundFailed) return std::nullopt;
    if (auto compound = resolveHyphenatedCompound(forms.word, allowFallback, fallback)) return compound;
    // Set so that later peeling steps in resolvePossessive skip splitting again.
    compoundFailed = true;
    return std::nullopt;
}

// The possessive rule resolves "x's" as the base "x" (never through the fallback) plus one ending; the
// base may itself be a possessive, so "x's's's" peels its endings one by one. Peeling in a loop keeps
// a long chain from nesting calls as deep as the chain; the endings peeled are added back in order.
std::optional<std::string> DuvozaVirEnglishPhonemizer::resolvePossessive(const Forms& forms,
                                                                         const Fallback& fallback) const {
    Forms current = forms;
    size_t peeled = 0;
    // A compound that failed for one base fails for every shorter one (its parts only lose endings).
    bool compoundFailed = false;
    // Stops when the word no longer ends in a possessive, or when its key or lowered form is
    // shorter than 2 bytes.
    while (peelsPossessive(current.word) && current.key.size() >= 2 && current.lowered.size() >= 2) {
        current = current.withoutPossessive();
        ++peeled;
        // Bases are never sent to the fallback. An unresolved base leads to peeling the next
        // ending.
        auto resolved = resolveBeforePossessive(current, false, fallback, compoundFailed);
        if (!resolved) continue;
        if (resolved->empty()) return std::nullopt;
        std::string result = std::move(*resolved);
        std::string ending = clitic(result, british_);
        // For "x's's" where x resolves to P ending in "t": the first ending is "s". clitic("s")
        // then gives "ᵻz" (non-British), so the result is P followed by "s" and then "ᵻz".
        for (size_t i = 0; i < peeled; ++i) {
            result += ending;
            ending = clitic(ending, british_);
        }
        return result;
    }
    return std::nullopt;
}

// Tries the direct lookup, then possessive peeling, and only then the fallback, which receives the
// normalized key rather than the raw word. A fallback exception is logged and rethrown out of
// phonemize. An absent or empty result is logged and the word is skipped.
std::optional<std::string> DuvozaVirEnglishPhonemizer::resolveWord(std::string_view word, bool allowFallback,
                                                                   const Fallback& fallback) const {
    const auto key = normalizeKey(word);
    const auto lowered = platform::text::lowercased(word);
    const Forms forms{word, key, lowered, word.find('-')};
    bool compoundFailed = false;
    if (auto resolved = resolveBeforePossessive(forms, allowFallback, fallback, compoundFailed)) return resolved;
    if (auto possessive = resolvePossessive(forms, fallback)) return possessive;
    if (!allowFallback || key.empty()) return std::nullopt;
    std::optional<std::vector<std::string>> tokens;
    try {
        tokens = fallback(key);
    } catch (const std::exception& error) {
        logger().warning("G2P failed on word '" + key + "': " + error.what());
        throw;
    }
    if (!tokens || tokens->empty()) {
        logger().warning("G2P returned nil for word '" + key + "' \u2014 skipping");
        return std::nullopt;
    }
    return joinedTokens(*tokens);
}

}  // namespace tessaphone
