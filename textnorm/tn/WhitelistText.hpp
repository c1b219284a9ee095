#pragma once

// The whitelist taggers: a language's table of written forms (exact, case-sensitive) and their
// spoken forms, each built once on first use from any thread and read-only afterwards
// (tn/<code>/Whitelist+Table.cpp).

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "textnorm/tn/Tagger.hpp"

namespace wordshaper::tn {

using Whitelist = std::unordered_map<std::string_view, std::string_view>;

/// The spoken form of the whole text (trimmed) when the table holds it, otherwise no result.
std::optional<std::string> parse_whitelist(std::string_view text, const Whitelist& table);

/// The whitelist tagger of the language whose table `Table()` builds.
template <const Whitelist& (*Table)()>
inline constexpr Tagger whitelistTagger = taggerWithTable<Whitelist, parse_whitelist, Table>;

}  // namespace wordshaper::tn
