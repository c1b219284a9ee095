/*
 * Wraps a C text-normalization interface. Each call copies the input into a NUL-terminated string
 * and returns the library's result, falling back to the input when the text holds a NUL or the
 * library returns NULL. Before sentence normalization, maskAmbiguousWords swaps words such as
 * "dash" or "period", when the tagger classes them as content words, for Private Use Area
 * characters, so the library sees a placeholder instead of the word; restore then puts the words
 * back. Rule calls go straight to the library's rule set.
 */
#include "toolkit/ITN/TextNormalizer.hpp"

#include <array>
#include <cstdlib>
#include <set>
#include <vector>

#include "platform/text/CaseMapping.hpp"
#include "platform/text/LexicalTagger.hpp"
#include "platform/text/Unicode.hpp"
#include "textnorm/include/wordshaper.h"

namespace tessaphone {

namespace {

// U+E000 through U+F8FF gives 6400 placeholders.
constexpr char32_t kFirstPlaceholder = 0xE000;
constexpr char32_t kLastPlaceholder = 0xF8FF;  // end of the Private Use Area of the BMP

bool isAmbiguous(std::string_view word) {
    static const std::set<std::string, std::less<>> words = {
        "period", "dash", "colon", "pipe", "slash", "dot", "plus", "hash", "percent"};
    // Matching is case-insensitive, so "Dash" and "DASH" both count.
    return words.count(platform::text::lowercased(word)) > 0;
}

// Calls a text function of the C interface on a NUL-terminated copy; nothing for NULL.
template <class F>
std::optional<std::string> call(std::string_view text, F&& function) {
    // An embedded NUL would cut the C string short, so such text is never passed.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string terminated(text);
    char* result = function(terminated.c_str());
    if (result == nullptr) return std::nullopt;
    // The result is copied before being handed back to the library's own free function.
    std::string copy(result);
    vesk_free_string(result);
    return copy;
}

struct SpacedWord {
    std::string_view word;
    std::size_t offset;
};

// Splits on the ASCII space only; runs of spaces produce no empty words, and each word keeps its
// byte offset for the tagger, e.g. "a  dot" gives "a" at 0 and "dot" at 3.
std::vector<SpacedWord> spaceSeparated(std::string_view text) {
    std::vector<SpacedWord> words;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        const std::size_t end = std::min(text.find(' ', i), text.size());
        words.push_back({text.substr(i, end - i), i});
        i = end;
    }
    return words;
}

}  // namespace

TextNormalizer::TextNormalizer() : isNativeAvailable(true) {}

TextNormalizer& TextNormalizer::shared() {
    // A function-local static, constructed once on first use.
    static TextNormalizer instance;
    return instance;
}

TextNormalizer::MaskResult TextNormalizer::maskAmbiguousWords(std::string_view text) {
    const std::vector<SpacedWord> words = spaceSeparated(text);
    std::size_t candidates = 0;
    for (const auto& w : words) candidates += isAmbiguous(w.word) ? 1 : 0;
    // Text with no candidate words comes back exactly as given.
    if (candidates == 0) return {std::string(text), {}};

    // Placeholders the text already holds are never used.
    std::set<char32_t> taken;
    for (char32_t scalar : platform::text::scalars(text)) {
        if (scalar >= kFirstPlaceholder && scalar <= kLastPlaceholder) taken.insert(scalar);
    }
    // Candidates count every ambiguous word, tagged or not, so this is an upper bound; if the free
    // placeholders cannot cover it, nothing is masked. taken.size() is at most 6400, so the
    // subtraction does not wrap.
    if (candidates > (kLastPlaceholder - kFirstPlaceholder + 1) - taken.size()) {
        return {std::string(text), {}};
    }

    const platform::text::LexicalTagger tagger{std::string(text)};
    MaskResult result;
    char32_t next = kFirstPlaceholder;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Words are rejoined with single spaces, so leading, trailing and repeated spaces are
        // dropped once any candidate exists.
        if (i > 0) result.text.push_back(' ');
        const SpacedWord& w = words[i];
        bool masked = false;
        // A single word is never masked; with two or more words, only those tagged noun, verb,
        // adjective or adverb are masked.
        if (words.size() >= 2 && isAmbiguous(w.word)) {
            // Each occurrence is classed where it stands.
            const auto lexicalClass = tagger.lexicalClass(w.offset);
            using platform::text::LexicalClass;
            masked = lexicalClass == LexicalClass::noun || lexicalClass == LexicalClass::verb ||
                     lexicalClass == LexicalClass::adjective || lexicalClass == LexicalClass::adverb;
        }
        if (!masked) {
            result.text.append(w.word);
            continue;
        }
        while (taken.count(next) > 0) ++next;
        platform::text::appendUtf8(result.text, next);
        // Each occurrence gets its own placeholder, so "Dot" and "dot" each come back as written.
        result.restore.emplace(next, std::string(w.word));
        ++next;
    }
    return result;
}

