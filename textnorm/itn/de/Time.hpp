#pragma once

#include <optional>
#include <string>
#include <cstdint>
#include <string_view>
#include <utility>

namespace wordshaper::itn::de::time {

/// The German spoken-to-written tagger of the class time: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// A clock number: "null" 0, "ein", "eins", "eine", "einer" 1, else the number words' value; no
/// value when the words do not read or the value does not fit 64 bits.
std::optional<std::int64_t> parse_time_number(std::string_view text);

/// A day-part word at the end ("abends", "nachts", "morgens", "mittags") taken off the text: the
/// trimmed rest and the word, or the whole text and no word.
std::pair<std::string_view, std::optional<std::string>> extract_time_modifier(std::string_view text);

/// A time zone spelled as two or more single letters at the end of a text of three or more words
/// ("acht uhr u t c"): the trimmed rest and the letters joined, or the whole text and no zone.
std::pair<std::string_view, std::optional<std::string>> extract_timezone(std::string_view text);

}  // namespace wordshaper::itn::de::time
