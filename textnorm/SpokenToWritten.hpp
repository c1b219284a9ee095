#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

/// Spoken-to-written normalisation: the expression level (the whole trimmed text is one span; the
/// first tagger of the chain that recognises it gives the result, otherwise the trimmed text) and
/// the sentence level (span search over the pretokenized text). Custom rules come first in the
/// English, German, Spanish and French chains. Language codes are matched as exactly two bytes,
/// case-sensitive; any other code selects English. Nothing here fails.
namespace wordshaper {

/// Options of the English operations.
struct NormalizeOptions {
    std::optional<std::uint32_t> max_span_tokens;  ///< sentence level only; absent means 16
    bool aviation = false;     ///< the aviation reading of number words
    bool keep_second = false;  ///< a bare "second" is not read as an ordinal
};

std::string normalize(std::string_view text);
std::string normalize_with_options(std::string_view text, const NormalizeOptions& options);
std::string normalize_sentence(std::string_view text);
std::string normalize_sentence_with_options(std::string_view text, const NormalizeOptions& options);
std::string normalize_sentence_lang(std::string_view text, std::string_view lang);
std::string normalize_sentence_with_max_span_lang(std::string_view text, std::string_view lang,
                                                  std::uint32_t max_span_tokens);
std::string normalize_with_lang(std::string_view text, std::string_view lang);

// The pieces the operations above are made of.
std::string normalize_inner(std::string_view text, bool keep_second);
std::string normalize_sentence_inner(std::string_view text, std::uint32_t max_span_tokens,
                                     bool aviation, bool keep_second);
std::optional<std::string> try_de_taggers(std::string_view text);
std::optional<std::string> try_es_taggers(std::string_view text);
std::optional<std::string> try_fr_taggers(std::string_view text);
/// The trimmed text split into its core and one trailing mark (! ? . , ; : or U+2026), when the
/// core is not empty after trimming again.
std::optional<std::pair<std::string, std::string>> strip_trailing_punctuation(std::string_view text);
std::string normalize_lang_ja(std::string_view text);
std::string normalize_lang_zh(std::string_view text);

}  // namespace wordshaper
