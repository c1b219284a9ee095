#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tessaphone {

/// One recognised SSML element (phoneme, sub or say-as) found by `SSMLTagParser`.
struct SSMLParsedTag {
    struct Phoneme {
        std::string alphabet;  // "ipa" when the attribute is absent
        std::string ph;
        std::string content;
    };
    struct Sub {
        std::string alias;
        std::string content;
    };
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
    };
    using TagType = std::variant<Phoneme, Sub, SayAs>;

    /// Byte offsets into the parsed UTF-8 text, half-open: from the opening "<" to just past the
    /// ">" of the closing tag.
    struct Range {
        std::size_t lowerBound = 0;
        std::size_t upperBound = 0;
    };

    TagType type;
    Range range;
};

/// A pronunciation given by a phoneme element, for the word it wraps.
struct TtsPhoneticOverride {
    TtsPhoneticOverride(int64_t wordIndex, std::vector<std::string> tokens, std::vector<std::string> scalarTokens,
                        std::string raw, std::string word)
        : wordIndex(wordIndex),
          tokens(std::move(tokens)),
          scalarTokens(std::move(scalarTokens)),
          raw(std::move(raw)),
          word(std::move(word)) {}

    /// The index of the overridden word in the processed text (see SSMLProcessor).
    int64_t wordIndex;
    /// The `ph` value's phoneme tokens.
    std::vector<std::string> tokens;
    /// The `ph` value cut into one string per Unicode code point.
    std::vector<std::string> scalarTokens;
    /// The `ph` value exactly as written.
    std::string raw;
    /// The element's text without leading and trailing spaces and tabs.
    std::string word;
};

/// Text with every recognised element replaced by what it stands for, and one override per
/// phoneme element in ascending word-index order.
struct SSMLProcessingResult {
    SSMLProcessingResult(std::string text, std::vector<TtsPhoneticOverride> phoneticOverrides)
        : text(std::move(text)), phoneticOverrides(std::move(phoneticOverrides)) {}

    std::string text;
    std::vector<TtsPhoneticOverride> phoneticOverrides;
};

}  // namespace tessaphone
