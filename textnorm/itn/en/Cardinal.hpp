#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <initializer_list>
#include <vector>

namespace wordshaper::itn {
struct FirstWord;
}  // namespace wordshaper::itn

namespace wordshaper::itn::en::cardinal {

/// A reading of spoken English number words: the value when the whole text is a number.
using Reading = std::optional<__int128> (*)(std::string_view text);

/// The written cardinal number when `reading` accepts the whole text, otherwise no result.
std::optional<std::string> parse_with_reading(std::string_view text, Reading reading);

/// The standard reading of spoken English number words.
std::optional<__int128> words_to_number(std::string_view text);

/// The aviation reading of spoken English number words (digits read one by one, "niner", ...).
std::optional<__int128> words_to_number_aviation(std::string_view text);

/// The grammatical reading of words already lower-cased, split and cleaned of "a" and "and".
std::optional<__int128> grammatical_words_to_number(const std::vector<std::string_view>& words);

/// One digit word ("o", "oh", "zero", "one" .. "nine") to its ASCII digit, else none.
std::optional<char> single_digit_char(std::string_view word);

/// The value of an exact lower-case word of the units and teens ("zero" .. "nineteen") or of the
/// tens ("twenty" .. "ninety"), else none.
std::optional<int> number_word_value(std::string_view word);

/// The value of an exact lower-case scale word ("hundred", "thousand" .. "sextillion", "lakh",
/// "crore"), else none.
std::optional<__int128> scale_word_value(std::string_view word);

/// The cardinal tagger with the general and with the aviation reading.
std::optional<std::string> parse(std::string_view span);
std::optional<std::string> parse_aviation(std::string_view span);

/// Whether an exact lower-case word can begin a number read by `words_to_number`: a unit, teen,
/// tens or scale word, "o", "oh", or the filler words "a" and "and".
bool is_number_start_word(std::string_view word);

/// Whether the span may begin with a number: false only when its first word is surely none of
/// `is_number_start_word` nor of `extra` (lower-case words). Allocates nothing.
bool may_start_with_number(std::string_view span, std::initializer_list<std::string_view> extra = {});

/// `may_start_with_number`'s test of the first word: unknown, a number start word or one of `extra`.
bool number_start_or(const FirstWord& first, std::initializer_list<std::string_view> extra = {});

}  // namespace wordshaper::itn::en::cardinal
