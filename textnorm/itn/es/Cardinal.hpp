#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::es::cardinal {

/// The Spanish spoken-to-written tagger of the class cardinal: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// Reads a run of lower-case Spanish number words ("doscientos treinta y cuatro mil") into its
/// value; "y" is a filler, word order is not checked. None for an unknown word, for a zero result
/// other than a lone "cero", and for a value beyond the 128-bit range.
std::optional<__int128> words_to_number(std::string_view text);

/// The digit of one spoken digit word ("cero" to "nueve", "un"/"uno"/"una" for 1), exact bytes.
std::optional<std::uint8_t> word_to_digit(std::string_view word);

/// Whether any whitespace-separated word of the text is a hundreds or scale word.
bool contains_heavy_structure(std::string_view text);

/// The span trimmed of White_Space and lower-cased (full mapping); ASCII text is lowered in place
/// without the case-mapping library. Shared by the Spanish taggers.
std::string lowered_span(std::string_view span);

/// Whether the span's first word may be a number word, "y", "menos", "entre" or a lone "," (a word
/// holding a non-ASCII byte may be one once lowered): lets a tagger refuse before allocating.
bool may_start_with_number(std::string_view span);

/// Whether an exact lower-case word is one `words_to_number` reads ("y" among them, which it drops).
bool is_number_word(std::string_view word);

}  // namespace wordshaper::itn::es::cardinal
