#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "toolkit/ASR/Parakeet/Streaming/Tokenizer.hpp"

namespace tessaphone {

/// The text of a run of multilingual token ids and the language its first tag names.
struct NemotronMultilingualDecoded {
    /// Display text, language tags left out.
    std::string text;
    /// The language of the first language tag among the ids ("en" for "<en>"); none without one.
    std::optional<std::string> detectedLanguage;

    bool operator==(const NemotronMultilingualDecoded&) const = default;
};

/// The multilingual Nemotron vocabulary: the plain id-to-piece table (`Tokenizer`, read from the
/// model folder's "tokenizer.json") and the ids of the language-tag tokens (from "lang_tag_token_ids"
/// of "metadata.json"), whose pieces are a language code in angle brackets ("<en>").
///
/// Immutable after construction, so one instance may be shared by several recognizers without
/// locking (a shared model set hands out the same one).
class NemotronMultilingualTokenizer {
public:
    /// Reads the vocabulary with `Tokenizer`, whose errors pass through.
    NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath, std::set<int64_t> langTagTokenIds);

    const Tokenizer& base() const { return base_; }
    const std::set<int64_t>& langTagTokenIds() const { return langTagTokenIds_; }

    /// The text of the ids: the pieces of every id that is not a language tag, joined (ids without a
    /// piece add nothing), "▁" turned into spaces, Unicode space separators and tabs trimmed at both
    /// ends (line breaks stay) and runs of spaces collapsed to one. The language comes from the
    /// first tag that has a piece: the piece without its angle brackets, or the whole piece when it
    /// is not bracketed; later tags are only left out. Never fails.
    NemotronMultilingualDecoded decode(std::span<const int64_t> ids) const;

    /// The piece of an id exactly as stored ("▁" markers and brackets included), or none.
    std::optional<std::string> rawToken(int64_t forId) const { return base_.piece(forId); }

    /// The id among the tag ids whose piece is exactly "<" + code + ">" (case-sensitive), or none.
    /// Ids outside "lang_tag_token_ids" are never found; of two tags with one piece, the lower id.
    std::optional<int64_t> langTagTokenId(std::string_view forLanguage) const;

    /// The text without one enclosing pair of angle brackets ("<en>" → "en", "<>" → ""); anything
    /// else (a lone "<", "en") unchanged. Counts user-perceived characters.
    static std::string stripAngleBrackets(std::string_view text);

private:
    Tokenizer base_;
    std::set<int64_t> langTagTokenIds_;
};

}  // namespace tessaphone
