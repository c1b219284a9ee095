#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::en::electronic {

/// The English spoken-to-written tagger of the class electronic: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);


/// The written form of a spoken domain or path, letter case kept; words that cannot be part of
/// an address end it and follow as plain text.
std::string parse_domain_part_with_case(std::string_view text);

}  // namespace wordshaper::itn::en::electronic
