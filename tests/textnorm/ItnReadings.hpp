#pragma once
// What the text-normalisation tests compare: a reader's or tagger's result as text, and texts
// through the C interface.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace wordshaper::testing {

/// A result as text: a number's digits or the string itself; no result stays none.
std::optional<std::string> asText(const std::optional<std::string>& value);
std::optional<std::string> asText(const std::string& value);
std::optional<std::string> asText(const std::optional<__int128>& value);
std::optional<std::string> asText(const std::optional<std::int64_t>& value);

/// The same for a single check: "none" stands for no result.
template <class T>
std::string show(const T& value) {
    return asText(value).value_or("none");
}

/// A sentence through the C interface: English through the default entry, any other language
/// through the one that names it; "<null>" when the interface gives nothing.
std::string normalizeSentence(const std::string& text, const char* lang);

/// A single expression through the English entry (no sentence around it).
std::string normalizeExpression(const std::string& text);

/// Empty when the text is words that `isWord` takes joined by single spaces, else what is wrong.
std::string spacedWordsFault(const std::string& text, const std::function<bool(const std::string&)>& isWord);

/// A string the C interface returned, as text, released; "<null>" when it gave none.
std::string taken(char* text);

/// An entry of the C interface that takes a language code.
using LanguageEntry = char* (*)(const char* text, const char* lang);

/// The text through the entry in the language.
std::string throughLanguage(LanguageEntry entry, const std::string& text, const char* lang);

}  // namespace wordshaper::testing
