/*
 * Turns Japanese text into a phoneme string. JapaneseG2P loads the tokenizer dictionary and the
 * compound list from one folder, serializes calls with a mutex and trims the input before
 * JapaneseCutlet::phonemize normalizes and tokenizes it, gives each token a hiragana reading and a
 * category, and merges listed compounds in groupCompounds. romajiTokens converts each group and
 * sets spaces around brackets and punctuation. The joined result then has runs of spaces
 * collapsed, parentheses turned into guillemets and spaces next to glottal stops removed.
 */
#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseG2P.hpp"

#include <algorithm>

#include "platform/sys/AtomicFile.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Graphemes.hpp"
#include "platform/text/Unicode.hpp"
#include "toolkit/TTS/DuvozaVir/DuvozaVirError.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Japanese/JapaneseTextNormalizer.hpp"
#include "toolkit/TTS/DuvozaVir/G2P/Mandarin/MandarinTextSupport.hpp"

namespace tessaphone {

namespace {

// The symbol and hiragana values match the literals 3 and 6 that romajiWord tests.
constexpr int64_t kSymbolCategory = 3;
constexpr int64_t kHiraganaCategory = 6;
constexpr int64_t kKatakanaCategory = 7;

bool isNewline(char32_t c) {
    return c == U'\n' || c == 0x0B || c == 0x0C || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

struct Token {
    std::string surface;
    bool space = false;
};

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Per grapheme, a space is dropped when a glottal stop follows and the space is neither first nor
// after closing punctuation, or when a glottal stop precedes it and no opening quote follows: "ka
// ʔte" becomes "kaʔte", while ". ʔ" keeps its space.
std::string removingSpacesAroundGlottalStop(std::string_view text) {
    const auto characters = platform::text::characters(text);
    std::string out;
    for (size_t i = 0; i < characters.size(); ++i) {
        if (characters[i] != " ") {
            out += characters[i];
            continue;
        }
        const std::string_view before = i > 0 ? characters[i - 1] : std::string_view();
        const std::string_view after = i + 1 < characters.size() ? characters[i + 1] : std::string_view();
        if (after == "ʔ" && i > 0 &&
            !isOneOf(before, {"!", "\"", ",", ".", ":", ";", "?", "»", "—", "…", "\u201D"})) {
            continue;
        }
        if (before == "ʔ" && !isOneOf(after, {"\"", "«", "\u201C"})) continue;
        out += characters[i];
    }
    return out;
}

// An opening bracket or quote puts a space after the group before it and none after itself; a
// closing mark or punctuation removes that space and adds one after itself; other groups get a
// trailing space unless they are a lone space. So "ne" then "。" read "ne. ".
std::vector<Token> romajiTokens(const std::vector<JapaneseCutlet::Word>& words,
                                const JapaneseCompoundWords& dictionaryWords) {
    std::vector<Token> tokens;
    for (const auto& word : JapaneseCutlet::groupCompounds(words, dictionaryWords)) {
        const std::string r = JapaneseCutlet::romajiWord(word);
        if (isOneOf(word.surface, {"「", "『", "«"}) || isOneOf(r, {"(", "["})) {
            if (!tokens.empty()) tokens.back().space = true;
            tokens.push_back({r, false});
        } else if (isOneOf(word.surface, {"」", "』", "»"}) || isOneOf(r, {"]", ")", ".", ",", "?", "!", ":"})) {
            if (!tokens.empty()) tokens.back().space = false;
            tokens.push_back({r, true});
        } else {
            tokens.push_back({r, r != " "});
        }
    }
    // Every っ still left in a surface is deleted, one occurrence at a time until none is found.
    for (auto& token : tokens) {
        size_t at;
        while ((at = token.surface.find("っ")) != std::string::npos) token.surface.erase(at, std::string_view("っ").size());
    }
    return tokens;
}

std::string_view trimWhitespace(std::string_view text) {
    while (!text.empty()) {
        const size_t first = platform::text::prefixLength(text, 1);
        if (!platform::text::isWhitespace(text.substr(0, first))) break;
        text.remove_prefix(first);
    }
    while (!text.empty()) {
        const size_t last = platform::text::suffixLength(text, 1);
        if (!platform::text::isWhitespace(text.substr(text.size() - last))) break;
        text.remove_suffix(last);
    }
    return text;
}

}  // namespace

// The longest byte length lets groupCompounds stop growing a span early; an empty list leaves it
// 0.
JapaneseCompoundWords::JapaneseCompoundWords(std::unordered_set<std::string> list) : words(std::move(list)) {
    for (const auto& word : words) longestBytes = std::max(longestBytes, word.size());
}

// Lines end at any newline, with CR LF counting as one break; each line is trimmed and kept if
// non-empty, and the final take catches a last line without a newline. Duplicates collapse in the
// set.
JapaneseCompoundWords JapaneseCompoundWords::parse(std::string_view text) {
    std::unordered_set<std::string> list;
    size_t start = 0;
    size_t at = 0;
    const auto take = [&](size_t end) {
        const auto word = mandarin_text::trimLineSpace(text.substr(start, end - start));
        if (!word.empty()) list.emplace(word);
    };
    while (at < text.size()) {
        const auto decoded = platform::text::decodeScalar(text, at);
        if (isNewline(decoded.scalar)) {
            take(at);
            at += decoded.length;
            if (decoded.scalar == U'\r' && at < text.size() && text[at] == '\n') ++at;
            start = at;
        } else {
            at += decoded.length;
        }
    }
    take(text.size());
    return JapaneseCompoundWords(std::move(list));
}

namespace JapaneseCutlet {

std::vector<Word> groupCompounds(const std::vector<Word>& words, const JapaneseCompoundWords& dictionaryWords) {
    std::vector<Word> groups;
    size_t i = 0;
    while (i < words.size()) {
        // Spans longer than the longest listed word cannot match, so the joined surface grows one
        // word at a time only up to that length; the longest listed span wins.
        size_t groupEnd = i + 1;
        std::string joined;
        // Spans stay within the first word's category and a single word is never looked up, so a
        // group is one word or a listed run: with "AB" and "ABC" listed, words A, B, C of one
        // category become "ABC".
        for (size_t j = i; j < words.size() && words[j].charType == words[i].charType; ++j) {
            joined += words[j].surface;
            if (joined.size() > dictionaryWords.longestBytes) break;
            if (j > i && dictionaryWords.words.contains(joined)) groupEnd = j + 1;
        }
        // The group keeps the first word's category; with no match groupEnd is i + 1 and the word
        // passes through unchanged.
        Word merged{"", "", words[i].charType};
        for (size_t k = i; k < groupEnd; ++k) {
            merged.surface += words[k].surface;
            merged.hira += words[k].hira;
        }
        groups.push_back(std::move(merged));
        i = groupEnd;
    }
    return groups;
}

std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer,
                      const JapaneseCompoundWords& dictionaryWords) {
    if (text.empty()) return "";
    std::vector<Word> words;
    for (const auto& token : tokenizer.tokenize(normalize(text))) {
        // The reading prefers the pronunciation, then the kana, then the surface, and is folded to
        // hiragana.
        const std::string& reading = !token.pron.empty() ? token.pron : !token.kana.empty() ? token.kana : token.surface;
        // Known tokens and unknown katakana count as hiragana, so romajiWord reads them kana by
        // kana; other unknown tokens keep their own category.
        const int64_t charType =
            !token.isUnknown || token.charType == kKatakanaCategory ? kHiraganaCategory : token.charType;
        words.push_back(Word{token.surface, katakanaToHiragana(reading), charType});
    }
    std::string joined;
    for (const auto& token : romajiTokens(words, dictionaryWords)) {
        joined += token.surface;
        if (token.space) joined += ' ';
    }
    // Rejoining the non-empty pieces between spaces collapses runs and drops edge spaces: "a  b "
    // becomes "a b".
    std::string collapsed;
    size_t start = 0;
    while (start < joined.size()) {
        size_t end = joined.find(' ', start);
        if (end == std::string::npos) end = joined.size();
        if (end > start) {
            if (!collapsed.empty()) collapsed += ' ';
            collapsed.append(joined, start, end - start);
        }
        start = end + 1;
    }
    std::string bracketed;
    // A byte loop is enough because ( and ) are ASCII and cannot occur inside a multi-byte UTF-8
    // sequence.
    for (const char c : collapsed) {
        if (c == '(') bracketed += "«";
        else if (c == ')') bracketed += "»";
        else bracketed += c;
    }
    return removingSpacesAroundGlottalStop(bracketed);
}

}  // namespace JapaneseCutlet

JapaneseG2P::JapaneseG2P(const std::filesystem::path& directory)
    : tokenizer_(std::make_shared<const JapaneseMecabDictionary>(directory)) {
    const std::string text = platform::sys::readFile(directory / "ja_words.txt");
    // The bytes are repaired as UTF-8 before parse decodes them scalar by scalar.
    dictionaryWords_ = JapaneseCompoundWords::parse(platform::text::repairUtf8(text));
}

// The lock serializes calls; blank input and an empty result both throw, the latter quoting the
// untrimmed text.
std::string JapaneseG2P::phonemize(std::string_view text) {
    std::lock_guard lock(mutex_);
    const std::string_view trimmed = trimWhitespace(text);
    if (trimmed.empty()) throw DuvozaVirError::inputProcessingFailed("Japanese G2P received empty text.");
    std::string result = JapaneseCutlet::phonemize(trimmed, tokenizer_, dictionaryWords_);
    if (result.empty()) {
        throw DuvozaVirError::inputProcessingFailed("Japanese G2P produced no phonemes for '" + std::string(text) + "'.");
    }
    return result;
}

// Tokenizes the text as given, without the trimming and normalization that phonemize applies.
std::vector<JapaneseTokenizer::Word> JapaneseG2P::tokens(std::string_view text) {
    std::lock_guard lock(mutex_);
    return tokenizer_.tokenize(text);
}

}  // namespace tessaphone
