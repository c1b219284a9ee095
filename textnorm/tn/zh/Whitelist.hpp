#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wordshaper::tn::zh::whitelist {

/// The Chinese written-to-spoken tagger of the class whitelist: the spoken form of the whole text when
/// the whole text (trimmed) belongs to the class, otherwise no result. Pure; safe on any thread.
std::optional<std::string> parse(std::string_view text);

/// The Chinese whitelist: written forms (exact, case-sensitive) to their spoken forms, built once
/// on first use from any thread and read-only afterwards.
const std::unordered_map<std::string_view, std::string_view>& WHITELIST();

/// Builds the whitelist now, without a lookup.
void build_whitelist();

}  // namespace wordshaper::tn::zh::whitelist
