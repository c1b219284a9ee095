#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::tn::en::electronic {

/// The English written-to-spoken tagger of the class electronic: the spoken form of the whole text when
/// the whole text (trimmed) belongs to the class, otherwise no result. Pure; safe on any thread.
std::optional<std::string> parse(std::string_view text);

/// One run of ASCII letters, as a lower-case word, in capitals, or cut into known words.
std::string case_word(std::string_view word, bool explicit_address, bool top_level);
/// One label (the text between two separators): letters through case_word, digits and a few
/// symbols by name, every other character dropped.
std::string render_label(std::string_view label, bool explicit_address, bool top_level);

}  // namespace wordshaper::tn::en::electronic
