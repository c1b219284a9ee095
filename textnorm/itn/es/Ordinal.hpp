#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::es::ordinal {

/// The Spanish spoken-to-written tagger of the class ordinal: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// The written ordinal, after the prefix and one space when there is a prefix ("(a) 10.º").
std::string with_prefix(const std::optional<std::string>& prefix, std::string_view written);

}  // namespace wordshaper::itn::es::ordinal
