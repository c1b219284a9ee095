#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "textnorm/SpanSearch.hpp"

/// Written-to-spoken normalisation through the taggers: the expression level (the first tagger of
/// the language's chain that recognises the whole trimmed text gives the result, otherwise the
/// trimmed text) and the sentence level (span search with scores; each pair of grave accents reads
/// as a quotation mark). Custom rules play no part here. Nothing here fails.
namespace wordshaper {

std::string tn_normalize(std::string_view text);
std::string tn_normalize_lang(std::string_view text, std::string_view lang);
std::string tn_normalize_sentence(std::string_view text);
std::string tn_normalize_sentence_lang(std::string_view text, std::string_view lang);
std::string tn_normalize_sentence_with_max_span(std::string_view text,
                                                std::uint32_t max_span_tokens);
std::string tn_normalize_sentence_with_max_span_lang(std::string_view text, std::string_view lang,
                                                     std::uint32_t max_span_tokens);

/// The English span chain: the first tagger's spoken form with the score of its position.
std::optional<SpanResult> tn_parse_span(std::string_view text);
/// The Hindi and Japanese expression chains (the trimmed text without a result).
std::string tn_normalize_lang_hi(std::string_view text);
std::string tn_normalize_lang_ja(std::string_view text);

}  // namespace wordshaper
