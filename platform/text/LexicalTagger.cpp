/*
 * Splits the text into word byte ranges once, at construction. lexicalClass then finds the word
 * that holds an offset and classes it only by the lowercased words just before and after it,
 * checked against fixed word lists.
 */
#include "platform/text/LexicalTagger.hpp"

#include <algorithm>
#include <array>

#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Unicode.hpp"

namespace platform::text {

namespace {

// The lists hold lowercase entries, and words are compared with them only after lowerAscii, by
// exact match.
constexpr std::array<std::string_view, 18> kDeterminers = {
    "the", "a", "an", "this", "that", "these", "those", "each", "every",
    "some", "any", "no", "another", "either", "neither", "which", "what", "whose"};
constexpr std::array<std::string_view, 7> kPossessives = {"my", "your", "his", "her", "its", "our", "their"};
constexpr std::array<std::string_view, 27> kPrepositions = {
    "in", "on", "at", "by", "for", "with", "about", "after", "before", "during", "from", "into", "through",
    "under", "over", "without", "within", "between", "among", "against", "per", "like", "than", "via",
    "of", "near", "across"};
constexpr std::array<std::string_view, 10> kVerbMarkers = {"to", "can", "could", "will", "would",
                                                           "shall", "should", "may", "might", "must"};
constexpr std::array<std::string_view, 37> kNumberWords = {
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven",
    "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen",
    "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety", "hundred",
    "thousand", "million", "billion", "trillion", "half", "point", "dozen", "oh"};

// Only the ASCII letters A to Z are lowered; every other byte, including each byte of a non-ASCII
// letter, is copied unchanged.
std::string lowerAscii(std::string_view word) {
    std::string out(word);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool isNumberWord(std::string_view word) {
    // A digit word may hold only digits, '.' and ',', and at least one digit, so "1,000" and "3.5"
    // count while "." or "," alone do not.
    const bool digits = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == ',';
    }) && std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits || in(kNumberWords, word);
}

bool isPossessive(std::string_view word) {
    return in(kPossessives, word) || word.ends_with("'s") || word.ends_with("s'");
}

}  // namespace

// Walks the text one scalar at a time. Each scalar is re-encoded as a string for isLetter and
// isNumber, and an apostrophe also counts as a word character. words_ ends up sorted and
// non-overlapping; for "don't stop" it holds [0,5) and [6,10).
LexicalTagger::LexicalTagger(std::string text) : text_(std::move(text)) {
    std::size_t start = std::string::npos;
    for (std::size_t i = 0; i < text_.size();) {
        const auto decoded = decodeScalar(text_, i);
        const std::string character = fromScalar(decoded.scalar);
        const bool wordChar = decoded.scalar == '\'' || isLetter(character) || isNumber(character);
        if (wordChar && start == std::string::npos) start = i;
        if (!wordChar && start != std::string::npos) {
            words_.push_back({start, i});
            start = std::string::npos;
        }
        i += decoded.length;
    }
    // Closes a word that runs to the end of the text, since the loop only closes a word when it
    // meets a non-word scalar.
    if (start != std::string::npos) words_.push_back({start, text_.size()});
}

std::optional<LexicalClass> LexicalTagger::lexicalClass(std::size_t offset) const {
    // A linear search over the word ranges; an offset on a space or punctuation mark falls in no
    // range and yields nothing.
    const auto it = std::find_if(words_.begin(), words_.end(),
                                 [&](const Word& w) { return offset >= w.begin && offset < w.end; });
    if (it == words_.end()) return std::nullopt;
    auto wordAt = [&](std::ptrdiff_t index) -> std::string {
        // A missing neighbour, before the first word or after the last, becomes an empty string,
        // which matches no list and no number test.
        if (index < 0 || index >= static_cast<std::ptrdiff_t>(words_.size())) return {};
        const Word& w = words_[static_cast<std::size_t>(index)];
        return lowerAscii(std::string_view(text_).substr(w.begin, w.end - w.begin));
    };
    const std::ptrdiff_t index = it - words_.begin();
    const std::string before = wordAt(index - 1);
    const std::string after = wordAt(index + 1);
    // The rules run in a fixed order, so a number neighbour wins over the noun rules, and those
    // win over the verb rule. In "page 12", "page" is a number because the word after it is "12".
    if (isNumberWord(before) || isNumberWord(after)) return LexicalClass::number;
    if (in(kDeterminers, before) || isPossessive(before) || in(kPrepositions, before) || after == "of") {
        return LexicalClass::noun;
    }
    if (in(kVerbMarkers, before)) return LexicalClass::verb;
    return std::nullopt;
}

}  // namespace platform::text
