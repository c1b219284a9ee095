#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaphone {

/// Normalises a chunk of text for a language, wraps it in language tags ("<en>...</en>") and maps
/// every Unicode scalar to a model token id through the table of "unicode_indexer.json" (element v
/// is the id of scalar v; scalars at or beyond the table's end get -1).
struct Supertonic3UnicodeProcessor {
    std::vector<int64_t> indexer;

    struct Encoded {
        /// One row of `Supertonic3Constants::textTFixed` ids per text (zeros after the text).
        std::vector<std::vector<int64_t>> ids;
        /// One entry per text holding one row of textTFixed values, 1 over the text, else 0.
        std::vector<std::vector<std::vector<float>>> mask;
    };

    /// Encodes each text in its language. Throws Supertonic3Error unsupportedLanguage (a code
    /// outside the 32 accepted) or emptyText (nothing left after normalisation); the first failing
    /// pair ends the call. Lists of different lengths are refused with std::invalid_argument.
    Encoded encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

    /// The normalised text wrapped in "<lang>" and "</lang>".
    static std::string preprocess(std::string_view text, std::string_view lang);
    /// The normalised text without its tags (empty when nothing is left to speak).
    static std::string normalize(std::string_view text);
    /// The number of Unicode scalars of `preprocess(text, lang)`: the tokens the text takes, of which
    /// `encode` keeps the first `Supertonic3Constants::textTFixed`.
    static int64_t taggedLength(std::string_view text, std::string_view lang);
    /// For each length one row of `maxLen` values: min(length, maxLen) ones, then zeros.
    static std::vector<std::vector<std::vector<float>>> mask(const std::vector<int64_t>& lengths, int64_t maxLen);
};

}  // namespace tessaphone
