#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::en::telephone {

/// The English spoken-to-written tagger of the class telephone: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// An optional "plus" country code and a digit sequence formatted as a telephone number; `text`
/// is lower-cased and trimmed.
std::optional<std::string> parse_phone_number(std::string_view text);

/// The digits spoken in `text` ("double", "triple", digit and number words) as ASCII digits;
/// none when nothing is spoken or a word is none of these.
std::optional<std::string> parse_digit_sequence_with_double(std::string_view text);

std::optional<char> word_to_digit(std::string_view word);
bool is_teen_word(std::string_view word);
bool is_tens_word(std::string_view word);
bool should_uppercase_abbrev(std::string_view letters);

}  // namespace wordshaper::itn::en::telephone
