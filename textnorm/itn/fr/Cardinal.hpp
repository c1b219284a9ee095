#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::fr::cardinal {

/// The French spoken-to-written tagger of the class cardinal: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// French number words (hyphens allowed) to their value; no result when the text is not a number.
std::optional<__int128> words_to_number(std::string_view text);

/// Whether an exact lower-case word may be one of the words `words_to_number` reads: each of its
/// parts between hyphens is a number word, "et" or empty.
bool is_number_word(std::string_view word);

}  // namespace wordshaper::itn::fr::cardinal
