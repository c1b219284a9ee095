#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <cstdint>

namespace wordshaper::itn::en::ordinal {

/// The English spoken-to-written tagger of the class ordinal: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// The English ordinal suffix of a number ("st", "nd", "rd" or "th").
std::string suffix(std::int64_t n);

/// The value of a spoken ordinal ("twenty first" is 21), or none.
std::optional<std::int64_t> ordinal_value(std::string_view text);

}  // namespace wordshaper::itn::en::ordinal