std::string TextNormalizer::restore(std::string text, const std::map<char32_t, std::string>& map) {
    for (const auto& [placeholder, word] : map) {
        const std::string mark = platform::text::fromScalar(placeholder);
        std::string out;
        std::size_t at = 0;
        // Replaces every occurrence of the placeholder's UTF-8 form; a placeholder the library
        // dropped restores nothing.
        for (std::size_t hit = text.find(mark); hit != std::string::npos; hit = text.find(mark, at)) {
            out.append(text, at, hit - at).append(word);
            at = hit + mark.size();
        }
        out.append(text, at);
        text = std::move(out);
    }
    return text;
}

std::string TextNormalizer::normalize(std::string_view text) const {
    // Falls back to the original text when call yields nothing.
    return call(text, vesk_normalize).value_or(std::string(text));
}

std::string TextNormalizer::tnNormalize(std::string_view text) const {
    return call(text, vesk_tn_normalize).value_or(std::string(text));
}

std::string TextNormalizer::tnNormalizeSentence(std::string_view text) const {
    return call(text, vesk_tn_normalize_sentence).value_or(std::string(text));
}

std::string TextNormalizer::normalizeSentence(std::string_view text) const {
    // Checked first, so text containing a NUL skips masking and comes back unchanged.
    if (text.find('\0') != std::string_view::npos) return std::string(text);
    const MaskResult masked = maskAmbiguousWords(text);
    const auto normalized = call(masked.text, vesk_normalize_sentence);
    return normalized ? restore(*normalized, masked.restore) : std::string(text);
}

std::string TextNormalizer::normalizeSentence(std::string_view text,
                                              std::uint32_t maxSpanTokens) const {
    if (text.find('\0') != std::string_view::npos) return std::string(text);
    const MaskResult masked = maskAmbiguousWords(text);
    const auto normalized = call(masked.text, [maxSpanTokens](const char* t) {
        // Only maxSpanTokens comes from the caller; the other two arguments are fixed at 0.
        return vesk_normalize_sentence_with_options(t, 0, maxSpanTokens, 0);
    });
    return normalized ? restore(*normalized, masked.restore) : std::string(text);
}

ASRResult TextNormalizer::normalize(const ASRResult& result) const {
    if (result.text.find('\0') != std::string::npos) return result;
    const MaskResult masked = maskAmbiguousWords(result.text);
    const auto normalized = call(masked.text, vesk_normalize_sentence);
    if (!normalized) return result;
    std::string text = restore(*normalized, masked.restore);
    // An unchanged text returns the original result, metrics included; a changed text drops
    // performanceMetrics.
    if (text == result.text) return result;
    ASRResult changed = result;
    changed.text = std::move(text);
    changed.performanceMetrics = std::nullopt;
    return changed;
}

void TextNormalizer::addRule(std::string_view spoken, std::string_view written) const {
    if (spoken.find('\0') != std::string_view::npos || written.find('\0') != std::string_view::npos) {
        // A NUL in either string makes the call a no-op.
        return;
    }
    vesk_add_rule(std::string(spoken).c_str(), std::string(written).c_str());
}

bool TextNormalizer::removeRule(std::string_view spoken) const {
    if (spoken.find('\0') != std::string_view::npos) return false;
    // A nonzero library result means a rule was removed; text containing a NUL reports false
    // without calling the library.
    return vesk_remove_rule(std::string(spoken).c_str()) != 0;
}

void TextNormalizer::clearRules() const { vesk_clear_rules(); }

std::int64_t TextNormalizer::ruleCount() const { return vesk_rule_count(); }

std::optional<std::string> TextNormalizer::version() const {
    const char* v = vesk_version();
    // A NULL version becomes nothing.
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace tessaphone
