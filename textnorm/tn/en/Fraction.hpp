#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::tn::en::fraction {

/// The English written-to-spoken tagger of the class fraction: the spoken form of the whole text when
/// the whole text (trimmed) belongs to the class, otherwise no result. Pure; safe on any thread.
std::optional<std::string> parse(std::string_view text);

/// One fraction "a/b"; `in_mixed` when it is the fraction part of a mixed number (1/2 reads "a half").
std::optional<std::string> parse_simple(std::string_view text, bool in_mixed);

}  // namespace wordshaper::tn::en::fraction
