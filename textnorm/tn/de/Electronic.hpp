#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::tn::de::electronic {

/// The German written-to-spoken tagger of the class electronic: the spoken form of the whole text when
/// the whole text (trimmed) belongs to the class, otherwise no result. Pure; safe on any thread.
std::optional<std::string> parse(std::string_view text);

/// A dotted name spoken piece by piece, the pieces joined by the dot word.
std::string spell_domain(std::string_view text);
/// One piece between dots spoken character by character (letters, digits, "-", "/", ":", "_",
/// "~"; every other character gives nothing).
std::string spell_electronic(std::string_view text);

}  // namespace wordshaper::tn::de::electronic
