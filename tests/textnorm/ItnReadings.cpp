/*
 * Turns readers' and taggers' results into text for comparison, and runs text through the C
 * interface. A string the interface returns is copied and then released with `vesk_free_string`,
 * and a null result becomes "<null>". `spacedWordsFault` checks, in order, for empty text, outer
 * spaces and double spaces before testing each word.
 */
#include "tests/textnorm/ItnReadings.hpp"

#include <string_view>

#include "textnorm/include/wordshaper.h"
#include "textnorm/itn/Common.hpp"

namespace wordshaper::testing {

std::optional<std::string> asText(const std::optional<std::string>& value) {
    return value;
}

std::optional<std::string> asText(const std::string& value) {
    return value;
}

std::optional<std::string> asText(const std::optional<__int128>& value) {
    // No value stays none, so `show` prints "none".
    if (!value) return std::nullopt;
    return itn::writeDigits(*value);
}

std::optional<std::string> asText(const std::optional<std::int64_t>& value) {
    if (!value) return std::nullopt;
    return std::to_string(*value);
}

std::string spacedWordsFault(const std::string& text, const std::function<bool(const std::string&)>& isWord) {
    if (text.empty()) return "empty";
    if (text.front() == ' ' || text.back() == ' ') return "outer space";
    if (text.find("  ") != std::string::npos) return "double space";
    std::size_t start = 0;
    // After the last word, `start` moves past the end of the text, and the loop stops.
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!isWord(word)) return "foreign word '" + word + "'";
        start = end + 1;
    }
    return {};
}

std::string taken(char* out) {
    if (out == nullptr) return "<null>";
    // The text is copied before it is released.
    std::string result(out);
    vesk_free_string(out);
    return result;
}

std::string throughLanguage(LanguageEntry entry, const std::string& text, const char* lang) {
    return taken(entry(text.c_str(), lang));
}

std::string normalizeSentence(const std::string& text, const char* lang) {
    // English goes through the entry that takes no language code.
    if (std::string_view(lang) == "en") return taken(vesk_normalize_sentence(text.c_str()));
    return taken(vesk_normalize_sentence_lang(text.c_str(), lang));
}

std::string normalizeExpression(const std::string& text) {
    return taken(vesk_normalize(text.c_str()));
}

}  // namespace wordshaper::testing
