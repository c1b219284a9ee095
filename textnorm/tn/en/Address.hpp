#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wordshaper::tn::en::address {

/// The English written-to-spoken tagger of the class address: the spoken form of the whole text when
/// the whole text (trimmed) belongs to the class, otherwise no result. Pure; safe on any thread.
std::optional<std::string> parse(std::string_view text);

/// The address tables (exact, case-sensitive keys), each built once on first use from any thread
/// and read-only afterwards: street-type suffixes ("st" -> "Street"), compass directions ("NE" ->
/// "Northeast") and the fifty state codes ("NH" -> "New Hampshire").
const std::unordered_map<std::string_view, std::string_view>& SUFFIX();
const std::unordered_map<std::string_view, std::string_view>& DIRECTIONAL();
const std::unordered_map<std::string_view, std::string_view>& STATE();

}  // namespace wordshaper::tn::en::address
