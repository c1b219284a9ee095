#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "textnorm/tn/WhitelistText.hpp"

namespace wordshaper::tn::en::whitelist {

/// The English written-to-spoken tagger of the class whitelist: the table's spoken form of the
/// whole text (trimmed), else its dotted capital initials joined, otherwise no result. Pure; safe
/// on any thread.
std::optional<std::string> parse(std::string_view text);

/// The English whitelist (Whitelist+Table.cpp).
const Whitelist& WHITELIST();

/// Dotted capital initials joined ("U.S.A." and "U. S." give "USA" and "US"): the pieces between
/// "." and " " when the text has a "." and at least two pieces, each one ASCII capital.
std::optional<std::string> merge_initials(std::string_view text);

}  // namespace wordshaper::tn::en::whitelist
