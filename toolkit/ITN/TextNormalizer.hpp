#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/ASR/Parakeet/ASRResult.hpp"

namespace tessaphone {

/// The toolkit's front for the text-normalisation library (its C interface, wordshaper.h):
/// spoken-to-written normalisation of recognizer output with native strings, the custom rules,
/// and the normalisation of a whole ASRResult.
///
/// Before sentence normalisation, nine words that also name symbols ("period", "dash", "colon",
/// "pipe", "slash", "dot", "plus", "hash", "percent") are hidden behind placeholder characters
/// when the lexical tagger classes them as ordinary words (noun, verb, adjective, adverb), and
/// put back afterwards. Any call the library cannot answer returns the caller's text unchanged;
/// so does a text holding U+0000 (the library would only see the part before it).
/// Holds no mutable state; usable from any thread.
class TextNormalizer {
public:
    TextNormalizer();

    /// The process-wide instance.
    static TextNormalizer& shared();

    const bool isNativeAvailable;

    std::string normalize(std::string_view text) const;
    std::string tnNormalize(std::string_view text) const;
    std::string tnNormalizeSentence(std::string_view text) const;
    std::string normalizeSentence(std::string_view text) const;
    std::string normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const;
    /// The result with its text normalised (masking as above); the same result when nothing
    /// changed. A changed result keeps every field except the performance metrics.
    ASRResult normalize(const ASRResult& result) const;

    void addRule(std::string_view spoken, std::string_view written) const;
    bool removeRule(std::string_view spoken) const;
    void clearRules() const;
    std::int64_t ruleCount() const;
    std::optional<std::string> version() const;

    /// The text with the ambiguous words used as ordinary words replaced by placeholders
    /// (U+E000, U+E001 ... in order, skipping any that the text already holds), and the map from
    /// each placeholder to the word it hides. Words are the pieces between single spaces; a text
    /// with a candidate comes back joined with single spaces. Too few free placeholders: nothing
    /// is masked.
    struct MaskResult {
        std::string text;
        std::map<char32_t, std::string> restore;
    };
    static MaskResult maskAmbiguousWords(std::string_view text);
    static std::string restore(std::string text, const std::map<char32_t, std::string>& map);
};

}  // namespace tessaphone
